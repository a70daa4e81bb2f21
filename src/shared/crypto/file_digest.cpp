/*
 * Hashes whole files with MD5 by streaming them through CMd5 in 4096-byte reads. The 16-byte
 * digest is handed out either as raw bytes or as hexadecimal text.
 */
#include "shared/crypto/file_digest.h"

#include "shared/crypto/md5_digest.h"
#include "shared/base/scoped_handle.h"

#include <algorithm>
#include <array>

namespace {

constexpr DWORD kBlockSize = 4096;

// The digest of the whole file, read from the start in blocks; false when the file
// cannot be opened or a read fails.
bool DigestOfFile(LPCWSTR path, Fennrock::Md5Digest& digest) {
  const Fennrock::CScopedHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return false;
  Fennrock::CMd5 md5;
  std::array<BYTE, kBlockSize> block;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), block.data(), kBlockSize, &read, nullptr)) return false;
    // A read of zero bytes marks the end of the file; a failed read makes the whole digest fail.
    if (read == 0) break;
    md5.Update(block.data(), read);
  }
  return md5.Final(digest);
}

}  // namespace

bool GetFileMd5(LPCWSTR path, BYTE* buffer, DWORD bufferSize) {
  Fennrock::Md5Digest digest{};
  if (!DigestOfFile(path, digest)) return false;
  // Copies min(bufferSize, 16) bytes: a size of 8 receives only the first half.
  std::copy_n(digest.begin(), std::min<std::size_t>(bufferSize, digest.size()), buffer);
  return true;
}

std::u16string GetFileMd5Hex(LPCWSTR path) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  Fennrock::Md5Digest digest{};
  if (!DigestOfFile(path, digest)) return {};
  std::u16string text;
  for (const BYTE b : digest) {
    // High nibble first: byte 0x3A gives "3A".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}
