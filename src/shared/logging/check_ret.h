// The failed-check log: a check that fails logs where it failed and the thread's last
// error, then its own message, at level 4 under the source name "checkret".
//
//   std::u16string text = CheckRetFalsePrefix();
//   CheckRet_Log(text, u"Failed to open process, process id=%u", processId);
#pragma once

#include "shared/util/format_string.h"

#include <windows.h>

#include <source_location>
#include <string>

// "[False|Null] [file: %s, line: %d] [LastError: %u] " for the calling line (the file's
// name without its folders) and the thread's last error, read before anything else.
std::u16string CheckRetFalsePrefix(std::source_location where = std::source_location::current());

// "[WinError: %u] [file: %s, line: %d] " for a call that failed with `error`.
std::u16string CheckRetWinErrorPrefix(DWORD error, std::source_location where = std::source_location::current());

// "[ComError: 0x%x] [file: %s, line: %d] " for a COM call that failed with `hr`.
std::u16string CheckRetComErrorPrefix(HRESULT hr, std::source_location where = std::source_location::current());

// Logs `text` at level 4 ("checkret", "CheckRet_Log") when that level is enabled.
void CheckRet_Write(const std::u16string& text);

// The prefix alone, logged: a check that fails without a message of its own.
inline void CheckRetFalse(std::source_location where = std::source_location::current()) {
  CheckRet_Write(CheckRetFalsePrefix(where));
}
inline void CheckRetWinError(DWORD error, std::source_location where = std::source_location::current()) {
  CheckRet_Write(CheckRetWinErrorPrefix(error, where));
}
inline void CheckRetComError(HRESULT hr, std::source_location where = std::source_location::current()) {
  CheckRet_Write(CheckRetComErrorPrefix(hr, where));
}

// Appends the formatted message to `text` and logs the whole text.
template <typename... Args>
void CheckRet_Log(std::u16string& text, const WCHAR* format, const Args&... args) {
  text += Fennrock::FormatString(format, args...);
  CheckRet_Write(text);
}
