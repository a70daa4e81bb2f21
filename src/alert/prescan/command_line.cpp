// The file a command line starts.
#include "alert/prescan/auto_prescan.h"

#include "alert/prescan/prescan_log.h"
#include "shared/logging/logging.h"
#include "shared/os/file_system.h"

#include <shlwapi.h>

#include <string_view>

namespace {

constexpr char16_t kParseFunction[] = u"CAutoPreScan::ParseEXEName";
constexpr std::u16string_view kNtPrefix = u"\\??\\";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program part of a command line: the text between the first pair of double quotes
// (to the end when the second is missing), or unquoted up to the first blank.
std::u16string ProgramPart(std::u16string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  line.remove_prefix(start);
  if (!line.empty() && line.front() == u'"') {
    line.remove_prefix(1);
    return std::u16string(line.substr(0, line.find(u'"')));
  }
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return std::u16string(line.substr(0, end));
}

}  // namespace

bool CAutoPreScan::ParseEXEName(LPCWSTR commandLine, std::u16string& file) {
  if (commandLine == nullptr) return false;
  const std::u16string_view line(commandLine);
  if (Fennrock::IsFile(commandLine)) {
    file.assign(line);
    ETW_LOG(1, prescan::kLogUnit, kParseFunction, u"Parsed file exists %s", file.c_str());
    return true;
  }
  std::u16string program = ProgramPart(line);
  // An NT path after the first character (a quoted one) is read as the Win32 path after its
  // prefix; a line that starts with the prefix is examined as it stands.
  if (!line.starts_with(kNtPrefix) && std::u16string_view(program).starts_with(kNtPrefix))
    program.erase(0, kNtPrefix.size());
  if (Fennrock::IsFile(program.c_str())) {
    file = std::move(program);
    return true;
  }
  ETW_LOG(1, prescan::kLogUnit, kParseFunction, u"Parsed file doesn't exist %s", program.c_str());
  if (program.empty() || program.size() >= MAX_PATH) return false;
  WCHAR found[MAX_PATH] = {};
  std::copy(program.begin(), program.end(), found);
  if (!PathFindOnPathW(found, nullptr)) {
    ETW_LOG(1, prescan::kLogUnit, kParseFunction, u"Parsed file doesn't exist on path %s", program.c_str());
    return false;
  }
  file = found;
  return true;
}
