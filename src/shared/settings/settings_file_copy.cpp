/*
 * Copies a file block by block through two scoped handles, with the destination created or
 * truncated and shared with no one, then flushes it. Each failing step returns false and leaves
 * the system's last error as that step set it.
 */
#include "shared/settings/settings_file_copy.h"

#include "shared/base/scoped_handle.h"

#include <new>
#include <vector>

bool CopySettingsFile(LPCWSTR source, LPCWSTR destination) {
  // Large blocks: a file of several megabytes moves in a few calls, not thousands.
  constexpr DWORD kBlockSize = 1u << 20;
  const Fennrock::CScopedHandle from(
      CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!from.valid()) return false;
  const Fennrock::CScopedHandle to(
      CreateFileW(destination, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!to.valid()) return false;
  std::vector<BYTE> block;
  try {
    block.resize(kBlockSize);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from.get(), block.data(), kBlockSize, &read, nullptr)) return false;
    // A successful read of 0 bytes is the end of the file. A 3.5 MiB file takes four reads with
    // data, then a fifth that ends the loop.
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(to.get(), block.data(), read, &written, nullptr) || written != read) return false;
  }
  return FlushFileBuffers(to.get()) != FALSE;
}
