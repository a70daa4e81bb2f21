#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reputation/sdk/crypto/drel_base64.h"

namespace {

struct EncodeCase {
  std::string source;
  int outSize;
  int result;
  const char* text;  // expected text when the call succeeds
};

struct DecodeCase {
  const char* text;
  int capacity;
  int result;
  std::string bytes;  // expected when the call succeeds
};

int Encode(const std::string& source, char* out, int outSize) {
  return Drel_Base64Encode(reinterpret_cast<const unsigned char*>(source.data()), static_cast<int32_t>(source.size()), out,
                           outSize);
}

}  // namespace

TEST(Base64, EncodeEdges) {
  const EncodeCase cases[] = {
      {"abc", 5, 4, "YWJj"},
      {"abc", 4, 0, nullptr},  // no room for the terminator
      {"a", 5, 4, "YQ=="},
      {"ab", 5, 4, "YWI="},
      {"ab", 4, 0, nullptr},
      {"abcd", 8, 0, nullptr},  // needs 4 x 2 + 1
      {"abcd", 9, 8, "YWJjZA=="},
      {"", 1, 0, ""},
  };
  for (const auto& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(Encode(c.source, out, c.outSize), c.result) << c.source << "/" << c.outSize;
    if (c.text != nullptr) {
      EXPECT_STREQ(out, c.text) << c.source;
    }
  }
}

TEST(Base64, DecodeEdges) {
  const DecodeCase cases[] = {
      {"YWJj", 16, 1, "abc"},
      {"YQ", 16, 1, "a"},        // two symbols, no pad: one byte
      {"YWI", 16, 1, "ab"},      // three symbols: two bytes
      {"Y", 16, 0, ""},          // one symbol
      {"YWJj\n", 16, 0, ""},     // a trailing line break
      {"YWJj====", 16, 0, ""},   // a second group of pad characters
      {"YQ==", 16, 1, "a"},
      {"YQ=x!!!!", 16, 1, "a"},  // a pad as third character ends it, whatever follows
      {"YWI=YWJj", 16, 1, "ab"},
      {"YWJj", 2, 0, ""},        // three bytes do not fit in two
      {"YWJj", 3, 1, "abc"},
      {"", 16, 1, ""},
      {"=QQQ", 16, 0, ""},
      {"Y WJ", 16, 0, ""},
  };
  for (const auto& c : cases) {
    unsigned char out[16];
    int32_t count = -7;
    EXPECT_EQ(Drel_Base64Decode(c.text, out, c.capacity, &count), c.result) << c.text;
    if (c.result == 1) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(count)), c.bytes) << c.text;
    } else {
      EXPECT_EQ(count, -7) << "a failed decode leaves the count alone: " << c.text;
    }
  }
}

TEST(Base64, ValueOutsideTheAlphabetIs255) {
  EXPECT_EQ(Drel_Base64Value('='), 255);
  EXPECT_EQ(Drel_Base64Value('\0'), 255);
  EXPECT_EQ(Drel_Base64Value('-'), 255);
  EXPECT_EQ(Drel_Base64Value('A'), 0);
  EXPECT_EQ(Drel_Base64Value('/'), 63);
}

TEST(Base64, NullArgumentsFail) {
  unsigned char bytes[4] = {1, 2, 3, 4};
  char text[16];
  int32_t count = 0;
  EXPECT_EQ(Drel_Base64Encode(nullptr, 3, text, sizeof text), 0);
  EXPECT_EQ(Drel_Base64Encode(bytes, 3, nullptr, 16), 0);
  EXPECT_EQ(Drel_Base64Decode(nullptr, bytes, 4, &count), 0);
  EXPECT_EQ(Drel_Base64Decode("AAAA", nullptr, 4, &count), 0);
  EXPECT_EQ(Drel_Base64Decode("AAAA", bytes, 4, nullptr), 0);
}

TEST(Base64, RandomDataMatchesOpenSslAndRoundTrips) {
  std::mt19937 random(4648);
  for (int length = 1; length < 100; ++length) {
    std::vector<unsigned char> source(static_cast<std::size_t>(length));
    for (auto& b : source) b = static_cast<unsigned char>(random());
    std::vector<unsigned char> oracle(4 * ((source.size() + 2) / 3) + 1);
    EVP_EncodeBlock(oracle.data(), source.data(), length);
    std::vector<char> ours(oracle.size());
    ASSERT_EQ(Drel_Base64Encode(source.data(), length, ours.data(), static_cast<int32_t>(ours.size())),
              static_cast<int>(oracle.size() - 1));
    EXPECT_STREQ(ours.data(), reinterpret_cast<const char*>(oracle.data()));

    std::vector<unsigned char> back(source.size());
    int32_t count = 0;
    ASSERT_EQ(Drel_Base64Decode(ours.data(), back.data(), length, &count), 1);
    EXPECT_EQ(count, length);
    EXPECT_EQ(back, source);
  }
}
