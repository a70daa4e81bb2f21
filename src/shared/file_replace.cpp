#include "shared/file_replace.h"

#include "shared/hv_xml_base.h"

#include <string>

namespace {

// The folder part of a path, with its last backslash ("." for a bare file name).
std::u16string FolderOf(LPCWSTR path) {
  const std::u16string text(path);
  const auto slash = text.find_last_of(u"\\/");
  return slash == std::u16string::npos ? u"." : text.substr(0, slash + 1);
}

}  // namespace

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

DWORD ReplaceFileThroughTemporary(LPCWSTR target, const std::function<DWORD(LPCWSTR temporary)>& write) {
  if (target == nullptr) return ERROR_INVALID_PARAMETER;
  WCHAR temporary[MAX_PATH];
  if (GetTempFileNameW(FolderOf(target).c_str(), u"dat", 0, temporary) == 0) return LastErrorOr(ERROR_CANNOT_MAKE);
  SetLastError(ERROR_SUCCESS);
  DWORD error = write(temporary);
  if (error == ERROR_SUCCESS) {
    // A read-only target is replaced all the same, and the new file is writable.
    const HRESULT cleared = CHvXMLBase::ClearReadOnly(target);
    if (FAILED(cleared))
      error = static_cast<DWORD>(cleared);
    else if (!MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = LastErrorOr(ERROR_WRITE_FAULT);
  }
  if (error != ERROR_SUCCESS) DeleteFileW(temporary);
  return error;
}
