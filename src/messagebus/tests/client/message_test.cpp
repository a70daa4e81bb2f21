// Messages and their header: sizes, the template, received headers of both versions,
// replies made from requests, and the names of the module statuses.
#include "messagebus/client/message.h"
#include "messagebus/client/module_status.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Tavin::Message;
using Tavin::MessageHeader;

MessageHeader Received(WORD version, DWORD totalSize, DWORD session) {
  MessageHeader header;
  // Each byte gets a distinct value based on its index, so a copied byte can be traced to where it
  // came from.
  for (std::size_t i = 0; i < header.bytes.size(); ++i) header.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  header.SetField(MessageHeader::kVersionOffset, 2, version);
  header.setTotalSize(totalSize);
  header.SetField(MessageHeader::kSessionOffset, 4, session);
  return header;
}

// 114 is the size with all three texts empty, and each character adds 2 bytes. For example, "abc",
// "def", "" gives 114 + 2 × 6 = 126.
TEST(BusMessages, TheTotalSizeCountsTheHeaderAndTheThreeTextsWithTheirTerminators) {
  const struct {
    std::u16string name, source, payload;
    DWORD size;
  } cases[] = {
      {u"abc", u"def", u"", 126},
      {u"Core.Firewall.ProtectionStatusChange", u"PTX", u"", 114 + 2 * (36 + 3)},
      {u"N", u"S", u"{\"a\":1}", 114 + 2 * (1 + 1 + 7)},
  };
  for (const auto& c : cases) {
    const auto message = Tavin::createMessage(c.name, c.source, c.payload);
    ASSERT_TRUE(message);
    const MessageHeader& header = *message->header();
    EXPECT_EQ(header.totalSize(), c.size);
    EXPECT_EQ(header.Field(0, 2), 1u) << "mark";
    EXPECT_EQ(header.flags(), 0u);
    EXPECT_EQ(header.version(), 2u);
    // Bytes 100 to 103 hold the session extension the template carries (11 and 8), and bytes 12 to
    // 99 stay zero.
    EXPECT_EQ(header.Field(100, 2), 11u) << "session extension";
    EXPECT_EQ(header.Field(102, 2), 8u);
    EXPECT_EQ(header.sessionId(), DWORD{0});
    for (std::size_t i = 12; i < 100; ++i) EXPECT_EQ(header.bytes[i], 0) << i;
  }
}

// An empty source is replaced by the module's file name after the last backslash, and the total
// size grows by that name's characters.
TEST(BusMessages, AnEmptySourceBecomesTheModulesFileName) {
  const auto named = Tavin::createMessage(u"N", u"PTX", u"");
  EXPECT_EQ(named->source(), u"PTX");
  const auto unnamed = Tavin::createMessage(u"N", u"", u"");
  WCHAR path[MAX_PATH];
  const std::u16string program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  EXPECT_EQ(unnamed->source(), program.substr(program.rfind(u'\\') + 1)) << "the test program holds this code";
  EXPECT_EQ(unnamed->header()->totalSize(), 114 + 2 * (1 + unnamed->source().size()));
}

TEST(BusMessages, AReceivedHeaderIsCopiedWholeOrUpgradedToVersionTwo) {
  // Version-1 and version-3 headers keep only their first 100 bytes, take the template's
  // extension, gain 8 bytes of size and report session 0. For example, version 1 with size 200
  // gives 208. A version-2 header keeps all 108 bytes, its size and its session 9.
  const struct {
    const char* what;
    WORD version;
    DWORD size, session;
    DWORD expectedSize, expectedSession;
    std::size_t copied;
  } cases[] = {
      {"version 1", 1, 200, 9, 208, 0, 100},
      {"version 2", 2, 200, 9, 200, 9, 108},
      {"version 3", 3, 120, 9, 128, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageHeader received = Received(c.version, c.size, c.session);
    Message message(u"N", u"S", u"");
    message.copyHeader(&received);
    const MessageHeader& header = *message.header();
    EXPECT_EQ(header.version(), 2u);
    EXPECT_EQ(header.totalSize(), c.expectedSize);
    EXPECT_EQ(header.sessionId(), c.expectedSession);
    for (std::size_t i = 12; i < c.copied && i < 100; ++i) EXPECT_EQ(header.bytes[i], received.bytes[i]) << i;
    if (c.copied == 100) {
      EXPECT_EQ(header.Field(100, 2), 11u) << "the template's extension";
    }
  }
  Message message(u"N", u"S", u"");
  const MessageHeader before = *message.header();
  // A null header resets the header to the template, which also drops the size that the texts had
  // set.
  message.copyHeader(nullptr);
  EXPECT_EQ(message.header()->bytes, MessageHeader::Template().bytes) << "no header: the template";
  EXPECT_NE(message.header()->totalSize(), before.totalSize());
}

TEST(BusMessages, AReplyMadeFromARequestCarriesItsRouteAndIndexWhereTheBusLooks) {
  // The request is given a received version-2 header with the request flag, so that createReply
  // takes the reply path.
  const auto request = Tavin::createMessage(u"Ask", u"S", u"");
  MessageHeader received = Received(2, 0, 1);
  received.setFlags(MessageHeader::kRequestFlag);
  request->copyHeader(&received);
  const auto reply = request->createReply(u"Ask.Reply", u"R", u"{}");
  ASSERT_TRUE(reply);
  const MessageHeader& header = *reply->header();
  EXPECT_EQ(header.flags(), MessageHeader::kReplyFlag);
  // The texts are "Ask.Reply" (9), "R" (1) and "{}" (2), so the size is 114 + 2 × 12.
  EXPECT_EQ(header.totalSize(), 114u + 2 * (9 + 1 + 2));
  // Three ranges of the request are moved: 12–35 to 36–59, 60–71 to 72–83, and 84–91 to 92–99. The
  // reply's bytes 12–35 stay zero.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(header.bytes[36 + i], received.bytes[12 + i]) << i;
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(header.bytes[72 + i], received.bytes[60 + i]) << i;
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(header.bytes[92 + i], received.bytes[84 + i]) << i;
  for (std::size_t i = 12; i < 36; ++i) EXPECT_EQ(header.bytes[i], 0) << i;

  received.setFlags(0);  // a notice: its reply stays a plain message
  request->copyHeader(&received);
  const auto plain = request->createReply(u"Ask.Reply", u"R", u"{}");
  // A reply made from a non-request matches, byte for byte, a new message with the same texts.
  EXPECT_EQ(plain->header()->bytes, Tavin::createMessage(u"Ask.Reply", u"R", u"{}")->header()->bytes);
}

TEST(BusMessages, EveryModuleStatusHasItsName) {
  // Any value not listed by name, including 0x80000016, 0x80000000 and 1, maps to
  // MODULE_STATUS_UNKNOWN.
  const struct {
    DWORD status;
    const char16_t* name;
  } cases[] = {
      {0, u"MODULE_STATUS_SUCCESS"},
      {0x80000001, u"MODULE_STATUS_NOT_SUPPORTED"},
      {0x80000007, u"MODULE_STATUS_INVALID_HANDLE"},
      {0x8000000D, u"MODULE_STATUS_TIMEOUT"},
      {0x8000000E, u"MODULE_STATUS_NO_SUBSCRIBERS"},
      {0x80000015, u"MODULE_STATUS_SESSION_INVALID"},
      {0x800000FF, u"MODULE_STATUS_INVALID_STATE"},
      {0x80000016, u"MODULE_STATUS_UNKNOWN"},
      {0x80000000, u"MODULE_STATUS_UNKNOWN"},
      {1, u"MODULE_STATUS_UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(Tavin::ModuleStatusName(c.status)), c.name) << c.status;
}

}  // namespace
