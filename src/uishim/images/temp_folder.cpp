/*
 * Works out where the interface's drawn pictures are written and builds file names and URLs in
 * that folder. ProductTempImageFolder builds a Temp folder under the common application-data
 * folder. GetTempImageFolder falls back to a relative "Temp" when that folder cannot be found.
 * MakeTempImagePath names a keyed or numbered bitmap there, and ReleaseTempImagePath deletes a
 * name's file again. DeleteFolderTree removes a folder recursively without following links.
 */
#include "uishim/images/temp_folder.h"

#include "shared/image/temp_names.h"

#include <shlobj.h>
#include <win32/text/format.h>

#include <algorithm>

namespace uishim {
namespace {

// Only ASCII letters, digits, '-' and '_' pass, so a key can hold no separator, dot or colon.
bool IsKeyCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

}  // namespace

std::optional<std::u16string> ProductTempImageFolder() {
  WCHAR common[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE asks the shell to create the common folder if it is missing.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, common)))
    return std::nullopt;
  const std::u16string halvex = std::u16string(common) + u"\\Halvex";
  const std::u16string parent = halvex + u"\\PTX";
  // CreateDirectoryW makes one level at a time, so the parent must be made before the child. Its
  // failure on an existing folder is ignored.
  CreateDirectoryW(halvex.c_str(), nullptr);
  CreateDirectoryW(parent.c_str(), nullptr);
  std::u16string folder = parent + u"\\Temp";
  // The path is cut to 259 characters, below MAX_PATH.
  if (folder.size() >= MAX_PATH) folder.resize(MAX_PATH - 1);
  return folder;
}

// The fallback "Temp" is resolved against the process's current directory.
std::u16string GetTempImageFolder() { return ProductTempImageFolder().value_or(u"Temp"); }
std::u16string MakeTempImagePath(LPCWSTR prefix, LPCWSTR key) {
  const std::u16string folder = GetTempImageFolder();
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::u16string name = prefix != nullptr ? prefix : u"";
  const std::u16string keyText = key != nullptr ? key : u"";
  // A prefix of "pie" and a key of "a1" give "<folder>\pie_a1.bmp". Any other character in the key
  // sends the call down the numbered path instead.
  if (!keyText.empty() && std::all_of(keyText.begin(), keyText.end(), IsKeyCharacter))
    return plat::FormatW(u"%s\\%s_%s.bmp", folder, name, keyText);
  return ReserveNumberedImageName(folder, name);
}

void ReleaseTempImagePath(const std::u16string& path) {
  if (!path.empty()) DeleteFileW(path.c_str());
}

std::u16string PathToFileUrl(const std::u16string& path) {
  if (path.empty()) return path;
  std::u16string url = u"file:///" + path;
  std::replace(url.begin() + 8, url.end(), u'\\', u'/');
  return url;
}

bool DeleteFolderTree(const std::u16string& folder) {
  // The + 2 leaves room for the "\*" pattern appended for FindFirstFileW.
  if (folder.empty() || folder.size() + 2 >= MAX_PATH) return false;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return RemoveDirectoryW(folder.c_str()) != FALSE;  // a link put in the folder's place
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = entry.cFileName;
      if (name == u"." || name == u"..") continue;
      const std::u16string path = folder + u"\\" + name;
      // A child path that is too long is left in place, so the final RemoveDirectoryW fails
      // because the folder is not empty.
      if (path.size() >= MAX_PATH) continue;
      // A link (a junction too) goes itself: what it leads to is not the folder's.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveDirectoryW(path.c_str());
        } else {
          DeleteFileW(path.c_str());
        }
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The recursive result is ignored; a failure below shows only as this folder's own removal
        // failing.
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
