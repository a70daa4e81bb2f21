// "Global\" names of kernel objects, and the names of the files that stand for them in
// the machine root's object folder.
#pragma once

#include <win32/base/types.h>

#include <string>
#include <string_view>

namespace plat::detail {

// Whether `name` names an object of the machine ("Global\..."), shared by its processes.
bool IsGlobalName(std::u16string_view name);

// The file name for the "Global\" name `name`, or the error a bad name gives: a name
// that is empty after the prefix or holds '/', a control character or an unpaired
// surrogate (ERROR_INVALID_NAME), one with a further '\' (ERROR_PATH_NOT_FOUND: the
// namespace has no sub-folders), or one whose file name would pass kMaxGlobalFileName
// characters (ERROR_FILENAME_EXCED_RANGE; plain names may have that many characters).
// File names are "obj-" and the name with letters, digits and "-_.{}+" as they are and
// every other UTF-16 unit as '%' and four hex digits, so two names never share a file
// and no name leaves the folder.
inline constexpr std::size_t kMaxGlobalFileName = 240;
struct GlobalFileName {
  std::string file;
  DWORD error = 0;
};
GlobalFileName FileNameOfGlobal(std::u16string_view name);

}  // namespace plat::detail
