// The header of the messages between processes: what a reader takes and what it refuses.
#include "remoting/envelope.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace plat::com::remoting;

TEST(RemotingEnvelope, AHeaderReadsBackAndAnythingElseIsRefused) {
  MessageHeader written;
  written.kind = MessageKind::kCall;
  written.callId = 0x01020304;
  written.objectId = 0x1122334455667788;
  written.iid = plat::com::GuidFromText("00112233-4455-6677-8899-AABBCCDDEEFF");
  written.slot = 9;
  // The status given to SealMessage is the one ReadHeader hands back below.
  WireWriter message = StartMessage(written);
  message.U32(0xCAFE);
  SealMessage(message, E_FAIL);
  const std::vector<std::uint8_t> framed = message.Data();
  // The prefix gives the length of everything that follows it.
  ASSERT_EQ(FrameLength(std::span<const std::uint8_t, kFramePrefixBytes>(framed.data(), kFramePrefixBytes)),
            framed.size() - kFramePrefixBytes);
  // ReadHeader takes the bytes after the frame prefix, so the prefix is dropped first.
  const std::vector<std::uint8_t> good(framed.begin() + kFramePrefixBytes, framed.end());

  std::span<const std::uint8_t> payload;
  const auto read = ReadHeader(good, payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, MessageKind::kCall);
  EXPECT_EQ(read->callId, written.callId);
  EXPECT_EQ(read->status, E_FAIL);
  EXPECT_EQ(read->objectId, written.objectId);
  EXPECT_EQ(read->iid, written.iid);
  EXPECT_EQ(read->slot, 9u);
  // These are the four bytes of the U32 written after the header.
  EXPECT_EQ(payload.size(), 4u);

  struct Case {
    const char* what;
    std::size_t offset;  // of the byte changed; past the end: the message cut there
    std::uint8_t value;
  };
  const Case cases[] = {
      {"another magic", 0, 'X'},   {"another version", 4, 2},     {"kind 0", 6, 0},
      {"an unknown kind", 6, 10},  {"reserved byte set", 7, 1},   {"cut inside the header", 43, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    // Only the cut case shortens the message; every other case overwrites one byte of a copy of
    // the good message.
    if (c.what == std::string_view("cut inside the header"))
      bad.resize(c.offset);
    else
      bad[c.offset] = c.value;
    // Each single change is enough for ReadHeader to refuse the whole message.
    EXPECT_FALSE(ReadHeader(bad, payload));
  }
}

}  // namespace
