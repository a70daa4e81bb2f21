/*
 * Expands a leading folder token in a path. The start of the path is matched, ignoring case,
 * against a fixed table, and the matched characters are replaced by the folder that
 * SHGetFolderPathW reports for that row's CSIDL. Only the first matching row is used, and the text
 * after the token is kept as it was.
 */
#include "shared/util/ptx_util.h"

#include "shared/logging/logging.h"

#include <shlobj.h>
#include <win32/text/casefold.h>

#include <string_view>

namespace {

// One table row: the token's text and the CSIDL value handed to SHGetFolderPathW.
struct FolderToken {
  std::u16string_view token;
  int folder;
};

// In the order they are tried: the first that leads the path is used.
constexpr FolderToken kFolderTokens[] = {
    {u"%PROGRAMDATA%", CSIDL_COMMON_APPDATA},
    {u"%COMMONPROGRAMFILES%", CSIDL_PROGRAM_FILES_COMMON},
    {u"%COMMONPROGRAMFILES(x86)%", CSIDL_PROGRAM_FILES_COMMONX86},
    {u"%PROGRAMFILES%", CSIDL_PROGRAM_FILES},
    {u"%PROGRAMFILES(x86)%", CSIDL_PROGRAM_FILESX86},
    {u"%WINDIR%", CSIDL_WINDOWS},
};

}  // namespace

bool CPTXUtil::ExpandEnvironmentPath(std::u16string& path) {
  for (const auto& [token, folder] : kFolderTokens) {
    // The size test comes first so that substr never compares a prefix shorter than the token.
    if (path.size() < token.size() || !plat::EqualsNoCase(std::u16string_view(path).substr(0, token.size()), token))
      continue;
    // SHGetFolderPathW requires a buffer of MAX_PATH characters.
    WCHAR expanded[MAX_PATH];
    const HRESULT hr = SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, expanded);
    if (FAILED(hr)) {
      ETW_LOG(4, u"..\\Shared\\PTXUtil", u"CPTXUtil::ExpandEnvironmentPath",
              u"ShGetFolderPath failed with error 0x%x, path is %s", hr, path);
      return false;
    }
    // Only the token's own length is replaced. Example: "%windir%\\system32" with the folder
    // "C:\\Windows" becomes "C:\\Windows\\system32".
    path.replace(0, token.size(), expanded);
    return true;
  }
  return false;
}
