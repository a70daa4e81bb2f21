// Parsing one sharing packet off the front of a receive buffer. Offsets are 64-bit, counted
// from the packet's first byte, and every read is bounded: by the bytes received until the
// packet's length is known, by the packet's end after that, by the body's end within it.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/crypto/drel_crc32.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_bodies.h"

namespace {

// Smallest accepted length field. The length counts the bytes from the length field itself to the
// packet's end, so a packet ends at offset 4 + length.
constexpr std::uint32_t kSmallestLength = 6;
// Offset of the header-length field, right after the 4-byte magic and the 4-byte length. The body
// starts at this offset plus the header length.
constexpr std::uint64_t kHeaderLengthAt = 8;
// Size of the big-endian CRC that closes a packet whose CRC flag is 1.
constexpr std::uint64_t kCrcBytes = 4;

// Reads big-endian numbers and byte runs from [position, end) of `data`.
class BoundedReader {
 public:
  // Positions are absolute offsets into `data`, so a reader over the body still works in packet
  // offsets. The position must not exceed the end, which Take relies on.
  BoundedReader(const unsigned char* data, std::uint64_t position, std::uint64_t end)
      : data_(data), position_(position), end_(end) {}

  std::uint64_t position() const { return position_; }
  bool AtEnd() const { return position_ == end_; }

  // Each of these reads leaves `out` untouched and the position unmoved when too few bytes are
  // left, so a failed read needs no cleanup.
  bool U8(std::uint8_t& out) {
    const unsigned char* p = Take(1);
    if (p != nullptr) out = *p;
    return p != nullptr;
  }
  bool U16(std::uint16_t& out) {
    const unsigned char* p = Take(2);
    if (p != nullptr) out = drel::LoadBe16(p);
    return p != nullptr;
  }
  bool U32(std::uint32_t& out) {
    const unsigned char* p = Take(4);
    if (p != nullptr) out = drel::LoadBe32(p);
    return p != nullptr;
  }
  // The next n bytes, or null when fewer are left.
  const unsigned char* Take(std::uint64_t n) {
    // Comparing the bytes left, instead of adding n to the position, cannot wrap for a huge n. For
    // example, position 18, end 20 and n 4 give 2 < 4, so the result is null.
    if (end_ - position_ < n) return nullptr;
    const unsigned char* p = data_ + position_;
    position_ += n;
    return p;
  }

 private:
  const unsigned char* data_;
  std::uint64_t position_;
  std::uint64_t end_;
};

// What reading a body came to.
enum class BodyRead { kDone, kMalformed, kNoMemory };

// Turns the success of a single read into a body result.
BodyRead Malformed(bool ok) { return ok ? BodyRead::kDone : BodyRead::kMalformed; }

// An RPL length and its bytes, made the content of `rpl` unless empty.
BodyRead ReadRpl(BoundedReader& body, RPL_Packet* rpl) {
  std::uint32_t length = 0;
  if (!body.U32(length)) return BodyRead::kMalformed;
  // The bytes are taken before the length is range-checked, so a length longer than the body fails
  // either way. Lengths above INT32_MAX are refused because the RPL setter takes an int32.
  const unsigned char* bytes = body.Take(length);
  if (bytes == nullptr || length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return BodyRead::kMalformed;
  // An empty RPL leaves `rpl` as it was.
  if (length == 0) return BodyRead::kDone;
  // Any answer other than 1 from the RPL setter is treated as running out of memory.
  return RPL_PacketSetData(rpl, bytes, static_cast<std::int32_t>(length)) == 1 ? BodyRead::kDone
                                                                                 : BodyRead::kNoMemory;
}

BodyRead ReadError(BoundedReader& body, sq_connsharing_ipc_body_error& error) {
  if (!body.U16(error.code) || !body.U16(error.text_length)) return BodyRead::kMalformed;
  // The text must fit in the body even when it is empty. A zero length leaves `error.text` as it
  // was.
  const unsigned char* text = body.Take(error.text_length);
  if (text == nullptr) return BodyRead::kMalformed;
  if (error.text_length == 0) return BodyRead::kDone;
  // One byte more than the text, for the terminator.
  auto copy = drel::MakeNoThrow<char[]>(static_cast<std::size_t>(error.text_length) + 1);
  if (!copy) return BodyRead::kNoMemory;
  std::memcpy(copy.get(), text, error.text_length);
  error.text = copy.release();  // terminated by the zeroed allocation; the body owns it
  return BodyRead::kDone;
}

BodyRead ReadMap(BoundedReader& body, sq_connsharing_ipc_body_map& map) {
  std::uint16_t count = 0;
  if (!body.U16(count)) return BodyRead::kMalformed;
  // Each entry is two big-endian 16-bit numbers, key then value, so a count of 3 needs 2 + 12 body
  // bytes. A key seen twice makes the packet malformed.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t key = 0;
    std::uint16_t value = 0;
    if (!body.U16(key) || !body.U16(value)) return BodyRead::kMalformed;
    switch (sharing::AddToMap(map, key, value)) {
      case sharing::MapAdd::kAdded: break;
      case sharing::MapAdd::kKeyTaken: return BodyRead::kMalformed;
      case sharing::MapAdd::kNoMemory: return BodyRead::kNoMemory;
    }
  }
  return BodyRead::kDone;
}

// Fills the body that MakeBody allocated for the packet's type. Bytes the body holds beyond its
// fields are not checked, except that a request's trailing bytes must form the optional attempts
// count.
BodyRead ReadBody(BoundedReader& body, const sq_connsharing_ipc_ipcpacket& packet) {
  using sharing::BodyOf;
  switch (packet.type) {
    case SQ_CONNSHARING_IPC_TYPE_ERROR: return ReadError(body, BodyOf<sq_connsharing_ipc_body_error>(packet));
    case SQ_CONNSHARING_IPC_TYPE_MAP: return ReadMap(body, BodyOf<sq_connsharing_ipc_body_map>(packet));
    case SQ_CONNSHARING_IPC_TYPE_VALUE: return Malformed(body.U16(BodyOf<sq_connsharing_ipc_body_value>(packet).value));
    case SQ_CONNSHARING_IPC_TYPE_FLAG: {
      std::uint8_t& flag = BodyOf<sq_connsharing_ipc_body_flag>(packet).flag;
      if (!body.U8(flag)) return BodyRead::kMalformed;
      // Any nonzero byte is stored as 1.
      flag = flag != 0 ? 1 : 0;
      return BodyRead::kDone;
    }
    case SQ_CONNSHARING_IPC_TYPE_REQUEST: {
      auto& request = BodyOf<sq_connsharing_ipc_body_request>(packet);
      if (!body.U32(request.timeout_us)) return BodyRead::kMalformed;
      if (const BodyRead rpl = ReadRpl(body, request.rpl); rpl != BodyRead::kDone) return rpl;
      // Attempts is optional: the default stays when the body ends right after the RPL, and 1 to 3
      // extra bytes make the packet malformed.
      request.attempts = SQ_CONNSHARING_IPC_DEFAULT_ATTEMPTS;
      return body.AtEnd() ? BodyRead::kDone : Malformed(body.U32(request.attempts));
    }
    case SQ_CONNSHARING_IPC_TYPE_RESPONSE: {
      auto& response = BodyOf<sq_connsharing_ipc_body_response>(packet);
      if (!body.U16(response.result)) return BodyRead::kMalformed;
      return ReadRpl(body, response.rpl);
    }
    default: return BodyRead::kDone;  // type 2: no body
  }
}

// The fields of the header that the record keeps, read from offset 10.
struct Header {
  std::uint16_t headerLength = 0;
  std::uint32_t packetId = 0;
  std::uint16_t type = 0;
  std::uint16_t version = 0;
  std::uint16_t reserved = 0;
  std::uint32_t bodyLength = 0;
  std::uint8_t crcFlag = 0;
  std::uint32_t reserved2 = 0;
};

// Reads 21 bytes of fixed fields from offset 8 and stops at the first field that does not fit
// before the packet's end. A 21-byte header therefore ends at offset 29.
bool ReadHeader(BoundedReader& packet, Header& h) {
  return packet.U16(h.headerLength) && packet.U32(h.packetId) && packet.U16(h.type) && packet.U16(h.version) &&
         packet.U16(h.reserved) && packet.U32(h.bodyLength) && packet.U8(h.crcFlag) && packet.U32(h.reserved2);
}

// Parses the packet that the first `available` bytes at `data` begin; `consumed` is set to
// the packet's size whenever the result moves the read position.
int Parse(const unsigned char* data, std::uint64_t available, sq_connsharing_ipc_ipcpacket& record,
          std::uint64_t& consumed) {
  BoundedReader received(data, 0, available);
  std::uint32_t magic = 0;
  std::uint32_t length = 0;
  if (!received.U32(magic)) return SQ_CONNSHARING_IPC_PARSE_INCOMPLETE;
  if (magic != SQ_CONNSHARING_IPC_MAGIC) return SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC;
  if (!received.U32(length)) return SQ_CONNSHARING_IPC_PARSE_INCOMPLETE;
  // A length too small to reach past the header-length field is rejected at once instead of being
  // waited on.
  if (length < kSmallestLength) return SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC;
  // Computed in 64 bits, so a length of 0xFFFFFFFF gives 0x100000003 instead of wrapping.
  const std::uint64_t end = 4 + static_cast<std::uint64_t>(length);
  // Incomplete leaves `consumed` at 0, so the caller keeps the bytes and tries again when more
  // arrive.
  if (available < end) return SQ_CONNSHARING_IPC_PARSE_INCOMPLETE;

  // From here on the packet is all there and is consumed whatever it holds.
  consumed = end;
  BoundedReader packet(data, kHeaderLengthAt, end);
  Header h;
  if (!ReadHeader(packet, h)) return SQ_CONNSHARING_IPC_PARSE_MALFORMED;  // no room for the header
  const std::uint64_t bodyStart = kHeaderLengthAt + h.headerLength;
  const std::uint64_t bodyEnd = bodyStart + h.bodyLength;
  // The header length must cover the fixed fields, and the body must end inside the packet. For
  // example, header length 21 and body length 6 give a body at [29, 35), which needs an end of at
  // least 35. A larger header length skips the extra header bytes.
  if (packet.position() > bodyStart || bodyEnd > end) return SQ_CONNSHARING_IPC_PARSE_MALFORMED;
  if (h.crcFlag == 1) {
    // The CRC sits in the packet's last 4 bytes, which may not overlap the body, and it covers
    // everything from the length field up to it. The end is at least 29 here, so the subtraction
    // cannot wrap. A flag other than 1 skips the check.
    if (end - kCrcBytes < bodyEnd) return SQ_CONNSHARING_IPC_PARSE_MALFORMED;
    if (Drel_Crc32(data + 4, end - kCrcBytes - 4) != drel::LoadBe32(data + end - kCrcBytes))
      return SQ_CONNSHARING_IPC_PARSE_BAD_CRC;
  }
  // Type and version are checked only once the packet is known to be intact.
  if (!sharing::KnownType(h.type)) return SQ_CONNSHARING_IPC_PARSE_BAD_TYPE;
  if (h.version != SQ_CONNSHARING_IPC_VERSION) return SQ_CONNSHARING_IPC_PARSE_BAD_VERSION;

  if (!sharing::MakeBody(record, h.type)) {
    // Allocation failures reset `consumed` to 0, so the packet stays in the buffer for a later
    // attempt.
    consumed = 0;
    return SQ_CONNSHARING_IPC_PARSE_FAILED;
  }
  record.type = h.type;
  BoundedReader body(data, bodyStart, bodyEnd);
  switch (ReadBody(body, record)) {
    case BodyRead::kDone: break;
    case BodyRead::kMalformed: return SQ_CONNSHARING_IPC_PARSE_MALFORMED;
    case BodyRead::kNoMemory: consumed = 0; return SQ_CONNSHARING_IPC_PARSE_FAILED;
  }
  // Header fields are copied only on success. On any other result the caller uninitialises the
  // record.
  record.packet_id = h.packetId;
  record.version = h.version;
  record.reserved = h.reserved;
  record.crc_flag = h.crcFlag == 1 ? 1 : 0;
  record.reserved2 = h.reserved2;
  return SQ_CONNSHARING_IPC_PARSE_OK;
}

}  // namespace

// Resets the record, parses at the buffer's read position and skips the packet only when
// `consumed` was set. `consumed` never exceeds `available`, which came from an int32, so the cast
// back is exact. A non-OK result also frees whatever body the record got.
extern "C" int sq_connsharing_ipc_rawpacket_parseandcreate(Drel_Buffer* in,
                                                           sq_connsharing_ipc_ipcpacket* packet) noexcept {
  if (packet == nullptr) return SQ_CONNSHARING_IPC_PARSE_FAILED;
  *packet = sq_connsharing_ipc_ipcpacket{};
  const std::int32_t available = Drel_BufferUnreadDataLen(in);
  const unsigned char* data = buffer_current(in);
  // A negative unread length or no data counts as failure, not as incomplete.
  if (available < 0 || data == nullptr) return SQ_CONNSHARING_IPC_PARSE_FAILED;
  std::uint64_t consumed = 0;
  const int result = Parse(data, static_cast<std::uint64_t>(available), *packet, consumed);
  if (result != SQ_CONNSHARING_IPC_PARSE_OK) sq_connsharing_ipc_ipcpacket_uninit(packet);
  if (consumed > 0) Drel_BufferSkip(in, static_cast<std::int32_t>(consumed));
  return result;
}
