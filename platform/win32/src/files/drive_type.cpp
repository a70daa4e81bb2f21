/*
 * Answers GetDriveTypeW by checking that a drive-letter root maps to an existing host directory. A
 * null root means the current directory's drive, a root other than a letter, colon and optional
 * slash gives DRIVE_NO_ROOT_DIR, and a letter whose host folder exists is DRIVE_FIXED.
 */
#include <win32/text/casefold.h>
#include <win32/files/file.h>
#include <win32/files/path.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  std::u16string_view root = rootPathName != nullptr ? std::u16string_view(rootPathName) : std::u16string_view();
  const std::u16string current = rootPathName == nullptr ? plat::CurrentDirectory() : std::u16string();
  // A current directory of C:\Work gives the root C:\.
  if (rootPathName == nullptr) root = std::u16string_view(current).substr(0, 3);
  const bool letter = root.size() >= 2 && root[1] == u':' && plat::ToUpper(root[0]) >= u'A' &&
                      plat::ToUpper(root[0]) <= u'Z';
  // Accepts "c:", "C:\" and "C:/"; "C:\Windows" is refused because it is longer than a root.
  if (!letter || root.size() > 3 || (root.size() == 3 && root[2] != u'\\' && root[2] != u'/')) {
    return DRIVE_NO_ROOT_DIR;
  }
  const std::u16string drive{root[0], u':', u'\\'};
  const auto host = plat::HostPathOf(drive);
  std::error_code error;
  return host && std::filesystem::is_directory(*host, error) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}
