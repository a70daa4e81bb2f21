#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "reputation/sdk/crypto/drel_asn1.h"
#include "reputation/sdk/crypto/drel_asn1_oid_table.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

using sdktest::Bytes;

enum class Decoded { kNothing, kBoolean, kInteger, kOid };

struct ElementCase {
  const char* what;
  Bytes input;
  int64_t occupied;  // 0: the read fails
  int error;
  uint64_t tag;
  uint64_t length;
  Decoded decoded;
  int64_t number;     // boolean or integer
  const char* oid;    // dotted text
  const char* name;   // null: no name looked up
  uint32_t notDecoded;
};

// Content of an object identifier whose dotted text has `length` characters: 1.2.<arcs>.
Bytes OidOfTextLength(std::size_t length) {
  Bytes content{0x2A};  // 1.2
  std::size_t text = 3;
  while (text + 2 <= length) {  // ".5" each
    content.push_back(5);
    text += 2;
  }
  if (text < length) {  // one more character: make the last arc two digits
    content.back() = 15;
    ++text;
  }
  return content;
}

Bytes Tlv(unsigned char tag, const Bytes& content) {
  Bytes out(content.size() + 2);
  out[0] = tag;
  out[1] = static_cast<unsigned char>(content.size());
  std::copy(content.begin(), content.end(), out.begin() + 2);
  return out;
}

}  // namespace

TEST(Asn1Elements, ReadingAndDecodingCases) {
  const Bytes nineByteInteger{0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  const ElementCase cases[] = {
      {"INTEGER -1", {0x02, 0x01, 0xFF}, 3, 0, 2, 1, Decoded::kInteger, -1, nullptr, nullptr, 0},
      {"INTEGER 128", {0x02, 0x02, 0x00, 0x80}, 4, 0, 2, 2, Decoded::kInteger, 128, nullptr, nullptr, 0},
      {"INTEGER -129", {0x02, 0x02, 0xFF, 0x7F}, 4, 0, 2, 2, Decoded::kInteger, -129, nullptr, nullptr, 0},
      {"INTEGER empty", {0x02, 0x00}, 2, 0, 2, 0, Decoded::kInteger, 0, nullptr, nullptr, 0},
      {"INTEGER of 8 bytes", {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}, 10, 0, 2, 8, Decoded::kInteger, INT64_MIN, nullptr,
       nullptr, 0},
      {"INTEGER of 9 bytes", nineByteInteger, 11, 0, 2, 9, Decoded::kInteger, -1, nullptr, nullptr, 1},
      {"BOOLEAN 01", {0x01, 0x01, 0x01}, 0, 3, 1, 1, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"BOOLEAN FF", {0x01, 0x01, 0xFF}, 3, 0, 1, 1, Decoded::kBoolean, 1, nullptr, nullptr, 0},
      {"BOOLEAN 00", {0x01, 0x01, 0x00}, 3, 0, 1, 1, Decoded::kBoolean, 0, nullptr, nullptr, 0},
      {"BOOLEAN of two bytes", {0x01, 0x02, 0xFF, 0xFF}, 0, 3, 1, 2, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"NULL", {0x05, 0x00}, 2, 0, 5, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"NULL with content", {0x05, 0x01, 0x00}, 0, 3, 5, 1, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"high tag number", {0x1F, 0x81, 0x00, 0x00}, 4, 0, 128, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"high tag number cut off", {0x1F, 0x81}, 0, 4, 0, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"context tag, constructed", {0xA0, 0x03, 0x02, 0x01, 0x05}, 5, 0, 0, 3, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"no length octet", {0x04}, 0, 4, 0, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"long form", {0x04, 0x82, 0x00, 0x03, 'a', 'b', 'c', 'd'}, 7, 0, 4, 3, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"length octet 0x89", {0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 6, 0, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"0x84 with three length bytes", {0x04, 0x84, 0x00, 0x00, 0x01}, 0, 4, 0, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"value beyond the input", {0x04, 0x05, 'a'}, 0, 4, 0, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"huge long-form length", {0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 0, 4, 0, 0,
       Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"indefinite length", {0x30, 0x80, 0x04, 0x01, 0x41, 0x00, 0x00, 0x99}, 7, 0, 16, 3, Decoded::kNothing, 0, nullptr,
       nullptr, 0},
      {"indefinite length without end", {0x30, 0x80, 0x04, 0x01, 0x41, 0x00}, 0, 5, 0, 0, Decoded::kNothing, 0, nullptr,
       nullptr, 0},
      {"OID of RSA", {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 11, 0, 6, 9, Decoded::kOid, 0,
       "1.2.840.113549.1.1.1", "RSA", 0},
      {"OID of key usage", {0x06, 0x03, 0x55, 0x1D, 0x0F}, 5, 0, 6, 3, Decoded::kOid, 0, "2.5.29.15", "KEY_USAGE", 0},
      {"OID of AES-128-CBC", {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02}, 11, 0, 6, 9, Decoded::kOid,
       0, "2.16.840.1.101.3.4.1.2", "NIST_AES128_CBC", 0},
      {"OID with first value 100", {0x06, 0x01, 0x64}, 3, 0, 6, 1, Decoded::kOid, 0, "2.20", "UNKNOWN", 0},
      {"OID cut off", {0x06, 0x02, 0x2A, 0x86}, 0, 3, 6, 2, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"OID empty", {0x06, 0x00}, 0, 3, 6, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
      {"OID text of 63 characters", Tlv(0x06, OidOfTextLength(63)), 2 + static_cast<int64_t>(OidOfTextLength(63).size()),
       0, 6, OidOfTextLength(63).size(), Decoded::kOid, 0, nullptr, "UNKNOWN", 0},
      {"OID text of 64 characters", Tlv(0x06, OidOfTextLength(64)), 2 + static_cast<int64_t>(OidOfTextLength(64).size()),
       0, 6, OidOfTextLength(64).size(), Decoded::kNothing, 0, nullptr, nullptr, 1},
      {"no input", {}, 0, 1, 0, 0, Decoded::kNothing, 0, nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Drel_Asn1Element element{};
    int error = -1;
    const int64_t occupied =
        Drel_Asn1GetElement(c.input.empty() ? reinterpret_cast<const unsigned char*>("") : c.input.data(),
                            static_cast<int64_t>(c.input.size()), &element, &error);
    EXPECT_EQ(occupied, c.occupied);
    EXPECT_EQ(error, c.error);
    if (c.error != 0 && c.error != 3) continue;  // nothing more is promised
    EXPECT_EQ(element.tag, c.tag);
    EXPECT_EQ(element.length, c.length);
    if (c.error != 0) continue;
    EXPECT_EQ(element.not_decoded, c.notDecoded);
    switch (c.decoded) {
      case Decoded::kBoolean:
        EXPECT_EQ(element.decoded.boolean, c.number);
        break;
      case Decoded::kInteger:
        EXPECT_EQ(element.decoded.integer, c.number);
        break;
      case Decoded::kOid:
        if (c.oid != nullptr) {
          EXPECT_STREQ(element.decoded.oid, c.oid);
        }
        break;
      case Decoded::kNothing:
        break;
    }
    if (c.name != nullptr)
      EXPECT_STREQ(element.oid_name, c.name);
    else
      EXPECT_EQ(element.oid_name, nullptr);
  }
}

TEST(Asn1Elements, OidTextIsCountedWhereItDoesNotFit) {
  const unsigned char rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  char text[8];
  int error = -1;
  EXPECT_EQ(Drel_Asn1OidToText(rsa, sizeof rsa, text, sizeof text, &error), 20);
  EXPECT_STREQ(text, "1.2.840");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Drel_Asn1OidToText(rsa, sizeof rsa, nullptr, 0, &error), 20);

  const unsigned char big[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};  // 2^63 in the first value
  char wide[64];
  EXPECT_EQ(Drel_Asn1OidToText(big, sizeof big, wide, sizeof wide, &error), 21);
  EXPECT_STREQ(wide, "2.9223372036854775728");

  EXPECT_EQ(Drel_Asn1OidToText(nullptr, 3, text, sizeof text, &error), 0);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(Drel_Asn1OidToText(rsa, -1, text, sizeof text, &error), 0);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(Drel_Asn1OidToText(rsa, 2, text, sizeof text, &error), 0);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(Drel_Asn1OidToText(rsa, 0, text, sizeof text, nullptr), 0);

  EXPECT_EQ(Drel_Asn1DecodeValue(nullptr, &error), 0);
  EXPECT_EQ(error, 2);
  Drel_Asn1Element element{};
  EXPECT_EQ(Drel_Asn1GetElement(nullptr, 3, &element, &error), 0);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(Drel_Asn1GetElement(rsa, 3, nullptr, &error), 0);
  EXPECT_EQ(error, 2);
}

TEST(Asn1Elements, ErrorTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{0, "No error"},
               {1, "End of input"},
               {2, "Invalid Argument"},
               {3, "Error parsing object value"},
               {4, "Premature end of input"},
               {5, "EOC bytes not found for indefinite form"},
               {6, "Long form length won't fit in long long"},
               {7, "UNKNOWN ERROR"},
               {-1, "UNKNOWN ERROR"}};
  for (const auto& c : cases) EXPECT_STREQ(Drel_Asn1ErrorText(c.code), c.text) << c.code;
}

// Every row of the name table, encoded by OpenSSL from its dotted text, reads back as that
// text with the row's name.
TEST(Asn1Elements, EveryNamedOidReadsBackFromItsDerEncoding) {
  const auto table = drel::OidNameTable();
  EXPECT_EQ(table.size(), 196u);
  std::set<std::string> names;
  for (const auto& row : table) {
    SCOPED_TRACE(row.dotted);
    names.insert(row.name);
    ASN1_OBJECT* object = OBJ_txt2obj(row.dotted, 1);
    ASSERT_NE(object, nullptr);
    unsigned char* der = nullptr;
    const int derLength = i2d_ASN1_OBJECT(object, &der);
    char canonical[128];
    OBJ_obj2txt(canonical, sizeof canonical, object, 1);
    ASN1_OBJECT_free(object);
    ASSERT_GT(derLength, 0);
    EXPECT_STREQ(canonical, row.dotted) << "the table holds canonical dotted texts";

    Drel_Asn1Element element{};
    int error = -1;
    EXPECT_EQ(Drel_Asn1GetElement(der, derLength, &element, &error), derLength);
    OPENSSL_free(der);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(element.tag, 6u);
    EXPECT_STREQ(element.decoded.oid, row.dotted);
    EXPECT_STREQ(element.oid_name, row.name);
    EXPECT_STREQ(Drel_Asn1OidName(row.dotted), row.name);
  }
  EXPECT_EQ(names.size(), 195u) << "two rows share one name";
  EXPECT_STREQ(Drel_Asn1OidName("1.2.840.113549.1.1"), "UNKNOWN") << "only whole texts match";
  EXPECT_STREQ(Drel_Asn1OidName(nullptr), "UNKNOWN");
}
