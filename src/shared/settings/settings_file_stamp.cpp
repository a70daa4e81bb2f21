/*
 * Collects a file's size, last write time and first 32 bytes through one open handle, so callers
 * can compare stamps to notice a change.
 */
#include "shared/settings/settings_file_stamp.h"

#include "shared/base/scoped_handle.h"

#include <algorithm>

SettingsFileStamp StampSettingsFile(const WCHAR* path) {
  SettingsFileStamp stamp;
  if (path == nullptr) return stamp;
  // Allowing every sharing mode lets a file that another process is writing or deleting still be
  // stamped.
  const Fennrock::CScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return stamp;
  LARGE_INTEGER size{};
  FILETIME written{};
  DWORD read = 0;
  std::array<BYTE, kXmlFileHeaderSize> header{};
  if (!GetFileSizeEx(file.get(), &size) || !GetFileTime(file.get(), nullptr, nullptr, &written) ||
      !ReadFile(file.get(), header.data(), static_cast<DWORD>(header.size()), &read, nullptr))
    return stamp;
  stamp.exists = true;
  stamp.size = static_cast<ULONGLONG>(size.QuadPart);
  stamp.lastWrite = static_cast<ULONGLONG>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
  // A file shorter than the header copies only the bytes read; the rest of the header stays zero.
  std::copy_n(header.begin(), std::min<DWORD>(read, kXmlFileHeaderSize), stamp.header.begin());
  return stamp;
}
