/*
 * Forwards the overridable known-folder lookup unchanged to the shell's SHGetKnownFolderPath.
 */
#include "shared/os/shlobj_api.h"

#include <shlobj.h>

namespace Fennrock {

ShlObjAPI::~ShlObjAPI() = default;

HRESULT ShlObjAPI::SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) {
  return ::SHGetKnownFolderPath(folderId, flags, token, path);
}

}  // namespace Fennrock
