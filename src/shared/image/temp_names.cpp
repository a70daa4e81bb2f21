#include "shared/image/temp_names.h"

#include <win32/text/format.h>
#include <windows.h>

std::u16string ReserveNumberedImageName(const std::u16string& folder, const std::u16string& prefix) {
  constexpr DWORD kNumbers = 10000;
  const DWORD first = GetTickCount() % kNumbers + 1;
  for (DWORD number = first; number < first + kNumbers; ++number) {
    std::u16string path = plat::FormatW(u"%s\\%s_%d.bmp", folder, prefix, number);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return path;
    }
    const DWORD error = GetLastError();
    // Taken (a file, one being deleted, or a folder of that name): the next number. A
    // refusal with nothing of that name is the folder's own and holds for every number.
    const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                       (error == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!taken) {
      SetLastError(error);
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}
