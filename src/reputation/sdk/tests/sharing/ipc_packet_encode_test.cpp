/*
 * Checks the sharing IPC codec from the sending side. Records are set up with
 * sq_connsharing_ipc_ipcpacket_init_type, filled through their typed bodies, and written into a
 * Drel buffer by sq_connsharing_ipc_rawpacket_create. The expected bytes are spelled out in hex,
 * which pins the layout: a 29-byte big-endian header, then the body, then a trailing CRC-32 when
 * the flag is set. A round trip through the parser checks that each type comes back field for
 * field, with and without the CRC, and encodes to the same bytes again. Further cases show that a
 * refused record leaves the output buffer untouched, and which types and arguments a record can be
 * initialised with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sharing/ipc_packet_fixture.h"

// A named namespace: in a unity batch the helpers must not meet other tests' names.
namespace ipc_packet_encode_test {

using sdktest::Bytes;
using sdktest::FromHex;
using sdktest::Join;
using sharingtest::Be32;
using sharingtest::Buffer;
using sharingtest::Record;
using sharingtest::RplBytes;

// Bytes 0, 1, 2 … n-1, wrapping after 255, so a shifted or dropped payload byte shows up in the
// comparison.
Bytes Counting(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}

// A request record with a 100-byte RPL packet, as a pipe client sends one.
void MakeRequest(Record& record, std::uint8_t crcFlag) {
  // A fatal assertion here returns only from this helper, not from the test, so a failed set-up is
  // reported here and then again by the byte comparison.
  ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(record.get(), SQ_CONNSHARING_IPC_TYPE_REQUEST, 0), 1);
  // Four different bytes, so seeing 01020304 in the expected header proves the id is written
  // big-endian.
  record->packet_id = 0x01020304;
  record->crc_flag = crcFlag;
  auto& request = record.body<sq_connsharing_ipc_body_request>();
  // 5,000,000 microseconds appears as 004C4B40 in the expected body.
  request.timeout_us = 5000000;
  request.attempts = 3;
  const Bytes rpl = Counting(100);
  ASSERT_EQ(RPL_PacketSetData(request.rpl, rpl.data(), 100), 1);
  // Whatever was read of it, the whole packet goes.
  ASSERT_EQ(RPL_PacketReadData(request.rpl, nullptr, 10), 1);
}

// Returns the unread part of a fresh buffer, which is exactly what the encoder appended. EXPECT_EQ
// is used because a fatal assertion cannot be used in a function that returns a value; a refusal
// therefore compares as an empty result.
Bytes Encode(Record& record) {
  Buffer out;
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_create(record.get(), out.get()), 1);
  return out.Unread();
}

TEST(IpcPacketEncode, PacketsAreWrittenByteForByteBigEndian) {
  // Fields in order: magic; length, counting the bytes after the magic (141 - 4 = 137 = 0x89);
  // header length 0x15 = 21, which is the 29 header bytes less magic and length; packet id; type;
  // version; reserved; body length; CRC flag; reserved2.
  const Bytes requestHeader = FromHex("A55A5371 00000089 0015 01020304 0006 0001 0000 00000070 00 00000000");
  // Body length 0x70 = 112: a 4-byte time-out, a 4-byte RPL length of 0x64 = 100, the 100 RPL
  // bytes, and a 4-byte attempt count.
  const Bytes requestBody = Join({FromHex("004C4B40 00000064"), Counting(100), FromHex("00000003")});
  {
    SCOPED_TRACE("type 6 without CRC: 141 bytes");
    Record request;
    MakeRequest(request, 0);
    const Bytes encoded = Encode(request);
    EXPECT_EQ(encoded.size(), 141u);
    // 29 header bytes plus 112 body bytes give 141.
    EXPECT_EQ(encoded, Join({requestHeader, requestBody}));
  }
  {
    SCOPED_TRACE("type 6 with CRC: 145 bytes");
    Record request;
    MakeRequest(request, 1);
    const Bytes encoded = Encode(request);
    // Only the length (0x8D = 141, four more for the CRC) and the flag byte differ from the header
    // above.
    Bytes expected = Join({FromHex("A55A5371 0000008D 0015 01020304 0006 0001 0000 00000070 01 00000000"), requestBody});
    // The CRC runs from the length field to the end of the body, skipping the magic. It is
    // computed here by zlib, apart from the SDK, and appended big-endian.
    const Bytes crc = Be32(sharingtest::ZlibCrc(expected.data() + 4, expected.size() - 4));
    EXPECT_EQ(encoded, Join({expected, crc}));
  }
  {
    SCOPED_TRACE("type 2: 29 bytes");
    Record empty;
    // Type 2 has no body, so the packet is the 29-byte header alone, with length 0x19 = 25.
    ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(empty.get(), SQ_CONNSHARING_IPC_TYPE_EMPTY, 0), 1);
    // reserved2 is copied to the wire as set; version and reserved are not, as the next lines
    // show.
    empty->packet_id = 0xFFFFFFFE;
    empty->reserved2 = 0x11223344;
    empty->version = 9;   // the encoder writes version 1
    empty->reserved = 5;  // and a reserved 0
    EXPECT_EQ(Encode(empty), FromHex("A55A5371 00000019 0015 FFFFFFFE 0002 0001 0000 00000000 00 11223344"));
  }
  {
    SCOPED_TRACE("type 7 with an empty RPL packet: RPL length 0");
    Record response;
    ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(response.get(), SQ_CONNSHARING_IPC_TYPE_RESPONSE, 0), 1);
    // The body is the result in two bytes, then a four-byte RPL length, here 0 with no RPL bytes.
    // That gives body length 6, a 35-byte packet and length 0x1F = 31.
    response.body<sq_connsharing_ipc_body_response>().result = SQ_CONNSHARING_IPC_RESULT_TIMEOUT;
    EXPECT_EQ(Encode(response),
              FromHex("A55A5371 0000001F 0015 00000000 0007 0001 0000 00000006 00 00000000 8001 00000000"));
  }
  {
    SCOPED_TRACE("type 3: pairs in ascending key order");
    Record map;
    ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(map.get(), SQ_CONNSHARING_IPC_TYPE_MAP, 0), 1);
    // Keys go in out of order, so the ascending order on the wire must come from the encoder.
    for (const auto& [key, value] : {std::pair{0xFFFF, 1}, std::pair{5, 0x50}, std::pair{1, 0x10}})
      ASSERT_EQ(sq_connsharing_ipc_ipcpacket_map_add(map.get(), static_cast<uint16_t>(key),
                                                     static_cast<uint16_t>(value)),
                1);
    // A repeated key is refused with 0, and the expected bytes show that key 5 keeps its first
    // value 0x50.
    EXPECT_EQ(sq_connsharing_ipc_ipcpacket_map_add(map.get(), 5, 0), 0) << "a key once";
    // The body is a two-byte pair count of 3, then each key and value in two bytes, in ascending
    // key order. 2 + 3 × 4 = 14 = 0x0E, so the packet is 43 bytes with length 0x27 = 39.
    EXPECT_EQ(Encode(map),
              FromHex("A55A5371 00000027 0015 00000000 0003 0001 0000 0000000E 00 00000000 "
                      "0003 0001 0010 0005 0050 FFFF 0001"));
  }
}

// Each type encoded and parsed back gives the same record, and encoding that gives the same
// bytes again.
TEST(IpcPacketEncode, EveryTypeComesBackFromItsBytes) {
  // The request and response fillers capture this by reference; it outlives them because they run
  // only inside this test.
  const std::string rplText = "a cloud answer";
  // A filler names the case, gives the type for init_type, and sets the body fields that type
  // needs in order to be encodable.
  struct Filler {
    const char* name;
    std::uint16_t type;
    std::function<void(Record&)> fill;
  };
  const Filler fillers[] = {
      {"error with a text", SQ_CONNSHARING_IPC_TYPE_ERROR,
       [](Record& r) {
         auto& error = r.body<sq_connsharing_ipc_body_error>();
         error.code = SQ_CONNSHARING_IPC_ERROR_BAD_TYPE;
         // Static, so the pointer stays valid after the lambda returns and through Encode.
         static char text[] = "unsupported";
         error.text = text;  // handed back before the record frees its body
         error.text_length = 11;
       }},
      {"error without text", SQ_CONNSHARING_IPC_TYPE_ERROR,
       [](Record& r) { r.body<sq_connsharing_ipc_body_error>().code = SQ_CONNSHARING_IPC_ERROR_BAD_VERSION; }},
      {"empty", SQ_CONNSHARING_IPC_TYPE_EMPTY, [](Record&) {}},
      {"map", SQ_CONNSHARING_IPC_TYPE_MAP,
       [](Record& r) {
         // Values are twice each key; key 600 needs both bytes of its two-byte field.
         for (std::uint16_t key : {9, 3, 600}) sq_connsharing_ipc_ipcpacket_map_add(r.get(), key, key * 2);
       }},
      {"empty map", SQ_CONNSHARING_IPC_TYPE_MAP, [](Record&) {}},
      {"value", SQ_CONNSHARING_IPC_TYPE_VALUE, [](Record& r) { r.body<sq_connsharing_ipc_body_value>().value = 0xBEEF; }},
      {"flag", SQ_CONNSHARING_IPC_TYPE_FLAG, [](Record& r) { r.body<sq_connsharing_ipc_body_flag>().flag = 1; }},
      {"request", SQ_CONNSHARING_IPC_TYPE_REQUEST,
       [&](Record& r) {
         auto& request = r.body<sq_connsharing_ipc_body_request>();
         // The largest 32-bit time-out, to show that no high bits are lost on the way back.
         request.timeout_us = 0xFFFFFFFF;
         request.attempts = 9;
         RPL_PacketSetData(request.rpl, rplText.data(), static_cast<int32_t>(rplText.size()));
       }},
      {"response", SQ_CONNSHARING_IPC_TYPE_RESPONSE,
       [&](Record& r) {
         auto& response = r.body<sq_connsharing_ipc_body_response>();
         RPL_PacketSetData(response.rpl, rplText.data(), static_cast<int32_t>(rplText.size()));
       }},
      {"failed response", SQ_CONNSHARING_IPC_TYPE_RESPONSE,
       [](Record& r) { r.body<sq_connsharing_ipc_body_response>().result = SQ_CONNSHARING_IPC_RESULT_OTHER; }},
  };
  for (const Filler& filler : fillers) {
    // Each case runs without and then with the CRC, so every body type is round-tripped with the
    // CRC tail too.
    for (std::uint8_t crc : {0, 1}) {
      SCOPED_TRACE(std::string(filler.name) + (crc == 1 ? " with CRC" : ""));
      Record original;
      ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(original.get(), filler.type, 0), 1);
      // Adding the flag gives the two runs different packet ids.
      original->packet_id = 0xA0B0C0D0u + crc;
      original->crc_flag = crc;
      // A non-zero reserved2 must survive the round trip, unlike version and reserved.
      original->reserved2 = 0xDEADBEEF;
      filler.fill(original);
      const Bytes bytes = Encode(original);
      // Once its bytes are encoded, the static text is detached from the original, so the
      // original's uninit at scope end is never handed the static array.
      if (filler.type == SQ_CONNSHARING_IPC_TYPE_ERROR) original.body<sq_connsharing_ipc_body_error>().text = nullptr;

      Buffer in(bytes);
      Record parsed;
      ASSERT_EQ(sq_connsharing_ipc_rawpacket_parseandcreate(in.get(), parsed.get()), SQ_CONNSHARING_IPC_PARSE_OK);
      // The parser must take exactly the encoded packet and leave nothing unread.
      EXPECT_EQ(in.Unread(), Bytes{});
      EXPECT_EQ(parsed->packet_id, original->packet_id);
      EXPECT_EQ(parsed->type, filler.type);
      // The encoder wrote version 1 whatever the record held.
      EXPECT_EQ(parsed->version, 1);
      EXPECT_EQ(parsed->crc_flag, crc);
      EXPECT_EQ(parsed->reserved2, 0xDEADBEEFu);
      EXPECT_EQ(Encode(parsed), bytes);
      switch (filler.type) {
        case SQ_CONNSHARING_IPC_TYPE_ERROR: {
          const auto& error = parsed.body<sq_connsharing_ipc_body_error>();
          // An error encoded without text parses to a null text pointer, not to an empty string.
          if (error.text_length == 0) {
            EXPECT_EQ(error.text, nullptr);
          } else {
            // A C-string comparison works only if the parser ends the 11 text bytes with a
            // terminator.
            EXPECT_STREQ(error.text, "unsupported");
          }
          break;
        }
        // Type 2 parses to a record with no body at all.
        case SQ_CONNSHARING_IPC_TYPE_EMPTY: EXPECT_EQ(parsed->body, nullptr); break;
        case SQ_CONNSHARING_IPC_TYPE_REQUEST: {
          const auto& request = parsed.body<sq_connsharing_ipc_body_request>();
          EXPECT_EQ(request.timeout_us, 0xFFFFFFFFu);
          EXPECT_EQ(request.attempts, 9u);
          EXPECT_EQ(RplBytes(request.rpl), Bytes(rplText.begin(), rplText.end()));
          break;
        }
        case SQ_CONNSHARING_IPC_TYPE_RESPONSE: {
          const auto& response = parsed.body<sq_connsharing_ipc_body_response>();
          // The "failed response" case sets only the result, so here the result field and an RPL
          // packet left without data are compared.
          const auto& sent = original.body<sq_connsharing_ipc_body_response>();
          EXPECT_EQ(response.result, sent.result);
          EXPECT_EQ(RplBytes(response.rpl), RplBytes(sent.rpl));
          break;
        }
        default: break;  // the other bodies are compared through their bytes
      }
    }
  }
}

// A refused record leaves the caller's buffer as it was.
TEST(IpcPacketEncode, RecordsThatCannotBeSentAreRefused) {
  // Each refusal starts from a record that init_type accepted, then spoils one thing in it.
  struct Refusal {
    const char* name;
    std::uint16_t type;
    std::function<void(Record&)> spoil;
  };
  const Refusal refusals[] = {
      {"a cleared record", SQ_CONNSHARING_IPC_TYPE_EMPTY, [](Record& r) { r->type = 0; }},
      {"type 8", SQ_CONNSHARING_IPC_TYPE_EMPTY, [](Record& r) { r->type = 8; }},
      {"CRC flag 2", SQ_CONNSHARING_IPC_TYPE_VALUE, [](Record& r) { r->crc_flag = 2; }},
      {"no body", SQ_CONNSHARING_IPC_TYPE_VALUE,
       [](Record& r) {
         // uninit clears the type to 0 and removes the body; restoring the type leaves a
         // value-typed record with no body.
         sq_connsharing_ipc_ipcpacket_uninit(r.get());
         r->type = SQ_CONNSHARING_IPC_TYPE_VALUE;
       }},
      {"request without time-out", SQ_CONNSHARING_IPC_TYPE_REQUEST,
       [](Record& r) { r.body<sq_connsharing_ipc_body_request>().attempts = 1; }},
      {"request with 0 attempts", SQ_CONNSHARING_IPC_TYPE_REQUEST,
       [](Record& r) { r.body<sq_connsharing_ipc_body_request>().timeout_us = 1; }},
      {"request without RPL packet", SQ_CONNSHARING_IPC_TYPE_REQUEST,
       [](Record& r) {
         auto& request = r.body<sq_connsharing_ipc_body_request>();
         // Time-out and attempts are both 1, so the missing RPL packet is the only fault.
         request.timeout_us = request.attempts = 1;
         RPL_PacketDestroy(&request.rpl);
       }},
      {"response without RPL packet", SQ_CONNSHARING_IPC_TYPE_RESPONSE,
       [](Record& r) { RPL_PacketDestroy(&r.body<sq_connsharing_ipc_body_response>().rpl); }},
      {"error text missing", SQ_CONNSHARING_IPC_TYPE_ERROR,
       [](Record& r) { r.body<sq_connsharing_ipc_body_error>().text_length = 3; }},
      {"map of 65,536 keys", SQ_CONNSHARING_IPC_TYPE_MAP,
       [](Record& r) {
         // A map body starts with a two-byte pair count, which cannot hold 65,536. The results of
         // map_add are not checked here.
         for (std::uint32_t key = 0; key <= 0xFFFF; ++key)
           sq_connsharing_ipc_ipcpacket_map_add(r.get(), static_cast<std::uint16_t>(key), 1);
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    Record record;
    ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(record.get(), refusal.type, 0), 1);
    refusal.spoil(record);
    // The buffer starts with three unread bytes, so any appended byte or moved read position shows
    // in the comparison.
    Buffer out(Bytes{'o', 'l', 'd'});
    EXPECT_EQ(sq_connsharing_ipc_rawpacket_create(record.get(), out.get()), 0);
    EXPECT_EQ(out.Unread(), (Bytes{'o', 'l', 'd'}));
  }
  Record fine;
  ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(fine.get(), SQ_CONNSHARING_IPC_TYPE_EMPTY, 0), 1);
  // A record that could be encoded is still refused without a buffer, and a null record is refused
  // too.
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_create(fine.get(), nullptr), 0);
  EXPECT_EQ(sq_connsharing_ipc_rawpacket_create(nullptr, Buffer().get()), 0);
}

TEST(IpcPacketEncode, RecordsAreMadeForTheSevenTypesOnly) {
  Record record;
  // One record is reused, so each uninit must return it to type 0 with no body before the next
  // init.
  for (std::uint16_t type = 1; type <= 7; ++type) {
    ASSERT_EQ(sq_connsharing_ipc_ipcpacket_init_type(record.get(), type, 0), 1) << type;
    EXPECT_EQ(record->type, type);
    // Of the seven types, only type 2 is created without a body.
    EXPECT_EQ(record->body == nullptr, type == SQ_CONNSHARING_IPC_TYPE_EMPTY) << type;
    EXPECT_EQ(sq_connsharing_ipc_ipcpacket_uninit(record.get()), 1);
    EXPECT_EQ(record->type, 0);
    EXPECT_EQ(record->body, nullptr);
  }
  for (std::uint16_t type : {0, 8, 0xFFFF}) {
    // A rejected type leaves the record in the cleared state uninit left it in.
    EXPECT_EQ(sq_connsharing_ipc_ipcpacket_init_type(record.get(), type, 0), 0) << type;
    EXPECT_EQ(record->type, 0);
  }
  // A non-zero third argument is refused, and no body is made for the type.
  EXPECT_EQ(sq_connsharing_ipc_ipcpacket_init_type(record.get(), SQ_CONNSHARING_IPC_TYPE_VALUE, 1), 0) << "flags";
  EXPECT_EQ(record->body, nullptr);
  EXPECT_EQ(sq_connsharing_ipc_ipcpacket_init_type(nullptr, 1, 0), 0);
  EXPECT_EQ(sq_connsharing_ipc_ipcpacket_init(nullptr), 0);
  EXPECT_EQ(sq_connsharing_ipc_ipcpacket_uninit(nullptr), 0);
  // After the failed inits the record is type 0, so there is no map to add to.
  EXPECT_EQ(sq_connsharing_ipc_ipcpacket_map_add(record.get(), 1, 1), 0) << "no map";
}

}  // namespace ipc_packet_encode_test
