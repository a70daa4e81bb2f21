/*
 * Tests the MD5 helpers and the enciphered value blob. EncipherRegistryValue wraps plain bytes in
 * a 32-byte header followed by an enciphered body, and DecipherRegistryValue checks and unwraps
 * it. The header, as the tests read it, has a magic at 0, a version at 4, the plain length at 8
 * and the registry type at 12. Bytes 16 to 31 hold an MD5 taken over the whole blob while that
 * field is zero. OpenSSL's EVP_Digest gives an independent reference digest, and Reseal recomputes
 * it after a header edit so that checks past the digest are reached.
 */
#include "shared/crypto/md5_digest.h"
#include "shared/registry/registry_value_blob.h"

#include "shared/tests/byte_text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

namespace {

using ptxtest::Bytes;
using ptxtest::FromHex;

// The number in NumberBytes: its little-endian bytes 78 56 34 12 read back through ReadU32 as
// 0x12345678.
constexpr DWORD kBlobNumber = 0x12345678;
// Registry types of the plain values.
constexpr DWORD kText = 1;
constexpr DWORD kBinary = 3;
constexpr DWORD kNumberType = 4;

// Always returns 16 bytes; a failed EVP_Digest is reported as a test failure rather than returned.
Bytes Md5(const Bytes& data) {
  Bytes digest(16);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr), 1);
  return digest;
}

// Little-endian read, lowest byte first: bytes 78 56 34 12 give 0x12345678.
DWORD ReadU32(const Bytes& blob, std::size_t offset) {
  return DWORD{blob[offset]} | DWORD{blob[offset + 1]} << 8 | DWORD{blob[offset + 2]} << 16 |
         DWORD{blob[offset + 3]} << 24;
}

void WriteU32(Bytes& blob, std::size_t offset, DWORD value) {
  for (int k = 0; k < 4; ++k) blob[offset + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Recomputes the digest after a header field was changed on purpose.
void Reseal(Bytes& blob) {
  // The stored digest was taken with its own field zeroed, so it must be zeroed here too, or the
  // new digest would cover the old one.
  std::fill(blob.begin() + 16, blob.begin() + 32, 0);
  const Bytes digest = Md5(blob);
  std::copy(digest.begin(), digest.end(), blob.begin() + 16);
}

Bytes Seal(const Bytes& plain, DWORD type) {
  // Exactly header plus plain size, the least room EncipherRegistryValue accepts.
  Bytes blob(plain.size() + kRegistryBlobHeaderSize);
  EXPECT_EQ(EncipherRegistryValue(plain.data(), static_cast<DWORD>(plain.size()), type, blob.data(),
                                  static_cast<DWORD>(blob.size())),
            0u);
  return blob;
}

Bytes NumberBytes() { return {0x78, 0x56, 0x34, 0x12}; }

// capacity starts at plain's size; on success plain shrinks to the deciphered length, and on
// failure it keeps its size.
DWORD Open(const Bytes& blob, Bytes& plain, DWORD* type = nullptr) {
  DWORD capacity = static_cast<DWORD>(plain.size());
  const DWORD result =
      DecipherRegistryValue(blob.data(), static_cast<DWORD>(blob.size()), type, plain.data(), &capacity);
  if (result == 0) plain.resize(capacity);
  return result;
}

// VerifyMd5Digest returns 0 only for the exact 16-byte digest of the given bytes. Null data, no
// bytes, a null digest, or a digest length other than 16 give -1.
TEST(Md5Digest, VerifiesOnlyAFullMatchingDigest) {
  const Bytes abc = ptxtest::AsBytes("abc");
  const Bytes digest = FromHex("900150983cd24fb0d6963f7d28e17f72");  // RFC 1321
  Bytes wrong = digest;
  wrong[15] ^= 1;
  const struct {
    const char* name;
    const BYTE* data;
    DWORD n;
    const BYTE* digest;
    DWORD digestLength;
    int result;
  } cases[] = {
      {"match", abc.data(), 3, digest.data(), 16, 0},
      {"other digest", abc.data(), 3, wrong.data(), 16, -1},
      {"fewer bytes", abc.data(), 2, digest.data(), 16, -1},
      {"no data", nullptr, 3, digest.data(), 16, -1},
      {"no bytes", abc.data(), 0, digest.data(), 16, -1},
      {"no digest", abc.data(), 3, nullptr, 16, -1},
      {"short digest", abc.data(), 3, digest.data(), 15, -1},
      {"long digest", abc.data(), 3, digest.data(), 17, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerifyMd5Digest(c.data, c.n, c.digest, c.digestLength), c.result);
  }
}

TEST(Md5Digest, PiecesGiveTheDigestOfTheWhole) {
  const Bytes text = ptxtest::AsBytes("The quick brown fox jumps over the lazy dog, twice: the quick brown fox");
  Fennrock::CMd5 md5;
  // Five-byte pieces, with the last piece cut to what remains, must give the same digest as
  // hashing the text at once.
  for (std::size_t k = 0; k < text.size(); k += 5) md5.Update(text.data() + k, std::min<std::size_t>(5, text.size() - k));
  Fennrock::Md5Digest digest;
  ASSERT_TRUE(md5.Final(digest));
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), Md5(text));
}

TEST(RegistryValueBlob, NumberBlobHasTheHeaderLayout) {
  const Bytes blob = Seal(NumberBytes(), kNumberType);
  // 32 header bytes plus the 4-byte number.
  ASSERT_EQ(blob.size(), 36u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), FromHex("48565247"));  // "HVRG"
  EXPECT_EQ(ReadU32(blob, 4), 1u);
  EXPECT_EQ(ReadU32(blob, 8), 4u);
  EXPECT_EQ(ReadU32(blob, 12), kNumberType);
  // The body differs from the plain bytes, so the number is not stored as is.
  EXPECT_NE(Bytes(blob.begin() + 32, blob.end()), NumberBytes());

  Bytes unsealed = blob;
  std::fill(unsealed.begin() + 16, unsealed.begin() + 32, 0);
  EXPECT_EQ(Bytes(blob.begin() + 16, blob.begin() + 32), Md5(unsealed)) << "digest over the whole blob";

  Bytes plain(4);
  DWORD type = 0;
  ASSERT_EQ(Open(blob, plain, &type), 0u);
  EXPECT_EQ(type, kNumberType);
  EXPECT_EQ(ReadU32(plain, 0), kBlobNumber);
}

// Flipping one bit in any of the 36 bytes, whether in the magic, the header fields, the digest or
// the body, makes the blob fail.
TEST(RegistryValueBlob, AnyChangedByteIsInvalidData) {
  const Bytes blob = Seal(NumberBytes(), kNumberType);
  for (std::size_t k = 0; k < blob.size(); ++k) {
    Bytes damaged = blob;
    damaged[k] ^= 0x20;
    Bytes plain(4);
    EXPECT_EQ(Open(damaged, plain), static_cast<DWORD>(ERROR_INVALID_DATA)) << "byte " << k;
  }
}

// Each row edits one header field of a sealed 5-byte text and reseals it, so only the field check
// can fail. A changed version still opens, but a changed magic or a length of 4 or 6 does not.
TEST(RegistryValueBlob, ResealedHeaderChanges) {
  const Bytes text = {'t', 'e', 'x', 't', 0};
  const Bytes blob = Seal(text, kText);
  const struct {
    const char* name;
    std::size_t offset;
    DWORD value;
    DWORD result;
  } cases[] = {
      {"version 2 still opens", 4, 2, 0},
      {"other magic", 0, 0x4C4D5648, ERROR_INVALID_DATA},
      {"length one short", 8, 4, ERROR_INVALID_DATA},
      {"length one long", 8, 6, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = blob;
    WriteU32(changed, c.offset, c.value);
    Reseal(changed);
    Bytes plain(16);
    EXPECT_EQ(Open(changed, plain), c.result);
    if (c.result == 0) {
      EXPECT_EQ(plain, text);
    }
  }
}

// A null blob, 31 bytes that cannot hold the 32-byte header, and 35 bytes against a stated 4-byte
// body are all invalid.
TEST(RegistryValueBlob, ShortOrMissingBlobIsInvalidData) {
  Bytes blob = Seal(NumberBytes(), kNumberType);
  DWORD capacity = 4;
  EXPECT_EQ(DecipherRegistryValue(nullptr, 36, nullptr, nullptr, &capacity), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(DecipherRegistryValue(blob.data(), 31, nullptr, nullptr, &capacity),
            static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(DecipherRegistryValue(blob.data(), 35, nullptr, nullptr, &capacity),
            static_cast<DWORD>(ERROR_INVALID_DATA));
  // A header alone that says so is whole: it has nothing to decipher.
  Bytes empty(blob.begin(), blob.begin() + 32);
  // A length of 0 matches the header-only blob, so it opens with capacity 0 and the type still
  // reported.
  WriteU32(empty, 8, 0);
  Reseal(empty);
  DWORD type = 0;
  capacity = 9;
  EXPECT_EQ(DecipherRegistryValue(empty.data(), 32, &type, nullptr, &capacity), 0u);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(type, kNumberType);
}

// A null capacity reports only the type. A null buffer reports only the length. Too small a buffer
// gets ERROR_MORE_DATA plus the needed length, and its bytes stay as they were. An exact fit is
// filled with nothing written past it.
TEST(RegistryValueBlob, CapacityProtocol) {
  const Bytes plain = ptxtest::AsBytes("0123456789");
  const Bytes blob = Seal(plain, kBinary);
  const DWORD size = static_cast<DWORD>(blob.size());
  Bytes out(16, 0xEE);
  DWORD type = 0;

  EXPECT_EQ(DecipherRegistryValue(blob.data(), size, &type, out.data(), nullptr), 0u) << "type only";
  EXPECT_EQ(type, kBinary);
  EXPECT_EQ(out[0], 0xEE);

  DWORD capacity = 0;
  EXPECT_EQ(DecipherRegistryValue(blob.data(), size, nullptr, nullptr, &capacity), 0u) << "length only";
  EXPECT_EQ(capacity, 10u);

  capacity = 9;
  EXPECT_EQ(DecipherRegistryValue(blob.data(), size, nullptr, out.data(), &capacity),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(capacity, 10u);
  EXPECT_EQ(out[0], 0xEE) << "nothing deciphered into a short buffer";

  capacity = 10;
  EXPECT_EQ(DecipherRegistryValue(blob.data(), size, nullptr, out.data(), &capacity), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), plain);
  EXPECT_EQ(out[10], 0xEE);
}

// Output needs n + 32 bytes. In the wrapping row, 0xFFFFFFF0 + 32 is 0x10 in 32 bits, 16 bytes,
// below the 64 offered, yet it is still refused. A null output is an invalid parameter; null or
// empty input fails encipherment.
TEST(RegistryValueBlob, EncipherNeedsRoomAndInput) {
  const Bytes plain = NumberBytes();
  Bytes out(64);
  const struct {
    const char* name;
    const BYTE* plain;
    DWORD n;
    BYTE* out;
    DWORD outSize;
    DWORD result;
  } cases[] = {
      {"room for n + 32", plain.data(), 4, out.data(), 36, 0},
      {"n + 31", plain.data(), 4, out.data(), 35, ERROR_INSUFFICIENT_BUFFER},
      {"a body size that wraps", plain.data(), 0xFFFFFFF0, out.data(), 64, ERROR_INSUFFICIENT_BUFFER},
      {"no output", plain.data(), 4, nullptr, 36, ERROR_INVALID_PARAMETER},
      {"no input", nullptr, 4, out.data(), 36, ERROR_ENCRYPTION_FAILED},
      {"empty input", plain.data(), 0, out.data(), 36, ERROR_ENCRYPTION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncipherRegistryValue(c.plain, c.n, kNumberType, c.out, c.outSize), c.result);
  }
}

}  // namespace
