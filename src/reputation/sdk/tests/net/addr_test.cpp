/*
 * Tests how addresses turn into text and back. The IPv4 and IPv6 parsers and formatters, the
 * strict dotted-quad check and the `Drel_Addr` record's byte layout and validity are each driven
 * from tables of cases. The helpers reduce every parse-and-format call to one string, so one
 * expectation covers both the result and a refusal. The record tests write raw bytes first, so any
 * byte the conversions leave alone shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/tests/hex_text.h"

namespace {

// Parses and then formats again, so each case is compared with its canonical dotted quad, or with
// "refused" when the parser returns 0.
std::string V4Text(const char* text) {
  uint32_t address = 0;
  if (Drel_IPv4StringToBinary(text, &address) == 0) return "refused";
  char out[16];
  Drel_IPv4ToString(address, out, sizeof out);
  return out;
}

std::string V6Bytes(const char* text) {
  unsigned char bytes[16];
  // Filling with 0xAA first lets a failing parse that wrote any byte be told apart from one that
  // left the output alone.
  std::memset(bytes, 0xAA, sizeof bytes);
  if (Drel_IPStringToBinary(DREL_AF_INET6, text, bytes) == 0) {
    for (unsigned char b : bytes)
      if (b != 0xAA) return "output written on failure";
    return "refused";
  }
  return sdktest::HexText(bytes, sizeof bytes);
}

std::string V6Text(const char* text) {
  unsigned char bytes[16];
  if (Drel_IPStringToBinary(DREL_AF_INET6, text, bytes) == 0) return "refused";
  char out[64];
  if (Drel_IPToString(DREL_AF_INET6, bytes, out, sizeof out) == 0) return "not formatted";
  return out;
}

}  // namespace

TEST(AddressText, IPv4ParserFollowsInetAton) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"10.1", "10.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"010.0.0.1", "8.0.0.1"},
      {"09", "0.0.0.9"},  // 9 is weighted by 8 in an octal part
      {"0X1F.0.0.1", "31.0.0.1"},
      {"3232235777", "192.168.1.1"},
      {"1.2.65535", "1.2.255.255"},
      {"1.16777215", "1.255.255.255"},
      {"1.2.3.4 trailing words", "1.2.3.4"},
      {"1.2.3.4\t", "1.2.3.4"},
      {"1.2.3.256", "refused"},
      {"1.2.65536", "refused"},
      {"1.16777216", "refused"},
      {"1.2.3.4.5", "refused"},
      {"1..2", "refused"},
      {"1.2.", "refused"},
      {".1", "refused"},
      {"1.2.3.4x", "refused"},
      {"", "refused"},
      {"abc", "refused"},
  };
  // Streaming the input names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(V4Text(c.text), c.result) << '"' << c.text << '"';
}

// Unlike the parser, only four decimal parts of at most three digits each, with nothing after
// them, are accepted. "1.2.3.0004" and a trailing space are refused.
TEST(AddressText, DottedQuadIsStrict) {
  struct Case {
    const char* text;
    int result;
  };
  const Case cases[] = {{"192.168.0.1", 1}, {"0.0.0.0", 1}, {"255.255.255.255", 1}, {"10.1", 0},
                        {"1.2.3.0004", 0},  {"1.2.3.4 ", 0}, {"1.2.3.256", 0},      {"1..3.4", 0},
                        {"", 0},            {"1.2.3.4.5", 0}};
  for (const auto& c : cases) EXPECT_EQ(Drel_IsDottedQuad(c.text), c.result) << '"' << c.text << '"';
  EXPECT_EQ(Drel_IsDottedQuad(nullptr), 0);
}

// "::" stands for one or more zero groups, so "::1:2:3:4:5:6:7" fills only the first group with
// zeros. 300 taken modulo 256 is 44, written 0x2c.
TEST(AddressText, IPv6Parser) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"2001:db8::1", "20010db8000000000000000000000001"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"FFFF::", "ffff0000000000000000000000000000"},
      {"::1", "00000000000000000000000000000001"},
      {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201"},
      {"::300.1.2.3", "000000000000000000000000" "2c010203"},  // dotted parts are taken modulo 256
      {"::1:2:3:4:5:6:7", "00000001000200030004000500060007"},
      {"1::2::3", "refused"},
      {":1", "refused"},
      {"1:", "refused"},
      {"1:2:3:4:5:6:7:8:9", "refused"},
      {"1:2:3:4:5:6:7", "refused"},
      {"::", "refused"},  // yields no byte
      {":", "refused"},
      {"12345::", "refused"},
      {"1:::2", "refused"},
      {"::1.2.3", "refused"},
      {"::1.2.3.4:5", "refused"},
      {"::g", "refused"},
      {"1:2:3:4:5:6:7:8::", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(V6Bytes(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(AddressText, IPv6Formatter) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  const Case cases[] = {
      {"2001:db8::1", "2001:DB8:0:0:0:0:0:1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::1", "0.0.0.1"},
      {"::ff:1.2.3.4", "1.2.3.4"},    // bytes 10 and 11 are each 0 or 0xFF
      {"::ff00:1.2.3.4", "1.2.3.4"},
      {"::1:ffff:1.2.3.4", "0:0:0:0:1:FFFF:102:304"},
      {"::fff:1.2.3.4", "0:0:0:0:0:FFF:102:304"},
      {"fe80::abcd:1", "FE80:0:0:0:0:0:ABCD:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(V6Text(c.text), c.formatted) << '"' << c.text << '"';

  unsigned char bytes[16];
  ASSERT_EQ(Drel_IPStringToBinary(DREL_AF_INET6, "1:2:3:4:5:6:7:8", bytes), 1);
  char out[32];
  std::strcpy(out, "untouched");
  // A refusal must leave the output buffer as it was; the next assertion checks this.
  EXPECT_EQ(Drel_IPToString(DREL_AF_INET6, bytes, out, 15), 0) << "15 characters need 16 bytes";
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(Drel_IPToString(DREL_AF_INET6, bytes, out, 16), 1);
  EXPECT_STREQ(out, "1:2:3:4:5:6:7:8");

  const uint32_t v4 = 0x0100007F;  // 127.0.0.1 in network order on a little-endian host
  EXPECT_EQ(Drel_IPToString(DREL_AF_INET, &v4, out, 6), 1) << "IPv4 text is cut, not refused";
  EXPECT_STREQ(out, "127.0");
}

TEST(AddressRecord, FromAndToText) {
  Drel_Addr record;
  // Filling the record with 0x55 makes any byte the conversion leaves unset fail the byte checks
  // below.
  std::memset(&record, 0x55, sizeof record);
  ASSERT_EQ(Drel_AddrFromString(DREL_AF_INET, "192.168.1.20", &record), 1);
  EXPECT_EQ(record.family, 2);
  EXPECT_EQ(record.port, 0);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&record);
  // For IPv4, the four address bytes sit at offsets 4 to 7 in text order, and every byte from 8 on
  // must be zero.
  EXPECT_EQ(raw[4], 192);
  EXPECT_EQ(raw[7], 20);
  for (std::size_t i = 8; i < sizeof record; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
  char text[64];
  ASSERT_EQ(Drel_AddrToString(&record, text, sizeof text), 1);
  EXPECT_STREQ(text, "192.168.1.20");
  int32_t length = -1;
  EXPECT_EQ(Drel_AddrLength(&record, &length), 1);
  EXPECT_EQ(length, 16);

  // For IPv6, the sixteen address bytes sit at offsets 8 to 23, family 23 goes with length 28, and
  // family 2 goes with 16.
  ASSERT_EQ(Drel_AddrFromString(DREL_AF_INET6, "2001:db8::7", &record), 1);
  EXPECT_EQ(record.family, 23);
  EXPECT_EQ(raw[8], 0x20);
  EXPECT_EQ(raw[23], 0x07);
  EXPECT_EQ(Drel_AddrLength(&record, &length), 1);
  EXPECT_EQ(length, 28);
  ASSERT_EQ(Drel_AddrToString(&record, text, sizeof text), 1);
  EXPECT_STREQ(text, "2001:DB8:0:0:0:0:0:7");

  // Families are the DREL_AF_* numbers. Short IPv4 text such as "1.2.3" is still accepted as IPv4,
  // but IPv4 text is refused for IPv6.
  EXPECT_EQ(Drel_AddrFromString(10, "1.2.3.4", &record), 0) << "the host's family number is not a record family";
  EXPECT_EQ(Drel_AddrFromString(DREL_AF_INET, "1.2.3", &record), 1);
  EXPECT_EQ(Drel_AddrFromString(DREL_AF_INET6, "1.2.3.4", &record), 0);
}

TEST(AddressRecord, Validity) {
  Drel_Addr record;
  // A cleared record is invalid and reports length 0.
  ASSERT_EQ(Drel_AddrClear(&record), 1);
  int32_t length = -1;
  EXPECT_EQ(Drel_AddrIsValid(&record, 0), 0);
  EXPECT_EQ(Drel_AddrLength(&record, &length), 0);
  EXPECT_EQ(length, 0);
  ASSERT_EQ(Drel_AddrFromString(DREL_AF_INET, "1.2.3.4", &record), 1);
  EXPECT_EQ(Drel_AddrIsValid(&record, 0), 1);
  // A second argument of 1 also requires a non-zero port.
  EXPECT_EQ(Drel_AddrIsValid(&record, 1), 0) << "no port";
  record.port = 0x5000;
  EXPECT_EQ(Drel_AddrIsValid(&record, 1), 1);
  EXPECT_EQ(Drel_AddrIsValid(nullptr, 0), 0);
  EXPECT_EQ(Drel_AddrClear(nullptr), 0);
  char text[8];
  EXPECT_EQ(Drel_AddrToString(nullptr, text, sizeof text), 0);
}

// The general recogniser accepts the short IPv4 form "10.1" too.
TEST(AddressText, Recognisers) {
  EXPECT_EQ(Drel_IsIPString("10.1"), 1);
  EXPECT_EQ(Drel_IsIPString("fe80::1"), 1);
  EXPECT_EQ(Drel_IsIPString("example.com"), 0);
  EXPECT_EQ(Drel_IsIPString(nullptr), 0);
  EXPECT_EQ(Drel_IsIPv4String("::1"), 0);
  EXPECT_EQ(Drel_IsIPv6String("1.2.3.4"), 0);

  unsigned char mapped[16];
  const unsigned char v4[4] = {192, 0, 2, 1};
  uint32_t address;
  // Copying the bytes keeps them in the order written. The mapped form is ten zero bytes, then FF
  // FF, then those four bytes.
  std::memcpy(&address, v4, 4);
  ASSERT_EQ(Drel_IPv4ToMapped(mapped, address), 1);
  const unsigned char expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
  EXPECT_EQ(std::memcmp(mapped, expected, 16), 0);
}
