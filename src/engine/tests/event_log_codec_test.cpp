// The event logs' cipher: AES behind the reference block-cipher calls, checked against the
// published vectors, its error results, and the page codec built on it.
#include "engine/eventlog/aes_api.h"
#include "engine/eventlog/event_log_key.h"
#include "engine/eventlog/page_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine_test {
namespace {

// Reads two hex digits at a time with std::stoi in base 16; an odd trailing digit is dropped.
std::vector<BYTE> Hex(const std::string& text) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct Vector {
  const char* name;
  // MODE_ECB or MODE_CBC, passed straight to cipherInit.
  BYTE mode;
  // 64 hex digits, passed unparsed to makeKey as 256 bits of key material.
  const char* key;
  const char* iv;  // null: zero
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix C.3 (AES-256, one block) and SP 800-38A F.2.5 (CBC-AES256, four blocks).
const Vector kVectors[] = {
    {"FIPS-197 C.3", MODE_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.2.5", MODE_CBC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090A0B0C0D0E0F",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(EventLogCipher, EncryptsAndDecryptsThePublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const std::vector<BYTE> plain = Hex(v.plain);
    const std::vector<BYTE> expected = Hex(v.cipher);
    // The reference calls take lengths in bits: one 16-byte block gives 128, the four-block vector
    // 512, and each call returns the bits it handled.
    const int bits = static_cast<int>(plain.size() * 8);
    keyInstance encryptKey;
    // Separate key instances per direction; the error test shows that a decryption key is refused
    // for encryption.
    keyInstance decryptKey;
    cipherInstance cipher;
    ASSERT_EQ(makeKey(&encryptKey, DIR_ENCRYPT, 256, v.key), TRUE);
    ASSERT_EQ(makeKey(&decryptKey, DIR_DECRYPT, 256, v.key), TRUE);
    ASSERT_EQ(cipherInit(&cipher, v.mode, v.iv), TRUE);
    std::vector<BYTE> out(plain.size());
    ASSERT_EQ(blockEncrypt(&cipher, &encryptKey, plain.data(), bits, out.data()), bits);
    EXPECT_EQ(out, expected);
    // A second call starts again from the instance's vector: the same result.
    ASSERT_EQ(blockEncrypt(&cipher, &encryptKey, plain.data(), bits, out.data()), bits);
    EXPECT_EQ(out, expected);
    // The same cipher instance decrypts the expected ciphertext back to the plain text.
    ASSERT_EQ(blockDecrypt(&cipher, &decryptKey, expected.data(), bits, out.data()), bits);
    EXPECT_EQ(out, plain);
  }
}

TEST(EventLogCipher, TheReferenceCallsAnswerTheirErrorResults) {
  keyInstance key;
  cipherInstance cipher;
  const std::string good(64, 'a');
  // Each call below breaks one argument: a null instance, direction 2, a length of 100 bits, a key
  // whose last digit is not hex, mode 4, and an IV that is not hex.
  EXPECT_EQ(makeKey(nullptr, DIR_ENCRYPT, 256, good.c_str()), BAD_KEY_INSTANCE);
  EXPECT_EQ(makeKey(&key, 2, 256, good.c_str()), BAD_KEY_DIR);
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 100, good.c_str()), BAD_KEY_MAT);
  EXPECT_EQ(makeKey(&key, DIR_ENCRYPT, 256, (std::string(63, 'a') + "g").c_str()), BAD_KEY_MAT);
  EXPECT_EQ(cipherInit(&cipher, 4, nullptr), BAD_CIPHER_MODE);
  EXPECT_EQ(cipherInit(&cipher, MODE_CBC, "zz0102030405060708090a0b0c0d0e0f"), BAD_CIPHER_INSTANCE);
  BYTE block[16] = {};
  // A valid CBC instance with a zero vector, so the refusals that follow come from the key alone.
  ASSERT_EQ(cipherInit(&cipher, MODE_CBC, nullptr), TRUE);
  EXPECT_EQ(blockEncrypt(&cipher, &key, block, 128, block), BAD_CIPHER_STATE) << "no key made yet";
  ASSERT_EQ(makeKey(&key, DIR_DECRYPT, 256, good.c_str()), TRUE);
  EXPECT_EQ(blockEncrypt(&cipher, &key, block, 128, block), BAD_CIPHER_STATE) << "a decryption key";
  // Zero bits is accepted and handles nothing.
  EXPECT_EQ(blockDecrypt(&cipher, &key, block, 0, block), 0);
  EXPECT_EQ(blockDecrypt(&cipher, &key, block, 127, block), 0) << "whole blocks only";
}

TEST(EventLogCipher, EqualPagesGiveEqualCiphertextAndEachPageRoundTrips) {
  // The built-in key must make a valid codec for the databases' files.
  CPageCodec codec(kDefaultEventLogKey);
  ASSERT_TRUE(codec.Valid());
  std::vector<BYTE> page(kEventLogPageSize);
  // Byte i holds i * 7 mod 256, so byte 37 holds 259 - 256 = 3 and no two adjacent blocks are
  // equal.
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7);
  std::vector<BYTE> first(kEventLogPageSize);
  std::vector<BYTE> second(kEventLogPageSize);
  ASSERT_TRUE(codec.EncryptPage(page.data(), first.data()));
  ASSERT_TRUE(codec.EncryptPage(page.data(), second.data()));
  // No per-call random vector: the same page under the same key gives the same bytes.
  EXPECT_EQ(first, second);
  EXPECT_NE(first, page);
  // Chained through the page: the last block differs from the first one's cipher of equal text.
  std::vector<BYTE> zeros(kEventLogPageSize, 0);
  ASSERT_TRUE(codec.EncryptPage(zeros.data(), second.data()));
  // Under ECB an all-zero page would give equal first and last blocks; unequal blocks show that
  // each block depends on the blocks before it.
  EXPECT_NE(std::vector<BYTE>(second.begin(), second.begin() + 16), std::vector<BYTE>(second.end() - 16, second.end()));
  std::vector<BYTE> back(kEventLogPageSize);
  ASSERT_TRUE(codec.DecryptPage(first.data(), back.data()));
  EXPECT_EQ(back, page);
  // In place as well.
  ASSERT_TRUE(codec.DecryptPage(first.data(), first.data()));
  EXPECT_EQ(first, page);
  // Another key gives another ciphertext.
  CPageCodec other(std::string(64, '0'));
  ASSERT_TRUE(other.EncryptPage(page.data(), second.data()));
  ASSERT_TRUE(codec.EncryptPage(page.data(), first.data()));
  EXPECT_NE(first, second);
}

TEST(EventLogCipher, AKeyThatIsNotSixtyFourHexDigitsMakesNoCodec) {
  // Lengths 0, 62 and 66, and 64 characters ending in 'x': each one is refused.
  for (const std::string& key : {std::string(), std::string(62, 'a'), std::string(63, 'a') + "x", std::string(66, 'a')}) {
    SCOPED_TRACE(key);
    CPageCodec codec(key);
    EXPECT_FALSE(codec.Valid());
    BYTE page[kEventLogPageSize] = {};
    // An invalid codec still answers an encryption request, with false.
    EXPECT_FALSE(codec.EncryptPage(page, page));
  }
}

}  // namespace
}  // namespace engine_test
