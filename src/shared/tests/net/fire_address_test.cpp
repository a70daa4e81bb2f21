/*
 * Tests the FireAddress helpers, where an address is a version number plus sixteen bytes, of which
 * IPv4 uses only the first four. Formatting, equality, the zero and private checks, and conversion
 * to and from FireSockAddr are each run against hand-built addresses. The inputs include unknown
 * versions and null pointers. Null gives an empty text or false everywhere except
 * FireAddressIsZero, which treats null as zero.
 */
#include "shared/net/fire_address.h"

#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <string>

namespace {

// Converts to UTF-8 so a failed expectation can print the address in its message.
std::string AddressText(const FireAddress& address) { return plat::Utf16ToUtf8(FireAddressToString(&address)); }

// Builds an all-zero IPv6 address with a single byte set, to show that any one of the sixteen
// makes it non-zero.
FireAddress V6With(std::size_t index, BYTE value) {
  FireAddress address = MakeFireAddress(6, {});
  address.address[index] = value;
  return address;
}

// IPv6 prints as eight four-digit groups with leading zeros kept and no :: shortening, so the
// bytes 0xAB, 0x01 give ab01. Versions other than 4 and 6 print nothing, and IPv4 ignores bytes
// past the fourth.
TEST(FireAddressText, PrintsDottedIPv4AndEightFullIPv6Groups) {
  const struct {
    FireAddress address;
    const char16_t* text;
  } cases[] = {
      {MakeFireAddress(4, {192, 0, 2, 255}), u"192.0.2.255"},
      {MakeFireAddress(4, {0, 0, 0, 0, 9, 9}), u"0.0.0.0"},
      {MakeFireAddress(6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0x01}),
       u"2001:0db8:0000:0000:0000:0000:0000:ab01"},
      {MakeFireAddress(6, {}), u"0000:0000:0000:0000:0000:0000:0000:0000"},
      {MakeFireAddress(5, {1, 2, 3, 4}), u""},
      {MakeFireAddress(0, {1, 2, 3, 4}), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(FireAddressToString(&c.address), c.text);
  EXPECT_EQ(FireAddressToString(nullptr), u"");
}

TEST(FireAddressCompare, VersionsAndTheBytesTheyUseDecide) {
  const FireAddress v4 = MakeFireAddress(4, {10, 1, 2, 3});
  const FireAddress v4OtherTail = MakeFireAddress(4, {10, 1, 2, 3, 7, 7, 7, 7});
  const FireAddress v4Other = MakeFireAddress(4, {10, 1, 2, 4});
  const FireAddress v6SameBytes = MakeFireAddress(6, {10, 1, 2, 3});
  const FireAddress v6OtherTail = MakeFireAddress(6, {10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const FireAddress unknown = MakeFireAddress(5, {10, 1, 2, 3});
  const struct {
    const FireAddress* a;
    const FireAddress* b;
    bool equal;
  } cases[] = {
      {&v4, &v4OtherTail, true},           // IPv4 compares its first four bytes only
      {&v4, &v4Other, false},              //
      {&v4, &v6SameBytes, false},          // equal bytes, different versions
      {&v6SameBytes, &v6OtherTail, false}, // IPv6 compares all sixteen
      {&v6SameBytes, &v6SameBytes, true},  //
      {&unknown, &unknown, false},         // no address is equal to nothing
      {&v4, nullptr, false},
      {nullptr, nullptr, false},
  };
  // Each pair is checked directly, then again after converting a to a FireSockAddr, where the
  // sockaddr comparison must give the same answer. Cases whose a cannot be converted (unknown
  // version, null) skip the second check.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    EXPECT_EQ(FireAddressEquals(c.a, c.b), c.equal);
    FireSockAddr sockAddr{};
    if (FireAddressToSockAddr(c.a, &sockAddr)) {
      EXPECT_EQ(FireAddressEqualsSockAddr(&sockAddr, c.b), c.equal);
    }
  }
}

// Only the bytes the version uses are examined, so an IPv4 address with a non-zero fifth byte is
// still zero. An address of unknown version is never zero.
TEST(FireAddressZero, AnyNonZeroByteOfTheVersionMakesAnAddressPresent) {
  const struct {
    FireAddress address;
    bool zero;
  } cases[] = {
      {MakeFireAddress(4, {}), true},
      {MakeFireAddress(4, {0, 0, 0, 0, 1}), true},  // beyond the four bytes IPv4 uses
      {MakeFireAddress(4, {0, 0, 0, 1}), false},
      {MakeFireAddress(6, {}), true},
      {V6With(0, 1), false},
      {V6With(7, 0x80), false},
      {V6With(15, 1), false},
      {MakeFireAddress(0, {}), false},  // another version counts as present
  };
  for (const auto& c : cases) EXPECT_EQ(FireAddressIsZero(&c.address), c.zero) << AddressText(c.address);
  EXPECT_TRUE(FireAddressIsZero(nullptr));
}

// The boundary cases pin down 10/8, 172.16/12 and 192.168/16: 172.15 and 172.32 fall outside.
// Loopback is not private, and neither is any IPv6 address, including one starting with 0xfd.
TEST(FireAddressPrivate, OnlyTheThreePrivateIPv4BlocksArePrivate) {
  const struct {
    FireAddress address;
    bool isPrivate;
  } cases[] = {
      {MakeFireAddress(4, {10, 255, 255, 255}), true},   {MakeFireAddress(4, {11, 0, 0, 0}), false},
      {MakeFireAddress(4, {172, 15, 255, 255}), false},  {MakeFireAddress(4, {172, 16, 0, 0}), true},
      {MakeFireAddress(4, {172, 31, 255, 255}), true},   {MakeFireAddress(4, {172, 32, 0, 0}), false},
      {MakeFireAddress(4, {192, 168, 0, 1}), true},      {MakeFireAddress(4, {192, 169, 0, 1}), false},
      {MakeFireAddress(4, {127, 0, 0, 1}), false},       {MakeFireAddress(6, {10}), false},
      {MakeFireAddress(6, {0xfd, 0, 0, 0}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(FireAddressIsPrivate(&c.address), c.isPrivate) << AddressText(c.address);
  EXPECT_FALSE(FireAddressIsPrivate(nullptr));
}

TEST(FireAddressSockAddr, ConvertsBothWaysForKnownVersionsAndFamiliesOnly) {
  FireSockAddr sockAddr{};
  const FireAddress v4 = MakeFireAddress(4, {192, 0, 2, 1, 9, 9, 9, 9});
  ASSERT_TRUE(FireAddressToSockAddr(&v4, &sockAddr));
  // 2 and 23 are the Windows AF_INET and AF_INET6 values.
  EXPECT_EQ(sockAddr.family, 2u);
  // The four IPv4 bytes are written into each of the four 32-bit words of the sockaddr's address
  // field.
  for (int word = 0; word < 4; ++word) EXPECT_EQ(std::memcmp(sockAddr.address + 4 * word, "\xC0\x00\x02\x01", 4), 0);
  FireAddress back{};
  ASSERT_TRUE(SockAddrToFireAddress(&sockAddr, &back));
  EXPECT_EQ(back.version, 4u);
  // Converting back keeps only the first four bytes and zeroes the other twelve, so the original
  // tail 9, 9, 9, 9 is gone.
  EXPECT_EQ(std::memcmp(back.address, "\xC0\x00\x02\x01\0\0\0\0\0\0\0\0\0\0\0", 16), 0);

  const FireAddress v6 = V6With(15, 1);
  ASSERT_TRUE(FireAddressToSockAddr(&v6, &sockAddr));
  EXPECT_EQ(sockAddr.family, 23u);
  ASSERT_TRUE(SockAddrToFireAddress(&sockAddr, &back));
  EXPECT_TRUE(FireAddressEquals(&back, &v6));

  const FireAddress unknown = MakeFireAddress(5, {1});
  EXPECT_FALSE(FireAddressToSockAddr(&unknown, &sockAddr));
  EXPECT_FALSE(FireAddressToSockAddr(nullptr, &sockAddr));
  // Any family other than 2 or 23 is refused on the way back.
  sockAddr.family = 17;
  EXPECT_FALSE(SockAddrToFireAddress(&sockAddr, &back));
  EXPECT_FALSE(SockAddrToFireAddress(nullptr, &back));
}

}  // namespace
