// One-call wrapper of the shell API, so that tests can replace it.
#pragma once

#include <windows.h>

namespace Fennrock {

class ShlObjAPI {
 public:
  virtual ~ShlObjAPI();
  // The system call of the same name; the caller frees the path with CoTaskMemFree.
  virtual HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path);
};

}  // namespace Fennrock
