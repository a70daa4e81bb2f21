/*
 * Tests the URL query and URL result values of RPL packets. Parameterized cases write one query
 * field, or a bare query body, into a fresh packet and compare every byte with a hexadecimal
 * golden text. Further tests check which arguments are refused, how a category list larger than
 * the caller's buffer is read, and how 16-bit prefixed strings are read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "reputation/sdk/packet/rpl_url_fields.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"

namespace {

using sdktest::Bytes;
using sdktest::Compact;
using sdktest::NewPacket;
using sdktest::WholeHex;

// The status of Drel_AddrFromString is not checked, so a text that does not parse leaves whatever
// the call leaves in the value-initialized address.
Drel_Addr UrlAddress(int family, const char* text) {
  Drel_Addr address{};
  Drel_AddrFromString(family, text, &address);
  return address;
}

// `lengths` picks whether the packet writes field headers, and `bytes` is the expected whole
// packet as spaced hexadecimal, compacted before comparison.
struct UrlQueryCase {
  const char* name;
  bool lengths;
  std::function<int(RPL_Packet*)> write;
  const char* bytes;
};

void PrintTo(const UrlQueryCase& c, std::ostream* out) { *out << c.name; }

class UrlQueryBytes : public ::testing::TestWithParam<UrlQueryCase> {};

TEST_P(UrlQueryBytes, AreWrittenExactly) {
  const UrlQueryCase& c = GetParam();
  rpl::OwnedPacket packet = NewPacket(c.lengths);
  ASSERT_EQ(c.write(packet.get()), 1);
  EXPECT_EQ(WholeHex(packet.get()), Compact(c.bytes));
}

// The IPv4 address is written as 16 bytes in the IPv4-mapped IPv6 form (ffff before 0a000001), the
// same width as the IPv6 one.
const Drel_Addr kUrlAddresses[] = {UrlAddress(DREL_AF_INET, "10.0.0.1"), UrlAddress(DREL_AF_INET6, "2001:db8::1")};

// In the first case the value is 11 bytes: 2-byte length 2 with "a" and its terminator (4), an
// empty host as a bare 0000 (2), 4 flag bytes and a 1-byte address count of 0. In the host case it
// is 5 + 4 + 4 + 1 + 16 + 16 = 46 = 0x2e. A string's prefix counts its terminator.
INSTANTIATE_TEST_SUITE_P(
    Values, UrlQueryBytes,
    ::testing::Values(
        UrlQueryCase{"ElevenByteValue", true,
                     [](RPL_Packet* p) { return RPL_PacketAddUrlQueryField(p, 24, "a", nullptr, 0x200000, 0, nullptr); },
                     "80 0b 00 18  0002 6100  0000  00200000  00"},
        UrlQueryCase{"EmptyHostIsLikeNone", true,
                     [](RPL_Packet* p) { return RPL_PacketAddUrlQueryField(p, 24, "a", "", 0x200000, 0, nullptr); },
                     "80 0b 00 18  0002 6100  0000  00200000  00"},
        UrlQueryCase{"HostAndAddresses", true,
                     [](RPL_Packet* p) { return RPL_PacketAddUrlQueryField(p, 24, "ab", "h", 1, 2, kUrlAddresses); },
                     "80 2e 00 18  0003 616200  0002 6800  00000001  02"
                     "  00000000000000000000ffff0a000001  20010db8000000000000000000000001"},
        UrlQueryCase{"BodyAloneWithoutLengths", false,
                     [](RPL_Packet* p) { return RPL_PacketAddUrlQueryBody(p, "a", nullptr, 0, 1, kUrlAddresses); },
                     "0002 6100  0000  00000000  01  00000000000000000000ffff0a000001"}));

// Every refused call must leave the packet empty, which the check against "" proves after all six
// attempts.
TEST(UrlQueryField, RefusesWhatItCannotCount) {
  rpl::OwnedPacket packet = NewPacket(true);
  EXPECT_EQ(RPL_PacketAddUrlQueryField(packet.get(), 24, nullptr, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(RPL_PacketAddUrlQueryField(packet.get(), 24, "a", nullptr, 0, 1, nullptr), 0);
  EXPECT_EQ(RPL_PacketAddUrlQueryField(nullptr, 24, "a", nullptr, 0, 0, nullptr), 0);
  const std::string tooLong(0xFFFF, 'u');  // its length + 1 does not fit 16 bits
  EXPECT_EQ(RPL_PacketAddUrlQueryField(packet.get(), 24, tooLong.c_str(), nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(RPL_PacketAddUrlQueryField(packet.get(), 24, "a", tooLong.c_str(), 0, 0, nullptr), 0);
  // A prefix of 32768 fits 16 bits, but with the other parts of the value the field would be
  // longer than a field may be.
  const std::string pastTheField(32767, 'u');  // fits its prefix, not the field's length
  EXPECT_EQ(RPL_PacketAddUrlQueryField(packet.get(), 24, pastTheField.c_str(), nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(WholeHex(packet.get()), "") << "nothing written";
  rpl::OwnedPacket bare = NewPacket(false);
  EXPECT_EQ(RPL_PacketAddUrlQueryBody(bare.get(), tooLong.c_str(), nullptr, 0, 0, nullptr), 0);
  // The longest body URL is 0xFFFE characters, whose length prefix with the terminator is exactly
  // ffff.
  const std::string longest(0xFFFE, 'u');
  ASSERT_EQ(RPL_PacketAddUrlQueryBody(bare.get(), longest.c_str(), nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(WholeHex(bare.get()).substr(0, 4), "ffff");
}

// A result value with `m` categories 1..m and a marker behind it.
rpl::OwnedPacket ResultPacket(std::uint16_t m) {
  // Layout: reputation 0xFFFE, 32-bit flags 0x48, a 16-bit category count, then that many 16-bit
  // categories and the 0xEE marker.
  Bytes bytes = {0xFF, 0xFE, 0x00, 0x00, 0x00, 0x48, static_cast<unsigned char>(m >> 8), static_cast<unsigned char>(m)};
  for (std::uint16_t i = 1; i <= m; ++i) {
    bytes.push_back(static_cast<unsigned char>(i >> 8));
    bytes.push_back(static_cast<unsigned char>(i));
  }
  bytes.push_back(0xEE);
  return sdktest::PacketOf(bytes);
}

TEST(UrlResult, CategoriesBeyondTheCapacityAreReadPast) {
  rpl::OwnedPacket packet = ResultPacket(70);
  std::uint16_t reputation = 0;
  std::uint32_t flags = 0;
  // `count` goes in as the buffer's capacity and comes back as the number of categories stored.
  std::uint32_t count = 64;
  std::vector<std::uint16_t> categories(64);
  ASSERT_EQ(RPL_PacketReadUrlResult(packet.get(), &reputation, &flags, &count, categories.data()), 1);
  EXPECT_EQ(reputation, 0xFFFE);
  EXPECT_EQ(flags, 0x48u);
  EXPECT_EQ(count, 64u);
  EXPECT_EQ(categories.front(), 1);
  EXPECT_EQ(categories.back(), 64);
  std::uint8_t marker = 0;
  ASSERT_EQ(RPL_PacketReadU8(packet.get(), &marker), 1);
  // The read stores only 64 categories but consumes all 70, so the next byte read is the marker.
  EXPECT_EQ(marker, 0xEE) << "positioned after all 70";
}

TEST(UrlResult, NoCategoriesAndShortValues) {
  rpl::OwnedPacket none = ResultPacket(0);
  std::uint16_t reputation = 0;
  std::uint32_t flags = 0;
  std::uint32_t count = 8;
  std::uint16_t categories[8] = {};
  ASSERT_EQ(RPL_PacketReadUrlResult(none.get(), &reputation, &flags, &count, categories), 1);
  EXPECT_EQ(count, 0u);

  // A list that claims more than the packet holds fails and consumes nothing.
  rpl::OwnedPacket shortList = sdktest::PacketOf({0x00, 0x05, 0x00, 0x01});
  count = 8;
  // The list claims 5 entries but holds 1. The read fails and leaves all 4 bytes unread.
  EXPECT_EQ(RPL_PacketReadU16List(shortList.get(), &count, categories), 0);
  std::int32_t unread = 0;
  RPL_PacketGetLength(shortList.get(), &unread);
  EXPECT_EQ(unread, 4);
  count = 0;
  EXPECT_EQ(RPL_PacketReadU16List(shortList.get(), &count, categories), 0) << "no capacity";
}

TEST(UrlResult, String16UnderItsName) {
  // The first string claims 3 bytes but the 3-byte buffer holds only 2 characters and the
  // terminator. All 3 bytes are still consumed, since the next read finds "z".
  rpl::OwnedPacket packet = sdktest::PacketOf({0x00, 0x03, 'a', 'b', 'c', 0x00, 0x01, 'z'});
  char text[3] = {};
  std::int32_t size = sizeof text;
  ASSERT_EQ(RPL_PacketReadString16(packet.get(), text, &size), 1);
  EXPECT_STREQ(text, "ab");
  size = sizeof text;
  ASSERT_EQ(RPL_PacketGetString16(packet.get(), text, &size), 1);
  EXPECT_STREQ(text, "z");
}

}  // namespace
