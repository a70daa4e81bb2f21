// The maker's folders under the program-files folders: "\Halvex\" below the common and
// the plain program-files folders, 64-bit and 32-bit.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

class CProgramFolderList {
 public:
  // Fills an empty list, in the order common program files, program files, and the same
  // two of the 32-bit view; a folder the system cannot give is skipped.
  void EnsureLoaded();
  // Whether any folder of the list occurs anywhere in `path`, in any letter case.
  bool Contains(std::u16string_view path) const;

  const std::vector<std::u16string>& Folders() const { return m_folders; }

 private:
  std::vector<std::u16string> m_folders;
};
