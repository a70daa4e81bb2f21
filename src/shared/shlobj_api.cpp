/*
 * ShlObjAPI::SHGetKnownFolderPath passes its four arguments unchanged to
 * standin::SHGetKnownFolderPath and returns its result.
 */
#include "shared/shlobj_api.h"

#include "shared/known_folder_standin.h"

namespace Fennrock {

ShlObjAPI::~ShlObjAPI() = default;

HRESULT ShlObjAPI::SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path) {
  return standin::SHGetKnownFolderPath(folderId, flags, token, path);
}

}  // namespace Fennrock
