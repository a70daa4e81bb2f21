/*
 * Builds and opens the enciphered registry value blob. EncipherRegistryValue enciphers the body
 * into the bytes after the 32-byte header, writes the four header words, then digests the whole
 * blob with its digest field counted as zero and stores the digest at offset 16.
 * DecipherRegistryValue reads the header words, computes the same digest over the blob as given,
 * and compares it, the recorded length and the magic before it deciphers anything. Each call
 * builds its own cipher with the registry value key and one round, so a blob is always opened with
 * the key that made it.
 */
#include "shared/registry/registry_value_blob.h"

#include "shared/crypto/md5_digest.h"
#include "shared/crypto/settings_cipher.h"

#include <win32/base/bytes.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace {

// The digest takes bytes 16 to 31: after the four 32-bit header words, before the body at 32.
constexpr std::size_t kBlobDigestOffset = 16;

// The digest of a whole blob, taken as if its digest field were zero.
bool BlobDigest(const BYTE* blob, std::size_t size, Fennrock::Md5Digest& digest) {
  const Fennrock::Md5Digest zero{};
  Fennrock::CMd5 md5;
  md5.Update(blob, kBlobDigestOffset);
  md5.Update(zero.data(), zero.size());
  // `size` must be at least the header size, or this subtraction wraps; both callers ensure it
  // before calling.
  md5.Update(blob + kRegistryBlobHeaderSize, size - kRegistryBlobHeaderSize);
  return md5.Final(digest);
}

}  // namespace

DWORD EncipherRegistryValue(const BYTE* plain, DWORD n, DWORD type, BYTE* out, DWORD outSize) {
  CSettingsCipher cipher(kRegistryValueKey, kGuidKeyLength, 1);
  // The blob's size is counted in 64 bits: a body near 4 GiB must not wrap it.
  const std::uint64_t blobSize = std::uint64_t{n} + kRegistryBlobHeaderSize;
  // For example, n = 10 needs an outSize of at least 42.
  if (outSize < blobSize) return ERROR_INSUFFICIENT_BUFFER;
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  // The body goes first; the header follows, and the digest comes last because it covers both.
  if (!cipher.Encipher(plain, out + kRegistryBlobHeaderSize, n)) return ERROR_ENCRYPTION_FAILED;

  plat::ByteWriter header;
  header.U32(kRegistryBlobMagic);
  header.U32(kRegistryBlobVersion);
  header.U32(n);
  header.U32(type);
  std::copy(header.Data().begin(), header.Data().end(), out);
  Fennrock::Md5Digest digest;
  // The cast cannot truncate: blobSize is no larger than outSize, which is a DWORD.
  if (!BlobDigest(out, static_cast<std::size_t>(blobSize), digest)) return ERROR_ENCRYPTION_FAILED;
  std::copy(digest.begin(), digest.end(), out + kBlobDigestOffset);
  return ERROR_SUCCESS;
}

DWORD DecipherRegistryValue(const BYTE* blob, DWORD size, DWORD* outType, BYTE* outData, DWORD* inoutCapacity) {
  CSettingsCipher cipher(kRegistryValueKey, kGuidKeyLength, 1);
  if (blob == nullptr || size < kRegistryBlobHeaderSize) return ERROR_INVALID_DATA;
  plat::ByteReader header(std::span<const BYTE>(blob, kRegistryBlobHeaderSize));
  const DWORD magic = header.U32();
  header.U32();  // version
  const DWORD length = header.U32();
  const DWORD type = header.U32();
  Fennrock::Md5Digest digest;
  // The length must match the size exactly: a length of 10 needs a size of 42. The 64-bit sum
  // keeps a length near 4 GiB from wrapping into a match.
  if (!BlobDigest(blob, size, digest) || !std::equal(digest.begin(), digest.end(), blob + kBlobDigestOffset) ||
      std::uint64_t{length} + kRegistryBlobHeaderSize != size || magic != kRegistryBlobMagic) {
    return ERROR_INVALID_DATA;
  }
  if (outType != nullptr) *outType = type;
  if (inoutCapacity == nullptr) return ERROR_SUCCESS;
  const DWORD capacity = *inoutCapacity;
  *inoutCapacity = length;
  if (outData == nullptr) return ERROR_SUCCESS;
  if (capacity < length) return ERROR_MORE_DATA;
  if (!cipher.Decipher(blob + kRegistryBlobHeaderSize, outData, length)) return ERROR_DECRYPTION_FAILED;
  return ERROR_SUCCESS;
}
