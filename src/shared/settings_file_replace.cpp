/*
 * Replaces a file with a copy of another by filling a temporary file in the destination's folder
 * and moving it over the destination, so the destination is never written in place. On failure the
 * temporary file is deleted, and the last error names the first step that failed.
 */
#include "shared/settings_file_replace.h"

#include "shared/hv_xml_base.h"
#include "shared/settings_file_copy.h"

#include <string>

namespace {

// The folder part of a path, with its last backslash ("." for a bare file name).
std::u16string FolderOf(LPCWSTR path) {
  const std::u16string text(path);
  const auto slash = text.find_last_of(u"\\/");
  // "C:\x\ptx.dat" gives "C:\x\", and "ptx.dat" gives ".".
  return slash == std::u16string::npos ? u"." : text.substr(0, slash + 1);
}

// The last error of a failed step, never 0.
DWORD FailureOf(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

}  // namespace

bool ReplaceSettingsFileWithCopy(LPCWSTR source, LPCWSTR destination) {
  if (source == nullptr || destination == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(FailureOf(ERROR_FILE_NOT_FOUND));
    return false;
  }
  WCHAR temp[MAX_PATH];
  // With 0 as the unique number, GetTempFileNameW creates the empty file. Using the destination's
  // folder keeps the final move a rename within one volume.
  if (GetTempFileNameW(FolderOf(destination).c_str(), u"dat", 0, temp) == 0) {
    SetLastError(FailureOf(ERROR_CANNOT_MAKE));
    return false;
  }
  // Cleared so that FailureOf sees only errors from the steps below.
  SetLastError(ERROR_SUCCESS);
  DWORD error = ERROR_SUCCESS;
  if (!CopySettingsFile(source, temp))
    error = FailureOf(ERROR_WRITE_FAULT);
  else if (FAILED(CHvXMLBase::ClearReadOnly(destination)))
    error = ERROR_ACCESS_DENIED;
  else if (!MoveFileExW(temp, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = FailureOf(ERROR_WRITE_FAULT);
  if (error == ERROR_SUCCESS) return true;
  // The error is kept before DeleteFileW runs, because that call may set its own.
  DeleteFileW(temp);
  SetLastError(error);
  return false;
}
