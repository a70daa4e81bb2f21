/*
 * Runs the process-wide logger's life. SetIdentity stores the identity under the same lock that
 * Create later takes. Create builds the holder once: it tries the extended builder first, then the
 * default one, then registers the bridge for core-library messages. An atomic flag then publishes
 * the holder, and later readers check only that flag. Formatted calls go to the logger's extended
 * interface when it has one; otherwise they are formatted and cut here.
 */
#include "shared/logging/logging.h"

#include "shared/logging/etw_logging.h"
#include "shared/logging/log_builder.h"
#include "shared/util/text_utils.h"


namespace ETWLogging {
namespace internal {
constinit plat::NoDestructor<CProcessLogging> g_processLogging;
}  // namespace internal

namespace {

// A message longer than 4160 characters is cut to 2080, not to 4160: 5000 becomes 2080, while
// exactly 4160 is kept whole.
constexpr std::size_t kLongMessage = 4160;
constexpr std::size_t kLongMessageKept = 2080;

// The module whose image holds this code.
HMODULE LoggingLibraryModule() {
  HMODULE module = nullptr;
  // The lookup does not add a reference to the module, so this call keeps nothing loaded; on
  // failure `module` stays null.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LoggingLibraryModule), &module);
  return module;
}

LPCWSTR TextOf(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

// The process's logger outlives the image that holds this code, but the trace provider
// it registered must not: its control callback is code of this image, and a session
// that enables the provider after a library holding its own logger was freed would call
// into unmapped memory. Destroyed when the image goes: the library's unload, or the
// program's end.
struct TraceProviderOfImage {
  TraceProviderOfImage() = default;
  TraceProviderOfImage(const TraceProviderOfImage&) = delete;
  TraceProviderOfImage& operator=(const TraceProviderOfImage&) = delete;
  ~TraceProviderOfImage() { internal::g_processLogging->WithdrawTraceProvider(); }
};
TraceProviderOfImage g_traceProviderOfImage;

}  // namespace

CProcessLogging::~CProcessLogging() {
  if (m_holder && m_holder->handler != nullptr) {
    Fennrock::UnregisterLoggingHandler(m_holder->handler);
    m_holder->handler = nullptr;
  }
}

void CProcessLogging::WithdrawTraceProvider() {
  // CreatedHolder never makes the logger, so an image that goes before any logging does nothing
  // here; only an ETW logger has a provider to withdraw.
  CLoggerHolder* holder = CreatedHolder();
  if (holder == nullptr) return;
  if (auto* etw = dynamic_cast<CETWLogging*>(holder->logger.get())) etw->Withdraw();
}

void CProcessLogging::SetIdentity(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism) {
  std::lock_guard guard(m_createLock);
  // A null module is resolved to this image's module now, when the identity is stored.
  m_identity = LogIdentity{OptionalTextCopy(application), OptionalTextCopy(group),
                           module != nullptr ? module : LoggingLibraryModule(), OptionalTextCopy(host), mechanism};
}

void CProcessLogging::Create() {
  std::lock_guard guard(m_createLock);
  // Checked again under the lock: two threads can both see false in GetLogger, and only the first
  // one builds.
  if (m_created.load(std::memory_order_relaxed)) return;
  auto holder = MakeUniqueNoThrow<CLoggerHolder>();
  // A failed build leaves the holder with a null logger, and it is still stored with the flag set;
  // no later call tries again, so every call site stays silent.
  if (holder) Build(*holder, m_identity.value_or(LogIdentity{}));
  // The process's logger outlives even the library that made it (see NoDestructor).
  if (holder && this == &internal::g_processLogging.get()) plat::KeepForProcess(holder.get());
  m_holder = std::move(holder);
  // This release store pairs with the acquire loads in GetLogger and CreatedHolder, so a thread
  // that sees true also sees m_holder.
  m_created.store(true, std::memory_order_release);
}

void CProcessLogging::Build(CLoggerHolder& holder, const LogIdentity& identity) {
  CLogBuilderIf& builder = m_builder != nullptr ? *m_builder : CDefaultLogBuilder::Instance();
  const HMODULE module = identity.module != nullptr ? identity.module : LoggingLibraryModule();
  std::unique_ptr<CLoggingIf> logger;
  bool built = false;
  // The extended Build, which carries the application name, is tried first; BuildDefault is used
  // when the builder lacks that interface or that build fails.
  if (auto* extended = dynamic_cast<CLogBuilderIf_ex*>(&builder)) {
    built = extended->Build(TextOf(identity.application), TextOf(identity.group), module, TextOf(identity.host),
                            identity.mechanism, logger, nullptr);
  }
  if (!built)
    built = builder.BuildDefault(TextOf(identity.group), module, TextOf(identity.host), identity.mechanism, logger,
                                 nullptr);
  if (!built || !logger) return;
  holder.logger = std::move(logger);
  CFennrockLogHandler& bridge = m_bridge != nullptr ? *m_bridge : GetFennrockLogHandler();
  if (Fennrock::RegisterLoggingHandler(&bridge) == ERROR_SUCCESS) {
    // The previous handler is unregistered only after the bridge registered, so a failed
    // registration leaves holder.handler unchanged.
    if (holder.handler != nullptr && holder.handler != &bridge) Fennrock::UnregisterLoggingHandler(holder.handler);
    holder.handler = &bridge;
  }
}

CFennrockLogHandler::~CFennrockLogHandler() {
  CLoggerHolder* holder = m_process.CreatedHolder();
  if (holder != nullptr && holder->handler == this) {
    holder->handler = nullptr;
    Fennrock::UnregisterLoggingHandler(this);
  }
}

DWORD CFennrockLogHandler::Log(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR message) {
  CLoggerHolder* holder = m_process.CreatedHolder();
  if (holder == nullptr || holder->logger == nullptr) return ERROR_SUCCESS;
  const DWORD level = type <= 1 ? kLevelNormal : type == 2 ? kLevelError : kLevelWarning;
  CLoggingIf* logger = holder->logger.get();
  if (const DWORD started = logger->EnsureStarted(); started != ERROR_SUCCESS) return started;
  if (auto* extended = dynamic_cast<CLoggingIf_ex*>(logger))
    return extended->LogStringEx(level, file, function, line, message);
  return logger->LogString(file, function, line, level, message);
}

void SetLogIdentity(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism) {
  internal::g_processLogging->SetIdentity(application, group, module, host, mechanism);
}

DWORD LogFormatted(CLoggerHolder* holder, DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                   plat::FormatArgs args) {
  if (holder == nullptr || holder->logger == nullptr) return ERROR_FUNCTION_FAILED;
  CLoggingIf* logger = holder->logger.get();
  if (const DWORD started = logger->EnsureStarted(); started != ERROR_SUCCESS) return started;
  // Extended loggers format for themselves; LogV's outcome is not returned, so 0 means only that
  // the logger started.
  if (auto* extended = dynamic_cast<CLoggingIf_ex*>(logger)) {
    if (extended->IsLevelEnabled(level)) extended->LogV(level, file, function, line, format, args);
    return ERROR_SUCCESS;
  }
  // On this path the message is formatted in full before the cut, and no level test is made;
  // ETW_LOG makes that test at the call site.
  std::u16string message = plat::FormatWV(format, args);
  if (message.size() > kLongMessage) message.resize(kLongMessageKept);
  return logger->LogString(file, function, line, level, message.c_str());
}

CFennrockLogHandler& GetFennrockLogHandler() {
  // A function-local static made on the first call, tied to the process's own instance.
  static CFennrockLogHandler handler(*internal::g_processLogging);
  return handler;
}

}  // namespace ETWLogging
