#include <openssl/md4.h>
#include <openssl/md5.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reputation/sdk/crypto/drel_crc32.h"
#include "reputation/sdk/crypto/drel_md4.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/tests/hex_text.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // OpenSSL's one-shot MD4/MD5 serve as oracles

namespace {

using sdktest::HexText;

// Hashes the message in chunks of `chunk` bytes (0: one update).
template <class Context, void (*Init)(Context*), void (*Update)(Context*, const void*, uint32_t),
          void (*Final)(unsigned char*, Context*)>
std::string Digest(const std::string& message, std::size_t chunk = 0) {
  Context context;
  Init(&context);
  if (chunk == 0) chunk = message.size() + 1;
  for (std::size_t at = 0; at < message.size(); at += chunk) {
    const std::size_t n = std::min(chunk, message.size() - at);
    Update(&context, message.data() + at, static_cast<uint32_t>(n));
  }
  unsigned char digest[16];
  Final(digest, &context);
  return HexText(digest, sizeof digest);
}

std::string Md5(const std::string& m, std::size_t chunk = 0) {
  return Digest<Drel_Md5Context, Drel_Md5Init, Drel_Md5Update, Drel_Md5Final>(m, chunk);
}
std::string Md4(const std::string& m, std::size_t chunk = 0) {
  return Digest<Drel_MD4Context, Drel_MD4Init, Drel_MD4Update, Drel_MD4Final>(m, chunk);
}

const std::string kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Vector {
  std::string message;
  const char* md5;
  const char* md4;
};

// The test suites of RFC 1321 and RFC 1320.
const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f", "043f8582f241db351ce627e153e7f0e4"},
    {kDigits80, "57edf4a22be3c955ac49da2e2107b67a", "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

std::string RandomBytes(std::mt19937& random, std::size_t n) {
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace

TEST(Md5, RfcTestSuiteDigests) {
  for (const auto& v : kRfcVectors) EXPECT_EQ(Md5(v.message), v.md5) << '"' << v.message << '"';
}

TEST(Md4, RfcTestSuiteDigests) {
  for (const auto& v : kRfcVectors) EXPECT_EQ(Md4(v.message), v.md4) << '"' << v.message << '"';
}

// Lengths around the padding boundaries (55 bytes need one final block, 56 two) and chunks
// that end inside a block must agree with one update and with OpenSSL.
TEST(Md5, PiecewiseAndBoundaryLengthsMatchOpenSsl) {
  std::mt19937 random(1321);
  for (std::size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    const std::string message = RandomBytes(random, length);
    unsigned char oracle[16];
    MD5(reinterpret_cast<const unsigned char*>(message.data()), message.size(), oracle);
    for (std::size_t chunk : {0u, 1u, 7u, 64u}) EXPECT_EQ(Md5(message, chunk), HexText(oracle, 16)) << length << "/" << chunk;
  }
}

TEST(Md4, PiecewiseAndBoundaryLengthsMatchOpenSsl) {
  std::mt19937 random(1320);
  for (std::size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 200u}) {
    const std::string message = RandomBytes(random, length);
    unsigned char oracle[16];
    MD4(reinterpret_cast<const unsigned char*>(message.data()), message.size(), oracle);
    for (std::size_t chunk : {0u, 1u, 30u}) EXPECT_EQ(Md4(message, chunk), HexText(oracle, 16)) << length << "/" << chunk;
  }
}

TEST(Md4, FinalWipesTheContext) {
  Drel_MD4Context context;
  Drel_MD4Init(&context);
  Drel_MD4Update(&context, "abc", 3);
  unsigned char digest[16];
  Drel_MD4Final(digest, &context);
  const Drel_MD4Context zero{};
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

TEST(Md5, StringDigestCopiesTheAskedPrefix) {
  unsigned char out[16] = {};
  std::fill(std::begin(out), std::end(out), 0xEE);
  Drel_Md5String("abc", out, 4);
  EXPECT_EQ(HexText(out, 4), "90015098");
  EXPECT_EQ(out[4], 0xEE);
}

TEST(Crc32, CheckValueEmptyStringAndChunks) {
  EXPECT_EQ(Drel_Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Drel_Crc32("", 0), 0u);

  std::mt19937 random(802);
  const std::string data = RandomBytes(random, 4097);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const uint32_t whole = Drel_Crc32(bytes, data.size());
  EXPECT_EQ(whole, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(data.size()))));
  for (std::size_t split : {0u, 1u, 2048u, 4097u}) {
    uint32_t reg = Drel_Crc32Update(bytes, split, Drel_Crc32Begin());
    reg = Drel_Crc32Update(bytes + split, data.size() - split, reg);
    EXPECT_EQ(Drel_Crc32End(reg), whole) << split;
  }
}
