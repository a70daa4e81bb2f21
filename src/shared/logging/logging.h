// The process-wide logger every component logs through, and the form of a call site.
//
// The logger is made on the first call of GetLogger or IsLogLevelEnabled from the
// logging identity set before (SetLogIdentity): the file logger or the ETW logger (see
// log_builder.h), or none at all, after which every call site stays silent. Once made
// it is kept for the life of the process, and the core library's logger is bridged
// into it. A call site tests the level first and formats nothing when it is off:
//
//   ETW_LOG(4, u"..\\Shared\\SMI_Tools", u"CResourceLoader::CResourceLoader",
//           u"Failed to load L10N from %s", path);
//
// The file and function names are literals chosen per call site; the line is the
// call's own.
#pragma once

#include "shared/logging/fennrock_logger.h"
#include "shared/logging/logging_if.h"

#include <win32/base/no_destructor.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ETWLogging {

class CLogBuilderIf;
class CProcessLogging;

// What the entry points hand around: the logger (null while none could be built) and
// the core-library handler registered on its behalf (null when none).
struct CLoggerHolder {
  std::unique_ptr<CLoggingIf> logger;
  Fennrock::ILoggingHandler* handler = nullptr;
};

// The bridge that hands the core library's messages to the process logger: types 0
// and 1 at level 1, type 2 at level 4, any other at level 2, without a level test of
// its own. Unregisters itself when it goes while registered.
class CFennrockLogHandler final : public Fennrock::ILoggingHandler {
 public:
  explicit CFennrockLogHandler(CProcessLogging& process) : m_process(process) {}
  ~CFennrockLogHandler() override;
  CFennrockLogHandler(const CFennrockLogHandler&) = delete;
  CFennrockLogHandler& operator=(const CFennrockLogHandler&) = delete;

  DWORD Log(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR message) override;

 private:
  CProcessLogging& m_process;
};

// The identity a logger is made from. Null texts are kept as null.
struct LogIdentity {
  std::optional<std::u16string> application;  // null: the ETW logger's default application
  std::optional<std::u16string> group{u"_no_group"};
  HMODULE module = nullptr;  // null: the module that holds the logging library
  std::optional<std::u16string> host{u"_no_host"};
  int mechanism = 0;  // 1 forces the file logger
};

// One process's logger, made once. The entry points below use the process's own; tests
// make others with a builder and a bridge of their choosing.
class CProcessLogging {
 public:
  constexpr CProcessLogging() = default;
  // Null builder: the default one; null bridge: GetFennrockLogHandler().
  CProcessLogging(CLogBuilderIf* builder, CFennrockLogHandler* bridge) : m_builder(builder), m_bridge(bridge) {}
  // Unregisters the bridge if it is still registered, then destroys the logger.
  ~CProcessLogging();
  CProcessLogging(const CProcessLogging&) = delete;
  CProcessLogging& operator=(const CProcessLogging&) = delete;

  // Stores the identity; the last call before the logger is made wins.
  void SetIdentity(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism);

  // The holder, making holder and logger on the first call; null only when the holder
  // could not be allocated. An exception while making the logger reaches the caller,
  // and the next call tries again.
  CLoggerHolder* GetLogger() {
    if (!m_created.load(std::memory_order_acquire)) [[unlikely]]
      Create();
    return m_holder.get();
  }

  // Whether a logger exists and passes the level; after the first call one atomic load
  // and one virtual call.
  bool IsLogLevelEnabled(DWORD level) {
    const CLoggerHolder* holder = GetLogger();
    return holder != nullptr && holder->logger != nullptr && holder->logger->IsLevelEnabled(level);
  }

  // The holder once made; null before (and never makes it).
  CLoggerHolder* CreatedHolder() const {
    return m_created.load(std::memory_order_acquire) ? m_holder.get() : nullptr;
  }

  // Withdraws the trace provider the logger registered, whose control callback lies in
  // the image that holds this code; the logger stays and registers again on its next
  // line. Done when that image goes (see logging.cpp).
  void WithdrawTraceProvider();

 private:
  void Create();
  void Build(CLoggerHolder& holder, const LogIdentity& identity);

  std::atomic<bool> m_created{false};
  std::unique_ptr<CLoggerHolder> m_holder;
  std::mutex m_createLock;
  std::optional<LogIdentity> m_identity;  // none: the initial identity
  CLogBuilderIf* m_builder = nullptr;
  CFennrockLogHandler* m_bridge = nullptr;
};

namespace internal {
// The process's own logger: constant-initialised (usable from any static initialiser)
// and never destroyed (threads may log while the process exits).
extern constinit plat::NoDestructor<CProcessLogging> g_processLogging;
}  // namespace internal

// ---- process-wide entry points --------------------------------------------------------
void SetLogIdentity(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism);
inline CLoggerHolder* GetLogger() { return internal::g_processLogging->GetLogger(); }
inline bool IsLogLevelEnabled(DWORD level) { return internal::g_processLogging->IsLogLevelEnabled(level); }

// One formatted call: 1627 without a logger, the logger's EnsureStarted failure, else 0
// (extended loggers) or the logger's LogString result. A message of more than 4160
// characters is cut to its first 2080 for loggers without the extension.
DWORD LogFormatted(CLoggerHolder* holder, DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                   plat::FormatArgs args);

template <typename... Args>
void LogMessage(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, const Args&... args) {
  if (CLoggerHolder* holder = GetLogger())
    LogFormatted(holder, level, file, function, line, format, plat::MakeFormatArgs(args...));
}

// The bridge of the process's own logger (destroyed at process exit).
CFennrockLogHandler& GetFennrockLogHandler();

}  // namespace ETWLogging

// A call site: the level test, and only when it passes the formatting and the call.
#define ETW_LOG(level, file, function, format, ...)                                                      \
  do {                                                                                                   \
    if (::ETWLogging::IsLogLevelEnabled(level))                                                          \
      ::ETWLogging::LogMessage((level), (file), (function), __LINE__, (format)__VA_OPT__(, ) __VA_ARGS__); \
  } while (false)
