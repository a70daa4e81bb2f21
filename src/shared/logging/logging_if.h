// The logger interface every component logs through, its extension and the listener
// that feeds configuration changes to a logger.
//
// Levels are 32-bit numbers: 1 Normal, 2 Warning, 3 Information, 4 Error, 5 Critical,
// 6 Information. A level passes a logger's threshold when it is greater than or equal
// to it; the default threshold is 3. Strings are wide; formats are printf formats in
// which "%s" takes a wide string.
#pragma once

#include <windows.h>

#include <memory>
#include <new>
#include <string>

namespace ETWLogging {

inline constexpr DWORD kLevelNormal = 1;
inline constexpr DWORD kLevelWarning = 2;
inline constexpr DWORD kLevelInformation = 3;
inline constexpr DWORD kLevelError = 4;
inline constexpr DWORD kLevelCritical = 5;
inline constexpr DWORD kLevelMax = 6;
inline constexpr DWORD kDefaultSeverity = 3;

// Result codes of the loggers beyond the Win32 ones.
inline constexpr DWORD kErrorAlreadyInitialized = 20001;
inline constexpr DWORD kErrorNotInitialized = 20002;

// The fixed-level operations keep at most this many characters of a message.
inline constexpr std::size_t kMaxFormattedMessage = 4159;

// A new object, or null when it cannot be allocated: loggers and their holder are
// made without throwing.
template <class T>
std::unique_ptr<T> MakeUniqueNoThrow() {
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The name of a level 1 to 6 in log lines; null for any other.
const WCHAR* LevelName(DWORD level);

// The message formatted and cut to at most `limit` characters; empty when the format
// or its arguments are invalid.
std::u16string FormatMessageLimited(LPCWSTR format, plat::FormatArgs args, std::size_t limit);

class LoggingConfigListenerIf {
 public:
  virtual void OnConfigurationChanged(bool enabled, DWORD level, DWORD flags) = 0;
  virtual ~LoggingConfigListenerIf() = default;
};

class CLoggingIf {
 public:
  virtual ~CLoggingIf() = default;
  virtual DWORD Initialize(LPCWSTR group, HMODULE module, LPCWSTR host) = 0;
  // Called before every formatted log call; a non-zero result drops the call.
  virtual DWORD EnsureStarted() = 0;
  virtual void GetComponentName(std::u16string& name) = 0;
  virtual void GetGroupName(std::u16string& name) = 0;
  virtual DWORD Uninitialize() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  // Formats and writes when the logger's own checks pass.
  virtual void Log(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) = 0;
  // Writes an already formatted text (the level comes after the line here).
  virtual DWORD LogString(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text) = 0;
  virtual bool IsLevelEnabled(DWORD level) = 0;
  virtual void SetMaxEntries(DWORD count) = 0;
  virtual DWORD GetMaxEntries() = 0;
  virtual void SetMaxSize(DWORD bytes) = 0;
  virtual DWORD GetMaxSize() = 0;
  virtual void SetSeverity(DWORD level) = 0;
  virtual DWORD GetSeverity() = 0;
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;
  // Format into at most kMaxFormattedMessage characters and LogString at their level,
  // without any level or enabled check.
  virtual DWORD LogNormal(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args);
  virtual DWORD LogError(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args);
  virtual DWORD LogWarning(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args);
  virtual DWORD LogCritical(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args);
  virtual DWORD LogInformation(LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args);

 private:
  DWORD LogAtFixedLevel(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                        plat::FormatArgs args);
};

// Loggers that take an application name and a configuration listener, and format
// from an argument list themselves. Callers recognise them by their type.
class CLoggingIf_ex : public CLoggingIf {
 public:
  // Takes the listener (a logger makes its own when none is given).
  virtual DWORD InitializeEx(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host,
                             std::unique_ptr<LoggingConfigListenerIf> listener) = 0;
  virtual DWORD LogStringEx(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR text) = 0;
  virtual DWORD LogV(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) = 0;
  virtual DWORD LogEx(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                      plat::FormatArgs args) = 0;
};

}  // namespace ETWLogging
