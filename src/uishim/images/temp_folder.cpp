#include "uishim/images/temp_folder.h"

#include <shlobj.h>

namespace uishim {

std::u16string GetTempImageFolder() {
  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, common))) return u"Temp";
  const std::u16string halvex = std::u16string(common) + u"\\Halvex";
  const std::u16string parent = halvex + u"\\PTX";
  CreateDirectoryW(halvex.c_str(), nullptr);
  CreateDirectoryW(parent.c_str(), nullptr);
  std::u16string folder = parent + u"\\Temp";
  if (folder.size() >= MAX_PATH) folder.resize(MAX_PATH - 1);
  return folder;
}

bool DeleteFolderTree(const std::u16string& folder) {
  if (folder.empty() || folder.size() + 2 >= MAX_PATH) return false;
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = entry.cFileName;
      if (name == u"." || name == u"..") continue;
      const std::u16string path = folder + u"\\" + name;
      if (path.size() >= MAX_PATH) continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        DeleteFolderTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return RemoveDirectoryW(folder.c_str()) != FALSE;
}

}  // namespace uishim
