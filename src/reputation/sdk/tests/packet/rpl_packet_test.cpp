/*
 * Checks the packet writer byte for byte in both length modes, together with its size limits, and
 * checks the field walker and typed readers on given bytes. Each header is a 16-bit word and a
 * 16-bit tag. With lengths, the word is 0x8000 plus a 15-bit value length; without them, it is
 * zero. A group ends with four zero bytes. Written packets are compared with WholeHex, and read
 * tests load bytes through PacketOf, so writing and reading are checked separately.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"

namespace {

using sdktest::Bytes;
using sdktest::Compact;
using sdktest::FromHex;
using sdktest::Header;
using sdktest::NewPacket;
using sdktest::PacketOf;
using sdktest::WalkHeaders;
using sdktest::WholeHex;

// An address record of the text (an empty record when it does not parse).
Drel_Addr Address(int family, const char* text) {
  Drel_Addr address{};
  Drel_AddrFromString(family, text, &address);
  return address;
}

// The address bytes are copied in memory order, so the value means the same bytes on any host.
std::uint32_t V4(const char* text) {
  const Drel_Addr address = Address(DREL_AF_INET, text);
  std::uint32_t value = 0;
  std::memcpy(&value, address.u.v4.address, sizeof value);
  return value;
}

// write returns false as soon as one call is refused; lengths selects the mode passed to
// NewPacket.
struct Golden {
  const char* name;
  bool lengths;
  std::function<bool(RPL_Packet*)> write;
  const char* bytes;
};

void PrintTo(const Golden& c, std::ostream* out) { *out << c.name; }

class RplGoldenBytes : public ::testing::TestWithParam<Golden> {};

TEST_P(RplGoldenBytes, AreWrittenExactly) {
  const Golden& c = GetParam();
  rpl::OwnedPacket packet = NewPacket(c.lengths);
  ASSERT_TRUE(c.write(packet.get()));
  EXPECT_EQ(WholeHex(packet.get()), Compact(c.bytes));
}

const Drel_Addr kMappedSource = Address(DREL_AF_INET, "192.0.2.1");
const Drel_Addr kV6Destination = Address(DREL_AF_INET6, "2001:db8::1");

INSTANTIATE_TEST_SUITE_P(
    Fields, RplGoldenBytes,
    ::testing::Values(
        Golden{"U32WithLengths", true, [](RPL_Packet* p) { return RPL_PacketAddU32Field(p, 1, 7) == 1; },
               "80 04 00 01 00 00 00 07"},
        Golden{"U32WithoutLengths", false, [](RPL_Packet* p) { return RPL_PacketAddU32Field(p, 1, 7) == 1; },
               "00 00 00 01 00 00 00 07"},
        Golden{"GroupWithAnEmptyField", true,
               [](RPL_Packet* p) {
                 // The group length 8 covers the empty field's 4-byte header and the 4-byte
                 // terminator.
                 return RPL_PacketGroupOpen(p, 9) == 1 && RPL_PacketAddEmptyField(p, 6) == 1 &&
                        RPL_PacketGroupClose(p) == 1;
               },
               "80 08 00 09 80 00 00 06 00 00 00 00"},
        Golden{"GroupWithoutLengths", false,
               [](RPL_Packet* p) {
                 // Without lengths, both header words are zero; Finish writes the group's
                 // terminator.
                 return RPL_PacketGroupOpen(p, 9) == 1 && RPL_PacketAddU8Field(p, 15, 2) == 1 &&
                        RPL_PacketFinish(p) == 1;
               },
               "00 00 00 09 00 00 00 0f 02 00 00 00 00"},
        Golden{"OpeningAGroupClosesTheOpenOne", true,
               [](RPL_Packet* p) { return RPL_PacketGroupOpen(p, 6) == 1 && RPL_PacketGroupOpen(p, 9) == 1; },
               "80 04 00 06 00 00 00 00 00 00 00 09"},
        Golden{"IPv4AddressIsMapped", false, [](RPL_Packet* p) { return RPL_PacketWriteAddress(p, &kMappedSource) == 1; },
               "00 00 00 00 00 00 00 00 00 00 ff ff c0 00 02 01"},
        Golden{"IPv6AddressField", true,
               [](RPL_Packet* p) { return RPL_PacketAddAddressField(p, 3, &kV6Destination) == 1; },
               "80 10 00 03 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"},
        Golden{"U8AndU16", true,
               [](RPL_Packet* p) { return RPL_PacketAddU8Field(p, 15, 2) == 1 && RPL_PacketAddU16Field(p, 5, 0x1234) == 1; },
               "80 01 00 0f 02 80 02 00 05 12 34"},
        Golden{"RawU32KeepsMemoryOrder", true,
               [](RPL_Packet* p) { return RPL_PacketAddU32RawField(p, 7, V4("192.0.2.1")) == 1; },
               "80 04 00 07 c0 00 02 01"},
        Golden{"String8", true, [](RPL_Packet* p) { return RPL_PacketAddString8Field(p, 2, "abcdef", 3) == 1; },
               "80 04 00 02 03 61 62 63"},
        Golden{"String16UpToTheTerminator", true,
               [](RPL_Packet* p) { return RPL_PacketAddString16Field(p, 3, "abc", -1) == 1; },
               "80 05 00 03 00 03 61 62 63"},
        Golden{"Hash64IsTheDigestsFirstEightBytes", true,
               [](RPL_Packet* p) { return RPL_PacketAddHash64Field(p, 20, "abc", 3) == 1; },
               "80 08 00 14 90 01 50 98 3c d2 4f b0"},
        Golden{"RawBytes", true,
               [](RPL_Packet* p) { return RPL_PacketAddRawField(p, 62, "\x01\x00\x02", 3) == 1; },
               "80 03 00 3e 01 00 02"},
        Golden{"ConnectionV4", true,
               [](RPL_Packet* p) {
                 // Length 0x0e = 14: two 4-byte addresses, two 2-byte ports (1234 → 04d2, 80 →
                 // 0050), and two single bytes.
                 return RPL_PacketAddConnV4Field(p, 25, V4("192.0.2.1"), V4("198.51.100.7"), 1234, 80, 6, 14) == 1;
               },
               "80 0e 00 19 c0 00 02 01 c6 33 64 07 04 d2 00 50 06 0e"},
        Golden{"ConnectionV6MapsAnIPv4Address", true,
               [](RPL_Packet* p) {
                 // Length 0x26 = 38: two 16-byte addresses, two ports (443 → 01bb) and two bytes
                 // (17 → 11).
                 return RPL_PacketAddConnV6Field(p, 28, &kMappedSource, &kV6Destination, 1234, 443, 17, 13) == 1;
               },
               "80 26 00 1c 00 00 00 00 00 00 00 00 00 00 ff ff c0 00 02 01"
               " 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 04 d2 01 bb 11 0d"},
        Golden{"PlainWritersInsideAField", true,
               [](RPL_Packet* p) {
                 // Length 0x0b = 11: 8 bytes of the U64 plus the 2-byte string length and one
                 // character.
                 return RPL_PacketFieldOpen(p, 40) == 1 && RPL_PacketWriteU64(p, 0x0102030405060708ULL) == 1 &&
                        RPL_PacketWriteString16(p, "z", -1) == 1 && RPL_PacketFieldClose(p) == 1;
               },
               "80 0b 00 28 01 02 03 04 05 06 07 08 00 01 7a"}),
    [](const ::testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

// The group length 0x37 = 55 is 7 + 8 + 6 × 6 bytes of fields plus the 4-byte terminator. The
// header group stays open until Finish closes it.
TEST(RplRequestHeader, WritesEveryFieldInOrderAndStaysOpen) {
  rpl::OwnedPacket packet = NewPacket(true);
  ASSERT_EQ(RPL_PacketWriteRequestHeader(packet.get(), 0x01020304, "S1", "d", "c", "v", "p", "q"), 1);
  ASSERT_EQ(RPL_PacketFinish(packet.get()), 1);
  EXPECT_EQ(WholeHex(packet.get()), Compact("80 37 00 06"
                                            " 80 03 00 02 02 53 31"
                                            " 80 04 00 01 01 02 03 04"
                                            " 80 02 00 05 00 02"
                                            " 80 02 00 04 01 64"
                                            " 80 02 00 07 01 63"
                                            " 80 02 00 08 01 76"
                                            " 80 02 00 09 01 70"
                                            " 80 02 00 0a 01 71"
                                            " 00 00 00 00"));
}

// A null first string is refused, but an empty one is written as a zero length byte. Field 5 ("00
// 02") is written even when nothing else is given. 0x17 = 23 is 5 + 8 + 6 + 4. The next group's
// header word is still zero because that group is open.
TEST(RplRequestHeader, LeavesOutWhatIsNotGivenAndNeedsASerial) {
  rpl::OwnedPacket packet = NewPacket(true);
  EXPECT_EQ(RPL_PacketWriteRequestHeader(packet.get(), 1, nullptr, "d", nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(RPL_PacketWriteRequestHeader(packet.get(), 1, "", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(RPL_PacketGroupOpen(packet.get(), 9), 1) << "the next group closes the header group";
  EXPECT_EQ(WholeHex(packet.get()),
            Compact("80 17 00 06 80 01 00 02 00 80 04 00 01 00 00 00 01 80 02 00 05 00 02 00 00 00 00 00 00 00 09"));
}

// A write that does not fit is refused before it corrupts a length word.
struct Oversize {
  const char* name;
  bool lengths;
  std::function<int(RPL_Packet*)> write;
  int expected;
  std::int32_t bytesAfter;  // -1: whatever a partial write left (the packet is to be discarded)
};

void PrintTo(const Oversize& c, std::ostream* out) { *out << c.name; }

class RplOversizeWrites : public ::testing::TestWithParam<Oversize> {};

// On a written packet, GetLength gives the number of bytes written, so a refused write must leave
// the count unchanged.
TEST_P(RplOversizeWrites, AreRefused) {
  const Oversize& c = GetParam();
  rpl::OwnedPacket packet = NewPacket(c.lengths);
  EXPECT_EQ(c.write(packet.get()), c.expected);
  std::int32_t length = 0;
  ASSERT_EQ(RPL_PacketGetLength(packet.get(), &length), 1);
  if (c.bytesAfter >= 0) {
    EXPECT_EQ(length, c.bytesAfter);
  }
}

// 32767 = 0x7FFF is the largest length the 15-bit field fits; 255 is the largest length a String8
// byte holds.
const std::string kMaxValue(32767, 'x');
const std::string kOverValue(32768, 'x');
const std::string kText255(255, 't');
const std::string kText256(256, 't');

INSTANTIATE_TEST_SUITE_P(
    Limits, RplOversizeWrites,
    ::testing::Values(
        Oversize{"RawOverTheLengthWord", true,
                 [](RPL_Packet* p) { return RPL_PacketAddRawField(p, 1, kOverValue.data(), 32768); }, 0, 0},
        Oversize{"RawFillingTheLengthWord", true,
                 [](RPL_Packet* p) { return RPL_PacketAddRawField(p, 1, kMaxValue.data(), 32767); }, 1, 4 + 32767},
        Oversize{"RawWithoutLengthsHasNoLimit", false,
                 [](RPL_Packet* p) { return RPL_PacketAddRawField(p, 1, kOverValue.data(), 32768); }, 1, 4 + 32768},
        Oversize{"String8Over255", false,
                 [](RPL_Packet* p) { return RPL_PacketAddString8Field(p, 2, kText256.c_str(), -1); }, 0, 0},
        Oversize{"String8Of255", true,
                 [](RPL_Packet* p) { return RPL_PacketAddString8Field(p, 2, kText255.c_str(), 255); }, 1, 4 + 256},
        Oversize{"String16OverTheLengthWord", true,
                 [](RPL_Packet* p) { return RPL_PacketAddString16Field(p, 2, kMaxValue.c_str(), -1); }, 0, 0},
        Oversize{"FieldGrownByPlainWrites", true,
                 [](RPL_Packet* p) {
                   // The plain writes are not limited one by one; FieldClose refuses because the
                   // value has grown to 32768 bytes. A -1 marks a refused write instead.
                   const bool written = RPL_PacketFieldOpen(p, 1) == 1 &&
                                        RPL_PacketWriteData(p, kMaxValue.data(), 32767) == 1 &&
                                        RPL_PacketWriteU8(p, 0) == 1;
                   return written ? RPL_PacketFieldClose(p) : -1;
                 },
                 0, -1},
        Oversize{"GroupOverTheLengthWord", true,
                 [](RPL_Packet* p) {
                   // The group needs 4 + 32767 + 4 bytes, more than its length word holds, so
                   // Finish refuses and leaves the terminator unwritten: 4 + 4 + 32767 bytes
                   // remain.
                   return RPL_PacketGroupOpen(p, 9) == 1 && RPL_PacketAddRawField(p, 1, kMaxValue.data(), 32767) == 1
                              ? RPL_PacketFinish(p)
                              : -1;
                 },
                 0, 4 + 4 + 32767}),
    [](const ::testing::TestParamInfo<Oversize>& info) { return std::string(info.param.name); });

// The length mode can only be set while the packet is empty; Reset empties it again.
TEST(RplPacket, LengthModeChangesOnlyWhileEmpty) {
  rpl::OwnedPacket packet = NewPacket(false);
  ASSERT_EQ(RPL_PacketAddU8Field(packet.get(), 1, 1), 1);
  EXPECT_EQ(RPL_PacketSetLengthFlag(packet.get(), 1), 0);
  ASSERT_EQ(RPL_PacketReset(packet.get()), 1);
  EXPECT_EQ(RPL_PacketSetLengthFlag(packet.get(), 1), 1);
}

// Destroy sets the pointer to null, so a second Destroy sees null and returns 0.
TEST(RplPacket, RefusesDeadAndMissingPackets) {
  RPL_Packet* packet = nullptr;
  ASSERT_EQ(RPL_PacketInit(&packet), 1);
  ASSERT_EQ(RPL_PacketDestroy(&packet), 1);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(RPL_PacketDestroy(&packet), 0);
  EXPECT_EQ(RPL_PacketAddU8Field(nullptr, 1, 1), 0);
  EXPECT_EQ(RPL_PacketGetCurrent(nullptr), nullptr);
  EXPECT_EQ(RPL_PacketInit(nullptr), 0);
}

// Headers are {group, field, length}. The header group's 30 bytes are 6 + 8 + 6 + 6 fields plus
// the 4-byte terminator; group 9 has 8 + 4 + 4 = 16. Each terminator is reported as {-1, -1, 0}.
TEST(RplWalker, ReadsGroupsOfFieldsWhenTheFirstHeaderIsTheRequestHeader) {
  rpl::OwnedPacket written = NewPacket(true);
  ASSERT_EQ(RPL_PacketWriteRequestHeader(written.get(), 5, "S", nullptr, "c", nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(RPL_PacketGroupOpen(written.get(), 9), 1);
  ASSERT_EQ(RPL_PacketAddU32Field(written.get(), 10, 0x00140E10), 1);
  ASSERT_EQ(RPL_PacketAddEmptyField(written.get(), 62), 1);
  ASSERT_EQ(RPL_PacketFinish(written.get()), 1);
  rpl::OwnedPacket packet = PacketOf(sdktest::WholeBytes(written.get()));
  const std::vector<Header> expected = {{6, -1, 30}, {6, 2, 2},   {6, 1, 4},  {6, 5, 2}, {6, 7, 2}, {-1, -1, 0},
                                        {9, -1, 16}, {9, 10, 4}, {9, 62, 0}, {-1, -1, 0}};
  EXPECT_EQ(WalkHeaders(packet.get()), expected);
}

// When the first header is not a request header, each header is read as a bare field, and four
// zero bytes still give {-1, -1, 0}.
TEST(RplWalker, ReadsFieldsWithoutGroupsOtherwise) {
  rpl::OwnedPacket packet = PacketOf(FromHex("80 01 00 09 07 80 00 00 06 00 00 00 00 80 00 00 02"));
  const std::vector<Header> expected = {{-1, 9, 1}, {-1, 6, 0}, {-1, -1, 0}, {-1, 2, 0}};
  EXPECT_EQ(WalkHeaders(packet.get()), expected);
}

// After one byte of field 1 is read, NextField skips the other three. ReadU32 then takes the
// 2-byte value of field 2 and 2 bytes of the next header. The 2 bytes left do not make a header,
// so the walk ends with 0.
TEST(RplWalker, SkipsWhatTheReaderLeftAndRefusesWhatItOverread) {
  rpl::OwnedPacket packet = PacketOf(FromHex("80 04 00 01 00 00 00 07 80 02 00 02 00 09 80 00 00 03"));
  Header h{};
  ASSERT_EQ(RPL_PacketNextField(packet.get(), &h.group, &h.field, &h.length), 1);
  std::uint8_t first = 0;
  ASSERT_EQ(RPL_PacketReadU8(packet.get(), &first), 1);
  ASSERT_EQ(RPL_PacketNextField(packet.get(), &h.group, &h.field, &h.length), 1) << "three bytes skipped";
  EXPECT_EQ(h, (Header{-1, 2, 2}));
  std::uint32_t tooMuch = 0;
  ASSERT_EQ(RPL_PacketReadU32(packet.get(), &tooMuch), 1) << "reads are bounded by the packet, not the field";
  EXPECT_EQ(RPL_PacketNextField(packet.get(), &h.group, &h.field, &h.length), 0);
}

struct Malformed {
  const char* name;
  const char* bytes;
  std::vector<Header> headers;  // what the walker reports before it stops
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class RplWalkerBounds : public ::testing::TestWithParam<Malformed> {};

TEST_P(RplWalkerBounds, StopsAtTheEndOfThePacket) {
  rpl::OwnedPacket packet = PacketOf(FromHex(GetParam().bytes));
  EXPECT_EQ(WalkHeaders(packet.get()), GetParam().headers);
}

// A header whose length runs past the end yields nothing. A word with 0x4000 but not 0x8000
// reports length 0, so the next four zero bytes read as a terminator. A zero word takes all
// remaining bytes as the value.
INSTANTIATE_TEST_SUITE_P(
    Headers, RplWalkerBounds,
    ::testing::Values(Malformed{"ValueRunningPastThePacket", "80 10 00 01 00 00", {}},
                      Malformed{"GroupRunningPastThePacket", "80 40 00 06 80 00 00 02", {}},
                      Malformed{"ShortHeader", "80 00 00 01 80 00", {{-1, 1, 0}}},
                      Malformed{"NoValueBit", "40 00 00 07 00 00 00 00", {{-1, 7, 0}, {-1, -1, 0}}},
                      Malformed{"HeaderWithoutLengthTakesTheRest", "00 00 01 23 aa bb", {{-1, 0x123, 2}}},
                      Malformed{"MaximalLength", "ff ff ff ff", {}}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// The string's length byte says 10 and the buffer holds 5, so 4 characters are copied, a
// terminator is added and size becomes 4. All 10 bytes are still consumed, so the next byte read
// is 0xee.
TEST(RplReaders, CutAStringToTheBufferAndConsumeAllOfIt) {
  rpl::OwnedPacket packet = PacketOf(FromHex("0a 61 62 63 64 65 66 67 68 69 6a ee"));
  char text[5] = {'?', '?', '?', '?', '?'};
  std::int32_t size = sizeof text;
  ASSERT_EQ(RPL_PacketReadString8(packet.get(), text, &size), 1);
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(size, 4);
  std::uint8_t after = 0;
  ASSERT_EQ(RPL_PacketReadU8(packet.get(), &after), 1);
  EXPECT_EQ(after, 0xee);
}

// The string length 5 exceeds the 2 bytes that follow, so the read fails, leaves all 4 bytes
// unread and leaves the buffer untouched.
TEST(RplReaders, RefuseAStringThatIsNotAllThereWithoutConsumingIt) {
  rpl::OwnedPacket packet = PacketOf(FromHex("00 05 61 62"));
  char text[8] = "keep";
  std::int32_t size = sizeof text;
  EXPECT_EQ(RPL_PacketGetString16(packet.get(), text, &size), 0);
  std::int32_t unread = 0;
  ASSERT_EQ(RPL_PacketGetLength(packet.get(), &unread), 1);
  EXPECT_EQ(unread, 4);
  EXPECT_STREQ(text, "keep");
}

// The length byte is 0, so the read succeeds without writing the buffer or changing size.
TEST(RplReaders, LeaveBufferAndSizeAloneForAnEmptyString) {
  rpl::OwnedPacket packet = PacketOf(FromHex("00 01"));
  char text[4] = "abc";
  std::int32_t size = sizeof text;
  ASSERT_EQ(RPL_PacketReadString8(packet.get(), text, &size), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(size, 4);
}

// CopyOut copies the unread bytes without consuming them. ReadData with a null buffer skips bytes,
// but only as many as remain. Once no bytes are left, GetData gives null and 0. WholeHex still
// shows all 9 bytes, and Rewind makes all 9 unread again.
TEST(RplReaders, ReadBigEndianValuesAndSeeTheWholePacket) {
  rpl::OwnedPacket packet = PacketOf(FromHex("01 02 03 04 05 06 07 08 09"));
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  ASSERT_EQ(RPL_PacketReadU16Pair(packet.get(), &first, &second), 1);
  EXPECT_EQ(first, 0x0102);
  EXPECT_EQ(second, 0x0304);
  unsigned char peek[8] = {};
  std::int32_t n = sizeof peek;
  ASSERT_EQ(RPL_PacketCopyOut(packet.get(), peek, &n), 1);
  EXPECT_EQ(n, 5) << "only the unread bytes, none consumed";
  std::uint32_t value = 0;
  ASSERT_EQ(RPL_PacketReadU32(packet.get(), &value), 1);
  EXPECT_EQ(value, 0x05060708u);
  EXPECT_EQ(RPL_PacketReadU16(packet.get(), &first), 0) << "one byte left";
  EXPECT_EQ(RPL_PacketReadData(packet.get(), nullptr, 2), 0);
  EXPECT_EQ(RPL_PacketReadData(packet.get(), nullptr, 1), 1);
  const unsigned char* bytes = nullptr;
  std::int32_t length = -1;
  ASSERT_EQ(RPL_PacketGetData(packet.get(), &bytes, &length), 1);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(sdktest::WholeHex(packet.get()), "010203040506070809");
  ASSERT_EQ(RPL_PacketRewind(packet.get()), 1);
  ASSERT_EQ(RPL_PacketGetLength(packet.get(), &length), 1);
  EXPECT_EQ(length, 9);
}

}  // namespace
