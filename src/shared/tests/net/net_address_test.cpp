/*
 * Tests address formatting and resolution in two sets of functions, the free ones and CPTXUtil's,
 * by running every case through both via the kFamilies table. Addresses travel as sixteen-byte
 * buffers with a Windows family number: 2 for IPv4 and 23 for IPv6. Resolution fills an
 * AddressRecord and reports failure through WSAGetLastError, leaving the record untouched.
 */
#include "shared/net/net_address.h"
#include "shared/util/ptx_util.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Puts head at the front and tail at the back with zeros between. For example, head {0x20, 0x01,
// 0x0d, 0xb8} and tail {1} give 2001:db8::1.
Bytes Address16(std::initializer_list<BYTE> head, std::initializer_list<BYTE> tail = {}) {
  Bytes bytes(16, 0);
  std::copy(head.begin(), head.end(), bytes.begin());
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return bytes;
}

// Copies the record's sixteen address bytes so whole addresses can be compared with EXPECT_EQ.
Bytes RecordBytes(const AddressRecord& record) { return Bytes(record.address, record.address + 16); }

// The shared functions and CPTXUtil's, which start Windows Sockets each for themselves.
struct Formatter {
  const char* name;
  std::function<std::u16string(const BYTE*, USHORT)> format;
  std::function<bool(LPCWSTR, bool, AddressRecord*)> resolve;
};
// Both entries take the same arguments, so the tests loop over them and expect the same results
// from each.
const Formatter kFamilies[] = {
    {"shared", FormatIpAddress, ResolveHostAddress},
    {"CPTXUtil", CPTXUtil::FormatIpAddress, CPTXUtil::ResolveHostAddress},
};

TEST(NetAddress, AddressTextsFollowTheHomeFamilies) {
  const struct {
    Bytes address;
    USHORT family;
    std::u16string text;
  } cases[] = {
      {Address16({192, 0, 2, 7}), 2, u"192.0.2.7"},
      {Address16({255, 255, 255, 255}), 2, u"255.255.255.255"},
      {Address16({0x20, 0x01, 0x0d, 0xb8}, {1}), 23, u"2001:db8::1"},
      {Address16({}, {1}), 23, u"::1"},
      {Address16({}, {0xff, 0xff, 192, 0, 2, 1}), 23, u"::ffff:192.0.2.1"},
      {Address16({192, 0, 2, 7}), 10, u""},  // the host's number for IPv6 is no family here
      {Address16({192, 0, 2, 7}), 0, u""},
  };
  for (const Formatter& functions : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(functions.name) + " family " + std::to_string(c.family));
      EXPECT_EQ(functions.format(c.address.data(), c.family), c.text);
    }
  }
}

// Only the low sixteen bits of the family choose the format: 0x10002 reads as 2, IPv4, and 0x10000
// reads as 0, which formats to nothing.
TEST(NetAddress, RecordsAreFormattedByTheLowHalfOfTheirFamily) {
  AddressRecord record;
  record.family = 0x10002;
  const Bytes address = Address16({10, 0, 0, 1});
  std::memcpy(record.address, address.data(), 16);
  EXPECT_EQ(CPTXUtil::FormatSockAddr(record), u"10.0.0.1");
  record.family = 0x10000;
  EXPECT_EQ(CPTXUtil::FormatSockAddr(record), u"");
}

TEST(NetAddress, HostOrderAddressesPrintTheirHighestByteFirst) {
  // The high byte prints first: 0xC0 is 192, then 0x00, 0x02 and 0x07 give 0, 2 and 7.
  EXPECT_EQ(FormatIPv4HostOrder(0xC0000207), u"192.0.2.7");
  EXPECT_EQ(FormatIPv4HostOrder(0xFFFFFF00), u"255.255.255.0");
}

TEST(NetAddress, NumericResolutionTakesAddressTextsAndRefusesNames) {
  const struct {
    const char16_t* text;
    bool allowNames;
    bool resolved;
    DWORD family;
    Bytes address;
  } cases[] = {
      {u"192.0.2.7", false, true, 2, Bytes{192, 0, 2, 7, 192, 0, 2, 7, 192, 0, 2, 7, 192, 0, 2, 7}},
      {u"010.0.0.1", false, true, 2, Bytes{8, 0, 0, 1, 8, 0, 0, 1, 8, 0, 0, 1, 8, 0, 0, 1}},  // octal, as inet_addr reads it
      {u"2001:db8::1", false, true, 23, Address16({0x20, 0x01, 0x0d, 0xb8}, {1})},
      {u"2001:db8::1", true, true, 23, Address16({0x20, 0x01, 0x0d, 0xb8}, {1})},
      {u"localhost", false, false, 0, {}},
      {u"host.example", false, false, 0, {}},
      {u"192.0.2.256", false, false, 0, {}},
      {u"", false, false, 0, {}},
  };
  for (const Formatter& functions : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(functions.name) + " " + std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
      AddressRecord record;
      // The record is pre-filled with 0xAB so a failed resolution can be shown to leave it as it
      // was.
      std::memset(record.address, 0xAB, sizeof record.address);
      record.family = 0xABAB;
      ASSERT_EQ(functions.resolve(c.text, c.allowNames, &record), c.resolved);
      if (c.resolved) {
        EXPECT_EQ(record.family, c.family);
        // An IPv4 result repeats its four bytes across all sixteen, as the expected bytes of the
        // first two cases show.
        EXPECT_EQ(RecordBytes(record), c.address);
        EXPECT_EQ(WSAGetLastError(), 0);
      } else {
        EXPECT_EQ(record.family, 0xABABu) << "a failure leaves the record alone";
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
      }
      EXPECT_EQ(functions.resolve(c.text, c.allowNames, nullptr), c.resolved) << "without a record";
    }
  }
}

TEST(NetAddress, NamesAreResolvedWhenAllowed) {
  for (const Formatter& functions : kFamilies) {
    SCOPED_TRACE(functions.name);
    AddressRecord record;
    ASSERT_TRUE(functions.resolve(u"localhost", true, &record));
    // localhost may resolve to either family on a given host, so both are accepted. An IPv4 result
    // must start with 127 and repeat its first four bytes in the last four; otherwise the result
    // must be ::1.
    if (record.family == 2) {
      EXPECT_EQ(record.address[0], 127);
      EXPECT_EQ(std::memcmp(record.address, record.address + 12, 4), 0);
    } else {
      EXPECT_EQ(record.family, 23u);
      EXPECT_EQ(RecordBytes(record), Address16({}, {1}));
    }
  }
}

}  // namespace
