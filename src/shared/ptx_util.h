// CPTXUtil: helpers of the product's processes. The members here are the file digest and
// the app-container test; reaching the firewall service joins them elsewhere.
#pragma once

#include <windows.h>

class CPTXUtil {
 public:
  // As GetFileMd5 (shared/file_digest.h): a file of any size gets its real digest.
  static bool GetFileMd5(LPCWSTR path, BYTE* buffer, DWORD bufferSize);

  // Whether the process runs in an app container: always false before Windows 8 (6.2).
  // Every failure to ask gives false and is logged as a failed check.
  static bool IsAppContainerProcess(DWORD processId);
};
