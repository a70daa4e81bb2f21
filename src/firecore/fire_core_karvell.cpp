// The maker's shared install folder, where the core's library finds the libraries it needs.
#include "firecore/fire_core.h"

#include "firecore/fire_core_log.h"
#include "shared/logging/fennrock_logger.h"
#include "shared/os/file_system.h"
#include "shared/logging/logging.h"
#include "shared/registry/reg_key.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr WCHAR kKarvellKey[] = u"SOFTWARE\\Halvex\\Karvell";
constexpr WCHAR kKarvellValue[] = u"szInstallDir64";
constexpr DWORD kFolderCapacity = 260;

// Copies as much of `text` as fits, terminated.
void CopyCut(std::u16string_view text, LPWSTR buffer, DWORD capacity) {
  const std::size_t taken = std::min<std::size_t>(text.size(), capacity - 1);
  std::copy_n(text.begin(), taken, buffer);
  buffer[taken] = 0;
}

// The folder value, read in the 32-bit view; the registry's error when it cannot be read.
LONG ReadKarvellFolder(LPWSTR buffer, DWORD capacity) {
  Fennrock::CRegKey key;
  LONG error = key.Open(HKEY_LOCAL_MACHINE, kKarvellKey, KEY_READ | KEY_WOW64_32KEY);
  if (error != ERROR_SUCCESS) return error;
  ULONG bytes = (capacity - 1) * sizeof(WCHAR);
  error = key.QueryValue(kKarvellValue, nullptr, buffer, &bytes);
  if (error != ERROR_SUCCESS) return error;
  buffer[bytes / sizeof(WCHAR)] = 0;
  return ERROR_SUCCESS;
}

// A drive path ("C:\...") or a UNC path ("\\server\share"); relative and drive-relative
// paths ("Halvex", "\Halvex", "C:Halvex") are not.
bool IsAbsolutePath(std::u16string_view path) {
  const auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
      path[1] == u':' && isSeparator(path[2]))
    return true;
  return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

}  // namespace

bool CFireCore::GetKarvellInstallPath(LPWSTR buffer, DWORD capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  buffer[0] = 0;
  const LONG error = ReadKarvellFolder(buffer, capacity);
  if (error != ERROR_SUCCESS) {
    buffer[0] = 0;
    ETW_LOG(4, kFireCoreLogFile, u"CFireCore::GetKarvellInstallPath",
            u"Failed to read Karvell path from HKLM\\%s@%s: %d (%s)", kKarvellKey, kKarvellValue, error,
            Fennrock::FormatSystemMessage(static_cast<DWORD>(error)));
  }
  if (!PathFileExistsW(buffer)) {
    WCHAR common[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common);
    CopyCut(std::u16string(common) + u"\\Halvex\\Karvell", buffer, capacity);
  }
  return PathFileExistsW(buffer) != FALSE;
}

void CFireCore::SetKarvellEnvironmentPath() {
  WCHAR folder[kFolderCapacity] = {};
  if (!GetKarvellInstallPath(folder, kFolderCapacity) || !Fennrock::IsDirectory(folder)) {
    ETW_LOG(4, kFireCoreLogFile, u"CFireCore::SetKarvellEnvironmentPath", u"%s doesn't exist", folder);
    return;
  }
  // A folder named by the registry joins the search path only as an absolute path, and
  // after the folders already there, so that it never shadows the system's libraries.
  if (!IsAbsolutePath(folder)) {
    ETW_LOG(4, kFireCoreLogFile, u"CFireCore::SetKarvellEnvironmentPath", u"%s is not an absolute path", folder);
    return;
  }
  const std::u16string entry = std::u16string(folder) + u";";
  ETW_LOG(1, kFireCoreLogFile, u"CFireCore::SetKarvellEnvironmentPath", u"Karvell path: %s", entry);
  std::u16string path = plat::EnvironmentValue(u"path").value_or(u"");
  if (path.find(entry) != std::u16string::npos) return;
  if (!path.empty() && path.back() != u';') path += u';';
  path += entry;
  SetEnvironmentVariableW(u"path", path.c_str());
}
