// Encoding one sharing packet: the whole packet is built aside and appended in one step, so
// a refused or failed encoding leaves the caller's buffer as it was.
#include <cstdint>
#include <limits>
#include <vector>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/crypto/drel_crc32.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_bodies.h"

namespace {

// Collects one packet's bytes in a vector; U16 and U32 append big-endian, so U32(0x12345678) adds
// 12 34 56 78.
class PacketBytes {
 public:
  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) {
    unsigned char be[2];
    drel::StoreBe16(be, value);
    Raw(be, sizeof be);
  }
  void U32(std::uint32_t value) {
    unsigned char be[4];
    drel::StoreBe32(be, value);
    Raw(be, sizeof be);
  }
  void Raw(const unsigned char* data, std::size_t n) {
    // The length check means a null pointer with length 0, such as an empty error text, is never
    // used.
    if (n > 0) bytes_.insert(bytes_.end(), data, data + n);
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// An RPL packet's whole byte string behind its u32 length; false for no packet.
bool PutRpl(PacketBytes& out, RPL_Packet* rpl) {
  const unsigned char* whole = nullptr;
  std::int32_t length = 0;
  // A negative length from the RPL packet is refused rather than cast; a 100-byte RPL packet
  // appends 104 bytes, its length first.
  if (rpl == nullptr || RPL_PacketGetWhole(rpl, &whole, &length) != 1 || length < 0) return false;
  out.U32(static_cast<std::uint32_t>(length));
  out.Raw(whole, static_cast<std::size_t>(length));
  return true;
}

// Tree-walk callback: appends four bytes per entry, key then value, in the order the walk visits
// them.
int PutEntry(int64_t, void* data, void* context) {
  const auto* entry = static_cast<const sq_connsharing_ipc_map_entry*>(data);
  auto* out = static_cast<PacketBytes*>(context);
  out->U16(entry->key);
  out->U16(entry->value);
  return 1;
}

// The body of the record's type; false when the record cannot be encoded.
bool PutBody(PacketBytes& out, const sq_connsharing_ipc_ipcpacket& packet) {
  using sharing::BodyOf;
  switch (packet.type) {
    case SQ_CONNSHARING_IPC_TYPE_ERROR: {
      const auto& error = BodyOf<sq_connsharing_ipc_body_error>(packet);
      // A positive length without text is refused; length 0 with a null text writes only the two
      // u16 fields.
      if (error.text_length > 0 && error.text == nullptr) return false;
      out.U16(error.code);
      out.U16(error.text_length);
      out.Raw(reinterpret_cast<const unsigned char*>(error.text), error.text_length);
      return true;
    }
    case SQ_CONNSHARING_IPC_TYPE_EMPTY: return true;
    case SQ_CONNSHARING_IPC_TYPE_MAP: {
      const auto& map = BodyOf<sq_connsharing_ipc_body_map>(packet);
      if (map.entries == nullptr) return false;
      const std::int32_t count = Drel_TreeCount(map.entries);
      // The count field is a u16, so a map of more than 65,535 entries cannot be encoded; three
      // entries give a 14-byte body.
      if (count < 0 || count > std::numeric_limits<std::uint16_t>::max()) return false;
      out.U16(static_cast<std::uint16_t>(count));
      return Drel_TreeWalk(map.entries, PutEntry, &out) == 1;
    }
    case SQ_CONNSHARING_IPC_TYPE_VALUE: out.U16(BodyOf<sq_connsharing_ipc_body_value>(packet).value); return true;
    case SQ_CONNSHARING_IPC_TYPE_FLAG:
      // Any non-zero flag goes out as 1.
      out.U8(BodyOf<sq_connsharing_ipc_body_flag>(packet).flag != 0 ? 1 : 0);
      return true;
    case SQ_CONNSHARING_IPC_TYPE_REQUEST: {
      const auto& request = BodyOf<sq_connsharing_ipc_body_request>(packet);
      // A zero time-out or zero attempts is refused, and the fields follow wire order: time-out,
      // RPL packet, attempts.
      if (request.timeout_us == 0 || request.attempts == 0) return false;
      out.U32(request.timeout_us);
      if (!PutRpl(out, request.rpl)) return false;
      out.U32(request.attempts);
      return true;
    }
    case SQ_CONNSHARING_IPC_TYPE_RESPONSE: {
      const auto& response = BodyOf<sq_connsharing_ipc_body_response>(packet);
      out.U16(response.result);
      return PutRpl(out, response.rpl);
    }
    default: return false;
  }
}

// The body is built into its own buffer first because the header carries its length.
bool Encode(const sq_connsharing_ipc_ipcpacket& packet, PacketBytes& body, PacketBytes& whole) {
  if (!sharing::KnownType(packet.type) || packet.crc_flag > 1) return false;
  if (packet.body == nullptr && packet.type != SQ_CONNSHARING_IPC_TYPE_EMPTY) return false;
  if (!PutBody(body, packet)) return false;
  const std::size_t bodyLength = body.bytes().size();
  // Every other type writes at least one body byte, so an empty body is accepted only for type 2.
  if (bodyLength == 0 && packet.type != SQ_CONNSHARING_IPC_TYPE_EMPTY) return false;
  // The whole packet must fit the buffer's signed 32-bit lengths (and so every length field).
  const std::uint64_t total = SQ_CONNSHARING_IPC_PREFIX_LENGTH + static_cast<std::uint64_t>(bodyLength) +
                              (packet.crc_flag == 1 ? 4 : 0);
  if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;

  whole.bytes().reserve(static_cast<std::size_t>(total));
  whole.U32(SQ_CONNSHARING_IPC_MAGIC);
  // The length field leaves out the four magic bytes: a type-4 packet has a 2-byte body, total 29
  // + 2 = 31 (35 with a CRC), so this field holds 27 (31).
  whole.U32(static_cast<std::uint32_t>(total - 4));
  whole.U16(SQ_CONNSHARING_IPC_HEADER_LENGTH);
  whole.U32(packet.packet_id);
  whole.U16(packet.type);
  whole.U16(SQ_CONNSHARING_IPC_VERSION);
  // The reserved u16 is always written as 0, whatever the record's reserved field holds.
  whole.U16(0);
  whole.U32(static_cast<std::uint32_t>(bodyLength));
  whole.U8(packet.crc_flag);
  whole.U32(packet.reserved2);
  whole.Raw(body.bytes().data(), bodyLength);
  // The CRC covers everything after the magic up to the body's end and is computed before it is
  // appended.
  if (packet.crc_flag == 1) whole.U32(Drel_Crc32(whole.bytes().data() + 4, whole.bytes().size() - 4));
  return true;
}

}  // namespace

extern "C" int sq_connsharing_ipc_rawpacket_create(const sq_connsharing_ipc_ipcpacket* packet,
                                                   Drel_Buffer* out) noexcept {
  if (packet == nullptr || out == nullptr) return 0;
  // Vector growth can throw when memory is short; the catch turns that into 0, so nothing escapes
  // this noexcept C entry point.
  try {
    PacketBytes body;
    PacketBytes whole;
    if (!Encode(*packet, body, whole)) return 0;
    const auto& bytes = whole.bytes();
    // The cast is exact because Encode refused any total above the int32 maximum; the buffer
    // receives the packet in a single append.
    return Drel_BufferAddData(out, bytes.data(), static_cast<std::int32_t>(bytes.size())) == 1 ? 1 : 0;
  } catch (...) {
    return 0;  // no memory for the packet
  }
}
