/*
 * Builds the list of maker folders on first need and tests paths against it by an upper-cased
 * substring search.
 */
#include "shared/util/program_folder_list.h"

#include <shlobj.h>
#include <win32/text/casefold.h>

void CProgramFolderList::EnsureLoaded() {
  // If every folder lookup failed, the list stays empty and is tried again on the next call.
  if (!m_folders.empty()) return;
  for (const int folder :
       {CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROGRAM_FILESX86}) {
    WCHAR path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) continue;
    m_folders.push_back(std::u16string(path) + u"\\Halvex\\");
  }
}

bool CProgramFolderList::Contains(std::u16string_view path) const {
  const std::u16string text = plat::ToUpper(path);
  for (const auto& folder : m_folders)
    if (text.find(plat::ToUpper(folder)) != std::u16string::npos) return true;
  return false;
}
