#include <gtest/gtest.h>

#include <string>

#include "reputation/sdk/crypto/drel_pem.h"

namespace {

std::string Letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "ABCDEFGHIJ"[i % 10];
  return text;
}

}  // namespace

TEST(PemArmour, ToDerCases) {
  const struct {
    const char* what;
    std::string text;
    std::size_t capacity;
    bool ok;
    std::string bytes;
    std::string label;
  } cases[] = {
      {"bare base64", "QUJD", 16, true, "ABC", ""},
      {"bare base64 with line breaks", "QU\r\nJD\n", 16, true, "ABC", ""},
      {"armoured", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n", 16, true, "ABC", "CERTIFICATE"},
      {"text before the armour", "subject=x\n-----BEGIN RSA PRIVATE KEY-----\nQUJDRA==\n-----END RSA PRIVATE KEY-----", 16,
       true, "ABCD", "RSA PRIVATE KEY"},
      {"no END line", "-----BEGIN X-----\nQUJD", 16, true, "ABC", "X"},
      {"body ends at a NUL", std::string("-----BEGIN X-----\nQUJD\0garbage", 31), 16, true, "ABC", "X"},
      {"END label differs", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATES-----\n", 16, false, "", ""},
      {"END label shorter", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERT-----\n", 16, false, "", ""},
      {"END line broken", "-----BEGIN X-----\nQUJD\n-----END X---", 16, false, "", ""},
      {"BEGIN line never closed", "-----BEGIN CERTIFICATE\nQUJD\n", 16, false, "", ""},
      {"byte with the top bit set", "QU\xC3\x84JD", 16, false, "", ""},
      {"not base64 where a group begins", "QUJD*UJD", 16, false, "", ""},
      {"too little room", "QUJD", 2, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char out[16] = {};
    std::size_t size = c.capacity;
    char label[32] = "unchanged";
    const int ok = Drel_PemToDer(c.text.data(), c.text.size(), out, &size, label, sizeof label);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    if (!c.ok) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.bytes);
    EXPECT_EQ(std::string(label), c.label);
  }
}

TEST(PemArmour, ToDerCutsTheLabelToItsBuffer) {
  const std::string text = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";
  unsigned char out[8];
  std::size_t size = sizeof out;
  char label[5];
  ASSERT_EQ(Drel_PemToDer(text.data(), text.size(), out, &size, label, sizeof label), 1);
  EXPECT_STREQ(label, "CERT");
  size = sizeof out;
  EXPECT_EQ(Drel_PemToDer(text.data(), text.size(), out, &size, nullptr, 0), 1);
  EXPECT_EQ(Drel_PemToDer(nullptr, 4, out, &size, nullptr, 0), 0);
  EXPECT_EQ(Drel_PemToDer(text.data(), text.size(), out, nullptr, nullptr, 0), 0);
}

TEST(PemArmour, NormalizeCases) {
  const std::string l64 = Letters(64);
  const std::string l36 = Letters(100).substr(64);
  const struct {
    const char* what;
    std::string text;
    const char* label;
    bool ok;
    std::string pem;
  } cases[] = {
      {"100 letters wrapped at 64", Letters(100), "CERTIFICATE", true,
       "-----BEGIN CERTIFICATE-----\n" + l64 + "\n" + l36 + "\n-----END CERTIFICATE-----\n"},
      {"128 letters: no empty line", Letters(128), "X", true,
       "-----BEGIN X-----\n" + l64 + "\n" + Letters(128).substr(64) + "\n-----END X-----\n"},
      {"padding kept", "QQ==", "X", true, "-----BEGIN X-----\nQQ==\n-----END X-----\n"},
      {"white space after the padding", "QQ== \r\n", "X", true, "-----BEGIN X-----\nQQ==\n-----END X-----\n"},
      {"armoured, text before it dropped", "subject=a-b\n-----BEGIN CERTIFICATE-----\r\n" + Letters(40) + "\r\n" +
                                               Letters(60) + "\r\n-----END CERTIFICATE-----\r\n",
       "CERTIFICATE", true, "-----BEGIN CERTIFICATE-----\n" + l64 + "\n" + l36 + "\n-----END CERTIFICATE-----\n"},
      {"armoured without a given label", "-----BEGIN RSA PRIVATE KEY-----\n" + Letters(8) + "\n-----END RSA PRIVATE KEY-----",
       nullptr, true, "-----BEGIN RSA PRIVATE KEY-----\n" + Letters(8) + "\n-----END RSA PRIVATE KEY-----\n"},
      {"armoured lines of 76", "-----BEGIN CERTIFICATE-----\n" + Letters(76) + "\n" + Letters(24) + "\n-----END CERTIFICATE-----\n",
       "CERTIFICATE", true,
       "-----BEGIN CERTIFICATE-----\n" + Letters(64) + "\n" + Letters(76).substr(64) + Letters(24) +
           "\n-----END CERTIFICATE-----\n"},
      {"label other than asked", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n", "RSA PRIVATE KEY", false,
       ""},
      {"label longer than asked", "-----BEGIN CERTIFICATE REQUEST-----\nQUJD\n-----END CERTIFICATE REQUEST-----\n",
       "CERTIFICATE", false, ""},
      {"END label differs", "-----BEGIN X-----\nQUJD\n-----END Y-----\n", "X", false, ""},
      {"bare base64 needs a label", "QUJD", nullptr, false, ""},
      {"equals sign followed by a letter", "QQ=A", "X", false, ""},
      {"three equals signs", "Q===", "X", false, ""},
      {"letter outside the alphabet", "QU_D", "X", false, ""},
      {"byte with the top bit set", "QU\xFFJD", "X", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char out[512];
    std::size_t size = sizeof out;
    const int ok = Drel_PemNormalize(c.text.data(), c.text.size(), out, &size, c.label);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    if (!c.ok) continue;
    EXPECT_EQ(std::string(out, size), c.pem);
    EXPECT_EQ(out[size], '\0');
  }
}

TEST(PemArmour, NormalizeNeedsRoomForTheTerminator) {
  const std::string expected = "-----BEGIN X-----\nQUJD\n-----END X-----\n";
  char out[64];
  std::size_t size = expected.size();
  EXPECT_EQ(Drel_PemNormalize("QUJD", 4, out, &size, "X"), 0);
  size = expected.size() + 1;
  ASSERT_EQ(Drel_PemNormalize("QUJD", 4, out, &size, "X"), 1);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::string(out), expected);
}
