/*
 * Checks sq_connsharing_ipc_rawpacket_parseandcreate, which reads one packet from the unread part
 * of a Drel buffer into a record. Packets come from the fixture's RawPacket, so any header field,
 * length or CRC can be made wrong; OfType and With choose the type, the body and single fields.
 * Each case fixes the result code and how far the read position moves. Incomplete input and a bad
 * magic leave the position where it was. The malformed, bad-type, bad-version and bad-CRC packets
 * shown here are consumed whole, by their declared length, so a packet behind them still lines up.
 * On any result but OK, the record comes back cleared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sharing/ipc_packet_fixture.h"

// A named namespace: in a unity batch the helpers must not meet other tests' names.
namespace ipc_packet_parse_test {

using sdktest::Bytes;
using sdktest::FromHex;
using sdktest::Join;
using sharingtest::Be16;
using sharingtest::Be32;
using sharingtest::Buffer;
using sharingtest::RawPacket;
using sharingtest::Record;
using sharingtest::RplBytes;

// A well-formed packet of the given type around the given body. Its length fields are filled in
// from the parts when Build runs.
RawPacket OfType(std::uint16_t type, Bytes body) {
  RawPacket packet;
  packet.type = type;
  packet.body = std::move(body);
  return packet;
}

// Takes the packet by value, so each case edits its own copy. The change runs before Build, so
// lengths it leaves unset still follow the parts.
RawPacket With(RawPacket packet, const std::function<void(RawPacket&)>& change) {
  change(packet);
  return packet;
}

// The time-out is 250,000, then the RPL length and RPL bytes, then an attempt count of 4 unless
// left out. For the 13-byte RPL below that is 4 + 4 + 13 + 4 = 25 bytes.
Bytes RequestBody(const Bytes& rpl, bool withAttempts = true) {
  Bytes body = Join({Be32(250000), Be32(static_cast<std::uint32_t>(rpl.size())), rpl});
  if (withAttempts) body = Join({body, Be32(4)});
  return body;
}

// What a parsed record must hold beyond its result.
using RecordCheck = std::function<void(Record&)>;

// consumed is the read position expected after one call on a buffer holding only bytes; check runs
// only when the result is PARSE_OK.
struct ParseCase {
  const char* name;
  Bytes bytes;
  int result;
  std::size_t consumed;
  RecordCheck check = nullptr;
};

// Each case alone in the buffer: the result, how far the read position moved, and the record
// (cleared for every result but 0).
TEST(IpcPacketParse, ResultsAndReadPositionsFollowThePacket) {
  // Thirteen bytes carried as an opaque RPL payload, which makes the request 29 + 25 = 54 bytes.
  const Bytes rpl = FromHex("00060000 80050001 00 00000000");
  const Bytes request = RawPacket{OfType(6, RequestBody(rpl))}.Build();
  const Bytes requestWithCrc = With(OfType(6, RequestBody(rpl)), [](RawPacket& p) {
                                 p.crcFlag = 1;
                                 p.appendCrc = true;
                               }).Build();
  Bytes damagedCrc = requestWithCrc;
  // Byte 40 falls inside the RPL bytes: the body starts at 29 and the RPL at 37. Every length
  // stays intact, so only the CRC comparison fails.
  damagedCrc[40] ^= 0x01;  // a body byte
  const std::size_t requestSize = request.size();

  // Single-packet counts are 29 header bytes plus body and extra bytes; for example, a two-byte
  // type-4 value gives 31. Length 5 reads as a bad magic without moving, while a request missing
  // its attempt count still parses, with attempts set to 3.
  const ParseCase cases[] = {
      {"three bytes", FromHex("A55A53"), SQ_CONNSHARING_IPC_PARSE_INCOMPLETE, 0},
      {"nothing", Bytes{}, SQ_CONNSHARING_IPC_PARSE_INCOMPLETE, 0},
      {"wrong first word", FromHex("A55A5372 00000019"), SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC, 0},
      {"magic without length", FromHex("A55A5371 0000"), SQ_CONNSHARING_IPC_PARSE_INCOMPLETE, 0},
      {"length 5", FromHex("A55A5371 00000005 00"), SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC, 0},
      {"packet not all there", Bytes(request.begin(), request.end() - 1), SQ_CONNSHARING_IPC_PARSE_INCOMPLETE, 0},
      {"request", request, SQ_CONNSHARING_IPC_PARSE_OK, requestSize,
       [&](Record& r) {
         // 7 is RawPacket's default packet id.
         EXPECT_EQ(r->packet_id, 7u);
         EXPECT_EQ(r->crc_flag, 0);
         const auto& body = r.body<sq_connsharing_ipc_body_request>();
         EXPECT_EQ(body.timeout_us, 250000u);
         EXPECT_EQ(body.attempts, 4u);
         EXPECT_EQ(RplBytes(body.rpl), rpl);
       }},
      {"request with its CRC", requestWithCrc, SQ_CONNSHARING_IPC_PARSE_OK, requestWithCrc.size(),
       [](Record& r) { EXPECT_EQ(r->crc_flag, 1); }},
      {"a body byte changed under the CRC", damagedCrc, SQ_CONNSHARING_IPC_PARSE_BAD_CRC, damagedCrc.size()},
      {"CRC flag without room for the CRC",
       With(OfType(4, Be16(1)), [](RawPacket& p) { p.crcFlag = 1; }).Build(), SQ_CONNSHARING_IPC_PARSE_MALFORMED,
       31},
      {"CRC flag 2 means none", With(OfType(4, Be16(0x1234)), [](RawPacket& p) { p.crcFlag = 2; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_OK, 31,
       [](Record& r) {
         // Flag byte 2 reads as no CRC and is reported as 0, so the 31 bytes hold no CRC and all
         // of them are consumed.
         EXPECT_EQ(r->crc_flag, 0);
         EXPECT_EQ(r.body<sq_connsharing_ipc_body_value>().value, 0x1234);
       }},
      {"type 8", OfType(8, Be16(1)).Build(), SQ_CONNSHARING_IPC_PARSE_BAD_TYPE, 31},
      {"type 0", OfType(0, {}).Build(), SQ_CONNSHARING_IPC_PARSE_BAD_TYPE, 29},
      {"version 2", With(OfType(4, Be16(1)), [](RawPacket& p) { p.version = 2; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_BAD_VERSION, 31},
      {"header length 25 skips 4 bytes",
       With(OfType(4, Be16(0xABCD)),
            [](RawPacket& p) {
              // 25 - 21 = 4 extra header bytes, skipped before the body: 29 + 4 + 2 = 35 bytes
              // consumed.
              p.headerLength = 25;
              p.extraHeader = FromHex("FFFFFFFF");
            })
           .Build(),
       SQ_CONNSHARING_IPC_PARSE_OK, 35, [](Record& r) { EXPECT_EQ(r.body<sq_connsharing_ipc_body_value>().value, 0xABCD); }},
      {"header length 20", With(OfType(2, {}), [](RawPacket& p) { p.headerLength = 20; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 29},
      {"header length 1", With(OfType(2, {}), [](RawPacket& p) { p.headerLength = 1; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 29},
      {"header length past the packet", With(OfType(2, {}), [](RawPacket& p) { p.headerLength = 0xFFFF; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 29},
      {"body length past the packet", With(OfType(4, Be16(1)), [](RawPacket& p) { p.bodyLength = 3; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 31},
      {"body length 4 GiB", With(OfType(4, Be16(1)), [](RawPacket& p) { p.bodyLength = 0xFFFFFFFF; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 31},
      {"bytes after the body are ignored", With(OfType(4, Be16(2)), [](RawPacket& p) { p.afterBody = {9, 9, 9}; }).Build(),
       SQ_CONNSHARING_IPC_PARSE_OK, 34, [](Record& r) { EXPECT_EQ(r.body<sq_connsharing_ipc_body_value>().value, 2); }},
      {"request without attempts", OfType(6, RequestBody(rpl, false)).Build(), SQ_CONNSHARING_IPC_PARSE_OK,
       requestSize - 4, [](Record& r) { EXPECT_EQ(r.body<sq_connsharing_ipc_body_request>().attempts, 3u); }},
      {"request with half its attempts", OfType(6, Join({RequestBody(rpl, false), Be16(0)})).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, requestSize - 2},
      {"request RPL length past its body",
       OfType(6, Join({Be32(1), Be32(0x7FFFFFFF), rpl})).Build(), SQ_CONNSHARING_IPC_PARSE_MALFORMED,
       29 + 8 + rpl.size()},
      {"request with an empty RPL packet", OfType(6, RequestBody({})).Build(), SQ_CONNSHARING_IPC_PARSE_OK, 41,
       [](Record& r) { EXPECT_EQ(RplBytes(r.body<sq_connsharing_ipc_body_request>().rpl), Bytes{}); }},
      {"response", OfType(7, Join({Be16(0), Be32(static_cast<std::uint32_t>(rpl.size())), rpl})).Build(),
       SQ_CONNSHARING_IPC_PARSE_OK, 35 + rpl.size(),
       [&](Record& r) { EXPECT_EQ(RplBytes(r.body<sq_connsharing_ipc_body_response>().rpl), rpl); }},
      {"response without its RPL length", OfType(7, Be16(0x8001)).Build(), SQ_CONNSHARING_IPC_PARSE_MALFORMED, 31},
      {"flag byte 7 reads as 1", OfType(5, {7}).Build(), SQ_CONNSHARING_IPC_PARSE_OK, 30,
       [](Record& r) { EXPECT_EQ(r.body<sq_connsharing_ipc_body_flag>().flag, 1); }},
      {"flag without its byte", OfType(5, {}).Build(), SQ_CONNSHARING_IPC_PARSE_MALFORMED, 29},
      {"value of one byte", OfType(4, {1}).Build(), SQ_CONNSHARING_IPC_PARSE_MALFORMED, 30},
      {"map", OfType(3, FromHex("0002 0001 000A 0002 0014")).Build(), SQ_CONNSHARING_IPC_PARSE_OK, 39,
       [](Record& r) { EXPECT_EQ(Drel_TreeCount(r.body<sq_connsharing_ipc_body_map>().entries), 2); }},
      {"map with a key twice", OfType(3, FromHex("0002 0001 000A 0001 0014")).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 39},
      {"map counting more pairs than it has", OfType(3, FromHex("0003 0001 000A 0002 0014")).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 39},
      {"error with its text", OfType(1, FromHex("8004 0003 616263")).Build(), SQ_CONNSHARING_IPC_PARSE_OK, 36,
       [](Record& r) {
         const auto& error = r.body<sq_connsharing_ipc_body_error>();
         EXPECT_EQ(error.code, SQ_CONNSHARING_IPC_ERROR_BAD_TYPE);
         // The three bytes after the two-byte code and two-byte text length come back as a
         // terminated C string.
         EXPECT_STREQ(error.text, "abc");
       }},
      {"error text past its body", OfType(1, FromHex("8004 0004 616263")).Build(),
       SQ_CONNSHARING_IPC_PARSE_MALFORMED, 36},
  };
  // Each case gets its own buffer and record, so no read position or body carries over from an
  // earlier case.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer in(c.bytes);
    Record record;
    // A fatal assertion ends the test here, before checks written for another result can run on
    // this record.
    ASSERT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), c.result);
    // The buffer held only this case's bytes, so the read position equals the bytes consumed.
    EXPECT_EQ(in.ReadPosition(), static_cast<std::int32_t>(c.consumed));
    if (c.result != SQ_CONNSHARING_IPC_PARSE_OK) {
      // A failed parse leaves no type, no body and packet id 0.
      EXPECT_EQ(record->type, 0);
      EXPECT_EQ(record->body, nullptr);
      EXPECT_EQ(record->packet_id, 0u);
    } else if (c.check) {
      c.check(record);
    }
  }
}

// A length field with no room for the header: the packet is malformed as soon as its bytes
// are there, and the parser reads on in step with the packet behind it.
TEST(IpcPacketParse, ALengthTooShortForTheHeaderIsMalformedAndTheNextPacketParsesWhole) {
  // The packet placed behind the short one: a type-6 request with id 99 and a 5-byte RPL packet.
  const Bytes next = With(OfType(6, RequestBody(FromHex("0102030405"))), [](RawPacket& p) { p.packetId = 99; }).Build();
  // 6 and 24 are below 25, the length of a whole bodyless packet (29 - 4); 25 is the control that
  // parses.
  for (std::uint32_t length : {6u, 24u, 25u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    // A type-2 packet cut (or not) to the length: L - 4 bytes after the length field.
    Bytes first = OfType(2, {}).Build();
    // With L = 6, the magic, the length and the header-length field remain (10 bytes); L = 24 cuts
    // the last byte of reserved2; L = 25 keeps all 29 bytes.
    first.resize(4 + length);
    for (int i = 0; i < 4; ++i) first[4 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    const int expected = length < 25 ? SQ_CONNSHARING_IPC_PARSE_MALFORMED : SQ_CONNSHARING_IPC_PARSE_OK;

    Buffer alone(first);
    Record record;
    EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(alone.get(), record.fresh()), expected)
        << "no waiting for bytes past the packet";
    // The whole declared packet, 4 + L bytes, is consumed even when it is malformed.
    EXPECT_EQ(alone.ReadPosition(), static_cast<std::int32_t>(first.size()));

    // With the request behind it, the first call must stop at exactly 4 + L bytes, so the next
    // call starts on the request's magic.
    Buffer in(Join({first, next}));
    EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), expected);
    EXPECT_EQ(in.ReadPosition(), static_cast<std::int32_t>(first.size()));
    ASSERT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_OK);
    EXPECT_EQ(record->packet_id, 99u);
    EXPECT_EQ(RplBytes(record.body<sq_connsharing_ipc_body_request>().rpl), FromHex("0102030405"));
    // Both packets are used up, and an empty remainder reads as incomplete.
    EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_INCOMPLETE);
  }
}

TEST(IpcPacketParse, PacketsArriveInPiecesAndTogether) {
  const Bytes first = With(OfType(4, Be16(1)), [](RawPacket& p) { p.packetId = 1; }).Build();
  // A 300-byte RPL packet, so cutting the packet in half lands inside the body.
  const Bytes second = With(OfType(6, RequestBody(Bytes(300, 0x42))), [](RawPacket& p) { p.packetId = 2; }).Build();
  const Bytes third = With(OfType(2, {}), [](RawPacket& p) { p.packetId = 3; }).Build();
  const std::size_t half = second.size() / 2;

  Buffer in(Join({first, Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(half))}));
  Record record;
  ASSERT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_OK);
  EXPECT_EQ(record->packet_id, 1u);
  // The second packet is only half there, so the result is INCOMPLETE, the read position stays at
  // its start and the record is cleared.
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_INCOMPLETE);
  EXPECT_EQ(in.ReadPosition(), static_cast<std::int32_t>(first.size())) << "at the start of the second packet";
  EXPECT_EQ(record->body, nullptr);

  // The test relies only on parsing going on from the start of the second packet after compacting
  // and appending.
  ASSERT_EQ(Drel_BufferCompact(in.get()), 1);
  in.Append(Join({Bytes(second.begin() + static_cast<std::ptrdiff_t>(half), second.end()), third}));
  // The buffer now holds all of the second packet followed by the third, and two calls take them
  // in order.
  ASSERT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_OK);
  EXPECT_EQ(record->packet_id, 2u);
  EXPECT_EQ(RplBytes(record.body<sq_connsharing_ipc_body_request>().rpl), Bytes(300, 0x42));
  ASSERT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_OK);
  EXPECT_EQ(record->packet_id, 3u);
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_INCOMPLETE);

  // A bad first word does not move: the same answer again, nothing skipped.
  Buffer garbage(Join({FromHex("00000000"), first}));
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(garbage.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC);
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(garbage.get(), record.fresh()), SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC);
  // Calling again only repeats BAD_MAGIC, so the valid packet behind the four zero bytes is never
  // reached; a caller must drop bytes itself.
  EXPECT_EQ(garbage.ReadPosition(), 0);

  // A null buffer or a null record gives PARSE_FAILED, a code apart from the packet results above.
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(nullptr, record.get()), SQ_CONNSHARING_IPC_PARSE_FAILED);
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), nullptr), SQ_CONNSHARING_IPC_PARSE_FAILED);
}

}  // namespace ipc_packet_parse_test
