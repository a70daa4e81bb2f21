/*
 * Checks the writers of message-level fields against bytes read back independently. It covers
 * domain and mail-address hashes, hash-and-byte values, counted lists, body fingerprints, the
 * Subject hash, the domain-label helpers and the registrable-suffix table. Each packet test makes
 * a packet with lengths through NewPacket(true), calls one writer, parses the whole output with
 * ListFields and compares tags and hex values with MD5 prefixes computed here. Expected hashes
 * never come from the code under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/crypto/winnow.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/sq_registrable_suffixes.h"
#include "reputation/sdk/tests/packet/field_list.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"

namespace {

using sdktest::ListFields;
using sdktest::Md5Prefix;
using sdktest::NewPacket;
using sdktest::TagsOf;
using sdktest::ValueOf;
using sdktest::WholeBytes;

// Parses without groups, so every header is read as a bare field; the writers tested here are all
// called outside a group.
std::vector<sdktest::ListedField> FieldsOf(RPL_Packet* packet) { return ListFields(WholeBytes(packet)); }

std::string BodyText(std::size_t n, unsigned seed = 3) { return sdktest::Alphanumeric(n, seed); }

std::string Hash8(const std::string& text) { return Md5Prefix(text); }

// registrable is the text whose hash field 19 must carry; field 9 always carries the hash of the
// whole domain.
struct DomainCase {
  const char* domain;
  const char* registrable;
};

void PrintTo(const DomainCase& c, std::ostream* out) { *out << c.domain; }

class DomainFields : public ::testing::TestWithParam<DomainCase> {};

// Field 19 must come before field 9, and no other field may be written.
TEST_P(DomainFields, HashTheRegistrableDomainThenTheWholeName) {
  const DomainCase& c = GetParam();
  rpl::OwnedPacket packet = NewPacket(true);
  ASSERT_EQ(RPL_PacketAddDomainFields(packet.get(), c.domain, static_cast<std::uint32_t>(std::strlen(c.domain))), 1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{19, 9}));
  EXPECT_EQ(ValueOf(fields, 19), Hash8(c.registrable));
  EXPECT_EQ(ValueOf(fields, 9), Hash8(c.domain));
}

// Traces: "mail.example.co.uk" finds "co.uk" in the suffix table and keeps three labels;
// "mail.example.com" keeps the last two; one-label names hash to themselves. The table lookup is
// case-sensitive against lower-case rows, so in "MAIL.EXAMPLE.CO.UK" the suffix "CO.UK" is not
// found and only the last two labels are kept.
INSTANTIATE_TEST_SUITE_P(Names, DomainFields,
                         ::testing::Values(DomainCase{"mail.example.co.uk", "example.co.uk"},
                                           DomainCase{"mail.example.com", "example.com"},
                                           DomainCase{"localhost", "localhost"}, DomainCase{"ab", "ab"},
                                           DomainCase{"MAIL.EXAMPLE.CO.UK", "CO.UK"},
                                           DomainCase{"relay.shop.uk.com", "shop.uk.com"},
                                           DomainCase{"www.city.tokyo.jp", "city.tokyo.jp"}));

// The part after '@' is handled as a domain, keeping its case ("Example.co.uk" still matches
// "co.uk" because that suffix is lower-case). Field 10 hashes the whole address, local part
// included.
TEST(MailAddressFields, DomainFieldsThenTheWholeAddress) {
  const std::string address = "Sender@Mail.Example.co.uk";
  rpl::OwnedPacket packet = NewPacket(true);
  ASSERT_EQ(RPL_PacketAddMailAddressFields(packet.get(), address.c_str(), static_cast<std::uint32_t>(address.size())),
            1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{19, 9, 10}));
  EXPECT_EQ(ValueOf(fields, 19), Hash8("Example.co.uk"));
  EXPECT_EQ(ValueOf(fields, 9), Hash8("Mail.Example.co.uk"));
  EXPECT_EQ(ValueOf(fields, 10), Hash8(address));
}

// Without an '@' there is no domain part, so only field 10 is written. A null text or a null
// packet returns 0.
TEST(MailAddressFields, AddressWithoutAtSignWritesOnlyField10) {
  rpl::OwnedPacket packet = NewPacket(true);
  ASSERT_EQ(RPL_PacketAddMailAddressFields(packet.get(), "postmaster", 10), 1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(TagsOf(fields), std::vector<int>{10});
  EXPECT_EQ(ValueOf(fields, 10), Hash8("postmaster"));
  EXPECT_EQ(RPL_PacketAddMailAddressFields(packet.get(), nullptr, 3), 0);
  EXPECT_EQ(RPL_PacketAddMailAddressFields(nullptr, "a@b", 3), 0);
}

// Both buffers must give the same hashes, so the writer reads only the given length. Because
// "example.com" has just two labels, fields 19 and 9 hash the same text.
TEST(MailAddressFields, SenderWithoutTerminatorHashesOnlyItsBytes) {
  const std::string text = "a@example.com";
  // Exactly the address's bytes, nothing behind them: a read past them is caught.
  auto exact = std::make_unique<char[]>(text.size());
  std::memcpy(exact.get(), text.data(), text.size());
  const std::string followed = text + "XYZ";
  for (const char* bytes : {static_cast<const char*>(exact.get()), followed.c_str()}) {
    rpl::OwnedPacket packet = NewPacket(true);
    ASSERT_EQ(RPL_PacketAddMailAddressFields(packet.get(), bytes, static_cast<std::uint32_t>(text.size())), 1);
    const auto fields = FieldsOf(packet.get());
    EXPECT_EQ(ValueOf(fields, 19), Hash8("example.com"));
    EXPECT_EQ(ValueOf(fields, 9), Hash8("example.com"));
    EXPECT_EQ(ValueOf(fields, 10), Hash8(text));
  }
}

// last_labels returns the last n labels, or null when there are fewer. A leading dot adds no
// label, so ".example.com" still has only two. next_level drops the first label; it returns null
// for a single label, for a null text, or when the SQ_URL_IP_HOST bit is set, even alongside other
// bits.
TEST(DomainLabels, LastLabelsAndNextLevel) {
  const struct {
    const char* text;
    int n;
    const char* expected;  // null: none
  } lastLabels[] = {{"mail.example.co.uk", 3, "example.co.uk"}, {"mail.example.com", 3, "mail.example.com"},
                    {"example.com", 3, nullptr},                {".example.com", 3, nullptr},
                    {"example.com", 2, "example.com"},          {"a.b", 1, "b"}};
  for (const auto& c : lastLabels) {
    const char* got = sq_domain_last_labels(c.text, c.n);
    EXPECT_STREQ(got, c.expected) << c.text << " " << c.n;
  }
  EXPECT_STREQ(sq_domain_next_level("a.b.example", 0), "b.example");
  EXPECT_EQ(sq_domain_next_level("example", 0), nullptr);
  EXPECT_EQ(sq_domain_next_level("a.b.example", SQ_URL_IP_HOST), nullptr);
  EXPECT_EQ(sq_domain_next_level("10.0.0.1", SQ_URL_IP_HOST | 0x1), nullptr);
  EXPECT_EQ(sq_domain_next_level(nullptr, 0), nullptr);
}

// The table must be sorted in strictly ascending strcmp order, with no duplicates, for
// sq_str_bsearch to find every row. Each row must also have exactly one dot with a non-empty label
// on each side, and no upper-case letters.
TEST(RegistrableSuffixes, RowsAreSortedLowerCaseTwoLabelTexts) {
  const auto* rows = sq_registrable_suffixes;
  std::map<std::string, int> perLabel;
  for (int i = 0; i < SQ_REGISTRABLE_SUFFIX_COUNT; ++i) {
    const std::string row = rows[i];
    if (i > 0) {
      EXPECT_LT(std::strcmp(rows[i - 1], rows[i]), 0) << row;
    }
    const std::size_t dot = row.find('.');
    ASSERT_NE(dot, std::string::npos) << row;
    EXPECT_GT(dot, 0u) << row;
    EXPECT_EQ(row.find('.', dot + 1), std::string::npos) << row;
    EXPECT_LT(dot + 1, row.size()) << row;
    EXPECT_TRUE(std::none_of(row.begin(), row.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << row;
    EXPECT_EQ(sq_str_bsearch(rows, SQ_REGISTRABLE_SUFFIX_COUNT, row.c_str()), 1) << row;
    ++perLabel[row.substr(dot + 1)];
  }
  EXPECT_STREQ(rows[0], "2000.hu");
  EXPECT_STREQ(rows[1], "ab.ca");
  EXPECT_STREQ(rows[2], "ac.ae");
  EXPECT_STREQ(rows[SQ_REGISTRABLE_SUFFIX_COUNT - 1], "zlg.br");
  EXPECT_EQ(perLabel.size(), 128u);
  const std::map<std::string, int> counted = {{"jp", 72}, {"br", 58}, {"us", 54}, {"cn", 36}, {"uk", 14}, {"com", 18}};
  for (const auto& [label, count] : counted) EXPECT_EQ(perLabel[label], count) << label;
  for (const char* named : {"ac.jp", "co.jp", "tokyo.jp", "com.br", "ny.us", "co.uk", "ac.uk", "org.uk", "com.au",
                            "co.nz", "co.za", "com.mx", "uk.com", "us.com", "za.com", "uk.net", "eu.org"})
    EXPECT_EQ(sq_str_bsearch(rows, SQ_REGISTRABLE_SUFFIX_COUNT, named), 1) << named;
  // "CO.UK" is absent because the search is case-sensitive; the empty string must not match
  // either.
  for (const char* absent : {"CO.UK", "example.com", "", "zzz.zz", "0.bg"})
    EXPECT_EQ(sq_str_bsearch(rows, SQ_REGISTRABLE_SUFFIX_COUNT, absent), 0) << absent;
}

// A counted list can only be started inside an open field, and only once per packet: Begin is
// refused while a list is open and again after it ends. The expected bytes show a length of 0x14 =
// 20, made of a 4-byte big-endian count (2) followed by two 8-byte values.
TEST(CountedList, CountIsStoredBigEndianAndAPacketHoldsOne) {
  rpl::OwnedPacket packet = NewPacket(true);
  const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(RPL_PacketCountedListAddU64(packet.get(), value), 0) << "no list begun";
  EXPECT_EQ(RPL_PacketCountedListEnd(packet.get()), 0) << "no list begun";
  ASSERT_EQ(RPL_PacketFieldOpen(packet.get(), 3), 1);
  ASSERT_EQ(RPL_PacketCountedListBegin(packet.get()), 1);
  EXPECT_EQ(RPL_PacketCountedListBegin(packet.get()), 0);
  ASSERT_EQ(RPL_PacketCountedListAddU64(packet.get(), value), 1);
  ASSERT_EQ(RPL_PacketCountedListAddU64(packet.get(), value), 1);
  ASSERT_EQ(RPL_PacketCountedListEnd(packet.get()), 1);
  ASSERT_EQ(RPL_PacketFieldClose(packet.get()), 1);
  EXPECT_EQ(RPL_PacketCountedListBegin(packet.get()), 0) << "ending does not allow a second list";
  EXPECT_EQ(sdktest::WholeHex(packet.get()),
            sdktest::Compact("80 14 00 03 00000002 0102030405060708 0102030405060708"));
}

// A hash-tagged field holds an 8-byte hash followed by one byte, 9 bytes in all. Inside field 5,
// U64AndByte copies its 8 bytes as given and HashAndByte appends a hash and a byte, so the value
// is 18 bytes. A null text is refused by both.
TEST(HashValues, HashAndByteInAFieldOrBare) {
  rpl::OwnedPacket packet = NewPacket(true);
  const unsigned char eight[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  ASSERT_EQ(RPL_PacketAddHashTaggedField(packet.get(), 11, "to@example.com", 14, 0x42), 1);
  ASSERT_EQ(RPL_PacketFieldOpen(packet.get(), 5), 1);
  ASSERT_EQ(RPL_PacketAddU64AndByte(packet.get(), eight, 0x07), 1);
  ASSERT_EQ(RPL_PacketAddHashAndByte(packet.get(), "x", 1, 0x09), 1);
  ASSERT_EQ(RPL_PacketFieldClose(packet.get()), 1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(ValueOf(fields, 11), Hash8("to@example.com") + "42");
  EXPECT_EQ(ValueOf(fields, 5), "a0a1a2a3a4a5a6a707" + Hash8("x") + "09");
  EXPECT_EQ(RPL_PacketAddHashAndByte(packet.get(), nullptr, 1, 0), 0);
  EXPECT_EQ(RPL_PacketAddHashTaggedField(packet.get(), 11, nullptr, 1, 0), 0);
}

// The fingerprint field's count and values.
struct FingerprintValues {
  std::uint32_t count = 0;
  std::vector<std::string> values;
};

// The body is written with a URL limit of 0, so no field 4 appears. Field 12 is the body length as
// a 4-byte big-endian value, for example 70 → "00000046". Field 3 is a 4-byte count followed by
// count 8-byte values, and its size must agree with the count.
FingerprintValues BodyFingerprints(const std::string& body) {
  rpl::OwnedPacket packet = NewPacket(true);
  EXPECT_EQ(RPL_PacketAddMessageBody(packet.get(), body.data(), static_cast<std::uint32_t>(body.size()), 0, -1), 1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{12, 3})) << "no URL field without a URL limit";
  char length[9];
  std::snprintf(length, sizeof length, "%08zx", body.size());
  EXPECT_EQ(ValueOf(fields, 12), length);
  FingerprintValues out;
  for (const auto& field : fields) {
    if (field.tag != 3) continue;
    out.count = drel::LoadBe32(field.value.data());
    for (std::size_t at = 4; at + 8 <= field.value.size(); at += 8)
      out.values.push_back(sdktest::HexText(field.value.data() + at, 8));
    EXPECT_EQ(field.value.size(), 4 + 8 * out.count);
  }
  return out;
}

// The expected counts are 1 below one shingle of 80 characters, 0 at exactly 80, and at most 12
// however long the body is.
TEST(BodyFields, FingerprintCountsByBodyLength) {
  EXPECT_EQ(BodyFingerprints(BodyText(70)).count, 1u) << "shorter than one shingle";
  EXPECT_EQ(BodyFingerprints(BodyText(80)).count, 0u) << "exactly one shingle";
  EXPECT_EQ(BodyFingerprints(BodyText(30000)).count, 12u) << "never more than 12";
  std::string repeated;
  // 122 blocks: 9,680 shingle positions, 80 whole runs of 121, each holding every distinct shingle.
  for (int i = 0; i < 122; ++i) repeated += BodyText(80, 9) + " ";
  EXPECT_EQ(BodyFingerprints(repeated).count, 1u) << "one block repeated has one smallest shingle";
}

// Computes the expected values independently: a window of 121 and shingles of 80 hashed with MD5.
// The (fingerprint, legend) pairs are collected until a zero fingerprint is read, sorted by
// fingerprint, and the legends of the 12 smallest are written big-endian. The loop assumes at
// least 12 pairs, which a 30,000-character body gives.
TEST(BodyFields, ValuesAreTheLegendsOfTheSmallestFingerprintsBigEndian) {
  const std::string body = BodyText(30000, 21);
  std::unique_ptr<winnow_document, void (*)(winnow_document*)> document(
      winnow_document_from_text(body.data(), body.size()), winnow_document_destroy);
  ASSERT_EQ(winnow_fingerprint(document.get(), 121, 80, winnow_md5_hash), 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint32_t slot = 0; winnow_fingerprint_at(document.get(), slot) != 0; ++slot)
    pairs.emplace_back(winnow_fingerprint_at(document.get(), slot), winnow_legend_at(document.get(), slot));
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 12; ++i) {
    unsigned char bytes[8];
    // b = 0 takes bits 56–63, so the most significant byte comes first.
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(pairs[i].second >> (56 - 8 * b));
    expected.push_back(sdktest::HexText(bytes, 8));
  }
  EXPECT_EQ(BodyFingerprints(body).values, expected);
}

// A null body, a zero length or a null packet is refused, and no byte at all reaches the packet.
TEST(BodyFields, RefusesMissingBody) {
  rpl::OwnedPacket packet = NewPacket(true);
  EXPECT_EQ(RPL_PacketAddMessageBody(packet.get(), nullptr, 10, 0, -1), 0);
  EXPECT_EQ(RPL_PacketAddMessageBody(packet.get(), "text", 0, 0, -1), 0);
  EXPECT_EQ(RPL_PacketAddMessageBody(nullptr, "text", 4, 0, -1), 0);
  EXPECT_EQ(RPL_PacketAddMessage(packet.get(), nullptr, 4, 10, -1), 0);
  EXPECT_EQ(RPL_PacketAddMessage(packet.get(), "a\n\nb", 0, 10, -1), 0);
  EXPECT_TRUE(WholeBytes(packet.get()).empty());
}

struct SubjectCase {
  const char* name;
  std::string message;
  std::string field8;  // the hash's hex, or "absent"
};

void PrintTo(const SubjectCase& c, std::ostream* out) { *out << c.name; }

class SubjectField : public ::testing::TestWithParam<SubjectCase> {};

// Each message has no empty line, so it has no body: only field 8 can appear, or nothing when
// there is no Subject value.
TEST_P(SubjectField, HashesTheTrimmedValueOfTheFirstSubjectLine) {
  const SubjectCase& c = GetParam();
  rpl::OwnedPacket packet = NewPacket(true);
  ASSERT_EQ(RPL_PacketAddMessage(packet.get(), c.message.data(), static_cast<std::uint32_t>(c.message.size()), 10, -1),
            1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(ValueOf(fields, 8), c.field8);
  EXPECT_EQ(TagsOf(fields), c.field8 == "absent" ? std::vector<int>{} : std::vector<int>{8}) << "no body";
}

// Defined before the parameter list below, which copies this value when it is built.
const std::string kZeroByteHash = Md5Prefix(std::string(1, '\0'));

// Folded continuation lines are ignored, only the first Subject line counts, and a final line
// without a line feed is not read.
INSTANTIATE_TEST_SUITE_P(
    Values, SubjectField,
    ::testing::Values(SubjectCase{"LoneCarriageReturn", "From: a\r\nSubject:\r\nTo: b\r\n", kZeroByteHash},
                      SubjectCase{"OneCharacter", "Subject:x\n", kZeroByteHash},
                      SubjectCase{"OneCharacterWithSpaces", "Subject:  x  \n", kZeroByteHash},
                      SubjectCase{"NothingBeforeTheLineFeed", "Subject:\nTo: b\n", "absent"},
                      SubjectCase{"TwoCharactersTrimmed", "Subject:  ab \n", Md5Prefix("ab")},
                      SubjectCase{"HeaderNameInAnyCase", "SUBJECT: Hello  World\r\n", Md5Prefix("Hello  World")},
                      SubjectCase{"OnlyTheFirstSubjectLineCounts", "Subject:\nsubject: second\n", "absent"},
                      SubjectCase{"FoldedLinesAreNotJoined", "Subject: one\n two\n", Md5Prefix("one")},
                      SubjectCase{"LastLineWithoutLineFeedIsNotRead", "Subject: lone", "absent"}));

// The body starts after the first empty line and is 30 bytes long (0x1e). The URL ends at the
// space. Field 4 holds the 16-bit value 0x0013 = 19, then the 18 URL characters and the literal's
// terminating zero byte, 19 bytes read from the literal.
TEST(MessageFields, BodyFollowsTheEmptyLine) {
  const std::string body = "Visit http://a.example/x now\r\n";
  const std::string message = "Subject: hi\r\nFrom: a@b\r\n\r\n" + body;
  rpl::OwnedPacket packet = NewPacket(true);
  ASSERT_EQ(RPL_PacketAddMessage(packet.get(), message.data(), static_cast<std::uint32_t>(message.size()), 10, -1), 1);
  const auto fields = FieldsOf(packet.get());
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{8, 12, 3, 4}));
  EXPECT_EQ(ValueOf(fields, 8), Md5Prefix("hi"));
  EXPECT_EQ(ValueOf(fields, 12), "0000001e");
  EXPECT_EQ(ValueOf(fields, 4), "0013" + sdktest::HexText(reinterpret_cast<const unsigned char*>("http://a.example/x"),
                                                          19));
}

// A message that ends at its empty line has no body, so fields 12 and 3 are left out. A final
// "\n\r" counts as that empty line.
TEST(MessageFields, MessageEndingAtTheEmptyLineHasNoBody) {
  for (const std::string message : {"Subject: hi\n\n", "Subject: hi\r\n\r\n", "Subject: hi\n\r"}) {
    rpl::OwnedPacket packet = NewPacket(true);
    ASSERT_EQ(RPL_PacketAddMessage(packet.get(), message.data(), static_cast<std::uint32_t>(message.size()), 10, -1),
              1);
    EXPECT_EQ(TagsOf(FieldsOf(packet.get())), std::vector<int>{8}) << message;
  }
}

}  // namespace
