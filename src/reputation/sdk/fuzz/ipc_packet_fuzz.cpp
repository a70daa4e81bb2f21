// Parses arbitrary bytes as the connection-sharing pipe's packets, one after the other as a
// pipe end does, and encodes again every record the parser returns. Each result must be one
// of the parser's, the read position must move as that result says, a parse must not depend
// on any byte past the packet, and a record that encodes must parse back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"

namespace {

using ptxfuzz::Check;

struct OwnedBuffer {
  OwnedBuffer() { Check(Drel_BufferCreate(&buffer) == 1); }
  ~OwnedBuffer() { Drel_BufferDestroy(&buffer); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  Drel_Buffer* buffer = nullptr;
};

struct OwnedRecord {
  OwnedRecord() { sq_connsharing_ipc_ipcpacket_init(&record); }
  ~OwnedRecord() { sq_connsharing_ipc_ipcpacket_uninit(&record); }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  sq_connsharing_ipc_ipcpacket record{};
};

bool Cleared(const sq_connsharing_ipc_ipcpacket& record) {
  return record.type == 0 && record.body == nullptr && record.packet_id == 0 && record.crc_flag == 0;
}

bool MovesPastThePacket(int result) {
  return result == SQ_CONNSHARING_IPC_PARSE_OK ||
         (result >= SQ_CONNSHARING_IPC_PARSE_BAD_TYPE && result <= SQ_CONNSHARING_IPC_PARSE_BAD_VERSION);
}

// The parse of the packet's own bytes alone: the same result, and for a parsed record the
// same encoding.
void CheckAlone(const unsigned char* packet, std::int32_t size, int result, const sq_connsharing_ipc_ipcpacket& parsed) {
  OwnedBuffer alone;
  Check(Drel_BufferAddData(alone.buffer, packet, size) == 1);
  OwnedRecord again;
  Check(sq_connsharing_ipc_rawpacket_parseandcreate(alone.buffer, &again.record) == result);
  Check(Drel_BufferUnreadDataLen(alone.buffer) == 0);
  if (result != SQ_CONNSHARING_IPC_PARSE_OK) return;
  OwnedBuffer first, second;
  const int encoded = sq_connsharing_ipc_rawpacket_create(&parsed, first.buffer);
  Check(sq_connsharing_ipc_rawpacket_create(&again.record, second.buffer) == encoded);
  if (encoded != 1) return;
  // What encodes parses back whole, and encodes to the same bytes once more.
  OwnedRecord reparsed;
  Check(sq_connsharing_ipc_rawpacket_parseandcreate(first.buffer, &reparsed.record) == SQ_CONNSHARING_IPC_PARSE_OK);
  Check(Drel_BufferUnreadDataLen(first.buffer) == 0);
  OwnedBuffer third;
  Check(sq_connsharing_ipc_rawpacket_create(&reparsed.record, third.buffer) == 1);
  const std::int32_t length = Drel_BufferUnreadDataLen(second.buffer);
  Check(Drel_BufferUnreadDataLen(third.buffer) == length);
  const unsigned char* a = buffer_current(second.buffer);
  const unsigned char* b = buffer_current(third.buffer);
  for (std::int32_t i = 0; i < length; ++i) Check(a[i] == b[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  OwnedBuffer in;
  Check(Drel_BufferAddData(in.buffer, data, static_cast<std::int32_t>(size)) == 1);
  for (;;) {
    const std::int32_t before = Drel_BufferReadPosGet(in.buffer);
    const unsigned char* start = buffer_current(in.buffer);
    const std::int32_t available = Drel_BufferUnreadDataLen(in.buffer);
    OwnedRecord parsed;
    const int result = sq_connsharing_ipc_rawpacket_parseandcreate(in.buffer, &parsed.record);
    const std::int32_t moved = Drel_BufferReadPosGet(in.buffer) - before;
    if (result != SQ_CONNSHARING_IPC_PARSE_OK) Check(Cleared(parsed.record));
    if (!MovesPastThePacket(result)) {
      Check(result == SQ_CONNSHARING_IPC_PARSE_INCOMPLETE || result == SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC);
      Check(moved == 0);
      return 0;
    }
    // The packet was all there: magic, then its length, and it was consumed whole.
    Check(available >= 8 && drel::LoadBe32(start) == SQ_CONNSHARING_IPC_MAGIC);
    Check(static_cast<std::uint64_t>(moved) == 4 + static_cast<std::uint64_t>(drel::LoadBe32(start + 4)));
    if (result == SQ_CONNSHARING_IPC_PARSE_OK)
      Check(parsed.record.type >= SQ_CONNSHARING_IPC_TYPE_ERROR && parsed.record.type <= SQ_CONNSHARING_IPC_TYPE_RESPONSE);
    CheckAlone(start, moved, result, parsed.record);
  }
}
