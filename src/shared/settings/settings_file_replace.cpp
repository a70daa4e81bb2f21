/*
 * Checks the arguments and the source, then lets ReplaceFileThroughTemporary fill a temporary file
 * with CopySettingsFile and put it in place. Its result becomes the thread's last error.
 */
#include "shared/settings/settings_file_replace.h"

#include "shared/os/file_replace.h"
#include "shared/settings/settings_file_copy.h"

bool ReplaceSettingsFileWithCopy(LPCWSTR source, LPCWSTR destination) {
  if (source == nullptr || destination == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(LastErrorOr(ERROR_FILE_NOT_FOUND));
    return false;
  }
  const DWORD error = ReplaceFileThroughTemporary(destination, [source](LPCWSTR temporary) -> DWORD {
    // A failed copy that left no error still reports ERROR_WRITE_FAULT, so failure is never 0.
    return CopySettingsFile(source, temporary) ? ERROR_SUCCESS : LastErrorOr(ERROR_WRITE_FAULT);
  });
  SetLastError(error);
  return error == ERROR_SUCCESS;
}
