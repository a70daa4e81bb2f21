/*
 * Maps a settings type to its file through kFiles, whose index is the type. The file's folder is
 * created under the chosen system folder before the name is appended.
 */
#include "shared/settings/settings_file_path.h"

#include "shared/os/file_system.h"

#include <shlobj.h>

#include <algorithm>

namespace {

struct SettingsFile {
  int folder;
  const WCHAR* name;
};

constexpr SettingsFile kFiles[] = {
    {CSIDL_COMMON_APPDATA, u"ptx.dat"}, {CSIDL_PROGRAM_FILES, u"ptx.dat"},      {CSIDL_COMMON_APPDATA, u"postscan.dat"},
    {CSIDL_PROGRAM_FILES, u"ptx_cust.dat"}, {CSIDL_PROGRAM_FILES, u"ptx_core.dat"}, {CSIDL_PROGRAM_FILES, u"ptx_oem.dat"},
};

}  // namespace

void GetSettingsFilePath(LPWSTR path, DWORD type) {
  // Zeroing first leaves an empty path on an early return. It also leaves a terminator after a
  // copy cut to MAX_PATH - 1 characters.
  std::fill_n(path, MAX_PATH, u'\0');
  // Types past the table's end, such as 6, fall back to entry 0.
  const SettingsFile& file = type < std::size(kFiles) ? kFiles[type] : kFiles[0];
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, file.folder, nullptr, SHGFP_TYPE_CURRENT, folder))) return;
  std::u16string full = std::u16string(folder) + u"\\Halvex\\PTX";
  Fennrock::CreateDirectoryTree(full.c_str(), nullptr);
  full.append(u"\\").append(file.name);
  std::copy_n(full.begin(), std::min<std::size_t>(full.size(), MAX_PATH - 1), path);
}

HRESULT DeleteSettingsFile(DWORD type) {
  WCHAR path[MAX_PATH];
  GetSettingsFilePath(path, type);
  return DeleteFileW(path) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

std::u16string SettingsBackupPath(std::u16string_view path) { return std::u16string(path) + u".TMP"; }
