// The core library's own logger: it formats a message and hands it to one process-wide
// handler. Until a handler is registered, a built-in one writes to the debugger output.
#pragma once

#include <windows.h>

#include <string>

namespace Fennrock {

// Message types: 0 and 1 informational, 2 error; any other value is unclassified.
class ILoggingHandler {
 public:
  virtual DWORD Log(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR message) = 0;

 protected:
  virtual ~ILoggingHandler() = default;
};

// Writes "file(line): [INFO]: [function]: message\n" (ERROR for type 2, UNKNOWN for
// unclassified types, nothing for type 0) to the debugger output.
class CDefaultLoggingHandler final : public ILoggingHandler {
 public:
  DWORD Log(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR message) override;
};

class CLogger {
 public:
  // Formats the message and passes it to the registered handler (the default one when
  // none is); 0 when a handler got the message. A message that cannot be formatted or
  // allocated reaches the handler as a type-2 allocation failure, whose result is
  // returned.
  static DWORD LogV(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args);
  template <typename... Args>
  static DWORD Log(DWORD type, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, const Args&... args) {
    return LogV(type, file, function, line, format, plat::MakeFormatArgs(args...));
  }

  // 0 when the handler is (or stays) registered; it replaces only the default handler.
  // 87 for null, 5023 while another handler is registered; refusals are reported.
  static DWORD RegisterHandler(ILoggingHandler* handler);
  // 0 when it was the registered handler; 87 for null, 5023 for any other handler.
  static DWORD UnregisterHandler(ILoggingHandler* handler);
};

DWORD RegisterLoggingHandler(ILoggingHandler* handler);
DWORD UnregisterLoggingHandler(ILoggingHandler* handler);

// The system's text for a Win32 error code (with its line end); empty when it has none.
std::u16string FormatSystemMessage(DWORD code);

}  // namespace Fennrock
