/*
 * Builds the bracketed prefixes of failed-check log lines from the caller's source location and an
 * error code, and writes finished lines to the event log at level 4.
 */
#include "shared/logging/check_ret.h"

#include "shared/logging/logging.h"

#include <string_view>

namespace {

// The source file's name without its folders.
std::string_view FileName(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Cuts at the last slash of either kind: "src/x\\y.cpp" gives "y.cpp"; a name without a slash
  // stays whole.
  if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return file;
}

}  // namespace

std::u16string CheckRetFalsePrefix(std::source_location where) {
  // Read first, before formatting or any other call can change the thread's last error.
  const DWORD lastError = GetLastError();
  const std::string_view file = FileName(where);
  return Fennrock::FormatString(u"[False|Null] [file: %S, line: %d] [LastError: %u] ", file,
                                static_cast<int>(where.line()), lastError);
}

std::u16string CheckRetWinErrorPrefix(DWORD error, std::source_location where) {
  return Fennrock::FormatString(u"[WinError: %u] [file: %S, line: %d] ", error, FileName(where),
                                static_cast<int>(where.line()));
}

std::u16string CheckRetComErrorPrefix(HRESULT hr, std::source_location where) {
  return Fennrock::FormatString(u"[ComError: 0x%x] [file: %S, line: %d] ", static_cast<unsigned>(hr), FileName(where),
                                static_cast<int>(where.line()));
}

void CheckRet_Write(const std::u16string& text) { ETW_LOG(4, u"checkret", u"CheckRet_Log", u"%s", text); }
