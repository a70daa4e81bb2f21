// One line of the file logger:
//   "MM/DD/YYYY hh:mm:ss AM$ -- (Level)$" then, for each option bit set in the order
//   0x10, 0x04, 0x08, 0x20, a space and its field, then a space, the text and CR LF
//   (none when the text ends with a line feed). A field whose text is missing is empty
//   but keeps its space.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ETWLogging {

struct LogLineFields {
  DWORD options = 0;
  const WCHAR* processFileName = nullptr;  // 0x10: cut to 15 and right-aligned in 15
  DWORD processId = 0;                     // 0x04, with the thread id
  DWORD threadId = 0;
  const WCHAR* file = nullptr;  // 0x08: after its last backslash, cut to 20 and right-aligned in 20
  int line = 0;
  const WCHAR* function = nullptr;  // 0x20: cut to 40 and right-aligned in 40
};

// False for a level outside 1 to 6.
bool FormatLogLine(const SYSTEMTIME& time, DWORD level, const LogLineFields& fields, std::u16string_view text,
                   std::u16string& line);

}  // namespace ETWLogging
