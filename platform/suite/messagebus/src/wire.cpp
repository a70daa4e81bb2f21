/*
 * Turns Frame values into length-prefixed little-endian bytes and back, and cuts a received byte
 * stream into frames. EncodeFrame and the Append functions drive a Writer, which reserves four
 * bytes for the length, appends the kind byte and fields, then fills the length in with Seal. The
 * Deliver and Reply bodies go through shared helpers, so both paths write the same bytes.
 * DecodeFrame drives a bounds-checked Reader over one frame body and accepts it only when every
 * field of its kind reads and no byte is left over. FrameReader keeps received bytes in one buffer
 * and hands out each whole frame body in place, so a caller alternates Space, Received and Next.
 */
#include "wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace msgbus {
namespace {

// Writes into its own vector or onto the end of a caller's, always starting with a four-byte
// length slot that Seal fills last.
class Writer {
 public:
  // own_ is declared before bytes_, so it already exists when bytes_ is bound to it; the four zero
  // bytes are the length slot.
  Writer() : bytes_(own_) { bytes_.assign(4, 0); }
  // Appends to `out`.
  explicit Writer(std::vector<std::uint8_t>& out) : bytes_(out), start_(out.size()) { bytes_.resize(start_ + 4); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U32(std::uint32_t value) { Le(value, 4); }
  void U64(std::uint64_t value) { Le(value, 8); }
  void Text(const std::u16string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    // On a little-endian host a char16_t's bytes in memory are already in wire order, so they are
    // copied whole: u"ab" becomes 02 00 00 00 61 00 62 00.
    if constexpr (std::endian::native == std::endian::little) {
      const auto* units = reinterpret_cast<const std::uint8_t*>(text.data());
      bytes_.insert(bytes_.end(), units, units + text.size() * 2);
    } else {
      for (const char16_t unit : text) Le(unit, 2);
    }
  }
  void Message(const BusMessage& message) {
    // The header goes out raw, with no count, since both ends know its fixed size.
    bytes_.insert(bytes_.end(), message.header.begin(), message.header.end());
    Text(message.name);
    Text(message.source);
    Text(message.payload);
  }
  // Puts the frame's length in front.
  void Seal() {
    // Counts everything after the slot: with start_ at 10 and 25 bytes in all, the length is 11,
    // written low byte first.
    const auto length = static_cast<std::uint32_t>(bytes_.size() - start_ - 4);
    for (std::size_t i = 0; i < 4; ++i) bytes_[start_ + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  // Returns own_, so it only means something on a Writer made by the default constructor.
  std::vector<std::uint8_t> Take() {
    Seal();
    return std::move(own_);
  }

 private:
  // Lowest byte first, one byte per step, so U32(0x01020304) appends 04 03 02 01.
  void Le(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i, value >>= 8) bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>& bytes_;
  std::size_t start_ = 0;
};

// Reads fields; once a read runs past the end every later one fails too.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool U8(std::uint8_t& value) {
    std::uint64_t v = 0;
    if (!Le(v, 1)) return false;
    value = static_cast<std::uint8_t>(v);
    return true;
  }
  // Only 0 and 1 are accepted; any other byte fails the read, and with it the whole frame.
  bool Flag(bool& value) {
    std::uint8_t byte = 0;
    if (!U8(byte) || byte > 1) return false;
    value = byte == 1;
    return true;
  }
  bool U32(std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!Le(v, 4)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  bool U64(std::uint64_t& value) { return Le(value, 8); }
  bool Text(std::u16string& text) {
    std::uint32_t count = 0;
    // The count is checked against the bytes left before resizing, so a large count cannot make
    // the string bigger than the input can fill.
    if (!U32(count) || count > (bytes_.size() - at_) / 2) return false;
    text.resize(count);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(text.data(), bytes_.data() + at_, std::size_t{count} * 2);
      at_ += std::size_t{count} * 2;
      return true;
    }
    // Reached only on other byte orders; each two-byte read has room because the count was checked
    // above.
    for (auto& unit : text) {
      std::uint64_t v = 0;
      Le(v, 2);
      unit = static_cast<char16_t>(v);
    }
    return true;
  }
  bool Message(BusMessage& message) {
    // Fails without copying or advancing when fewer than kHeaderSize bytes remain.
    if (bytes_.size() - at_ < kHeaderSize) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), kHeaderSize, message.header.begin());
    at_ += kHeaderSize;
    return Text(message.name) && Text(message.source) && Text(message.payload);
  }
  // DecodeFrame uses this to refuse frames with bytes after their fields.
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  // Fails without advancing when the bytes run short. Assembles from the last byte back, so 01 02
  // 03 04 yields 0x04030201.
  bool Le(std::uint64_t& value, std::size_t size) {
    if (bytes_.size() - at_ < size) return false;
    value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes_[at_ + i];
    at_ += size;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Each subscription id takes four bytes, so a larger count could not fit in a frame and is refused
// before any id is read or stored.
constexpr std::uint32_t kMostSubscriptions = kFrameLimit / 4;

// Shared by EncodeFrame and AppendDeliver, so the two produce identical bytes.
void WriteDeliver(Writer& out, std::span<const std::uint32_t> subscriptions, const BusMessage& message) {
  out.U32(static_cast<std::uint32_t>(subscriptions.size()));
  for (const std::uint32_t subscription : subscriptions) out.U32(subscription);
  out.Message(message);
}

void WriteReply(Writer& out, std::uint64_t index, const BusMessage& message) {
  out.U64(index);
  out.Message(message);
}

}  // namespace

std::vector<std::uint8_t> EncodeFrame(const Frame& frame) {
  Writer out;
  // Kind byte first; flags are written as 0 or 1, the only values Reader::Flag takes.
  out.U8(static_cast<std::uint8_t>(frame.kind));
  switch (frame.kind) {
    case FrameKind::kHello:
      out.U32(frame.protocol);
      out.U32(frame.session);
      out.U32(frame.processId);
      break;
    case FrameKind::kPublish:
      out.U8(frame.alternate ? 1 : 0);
      out.Message(frame.message);
      break;
    case FrameKind::kRequest:
      out.U64(frame.sequence);
      out.U8(frame.alternate ? 1 : 0);
      out.U64(frame.index);
      out.Message(frame.message);
      break;
    case FrameKind::kSubscribe:
      out.U64(frame.sequence);
      out.U32(frame.subscription);
      out.U8(frame.pattern ? 1 : 0);
      out.Text(frame.text);
      break;
    case FrameKind::kUnsubscribe:
      out.U32(frame.subscription);
      break;
    case FrameKind::kCancel:
      out.U64(frame.index);
      break;
    case FrameKind::kWelcome:
      out.U64(frame.handle);
      break;
    case FrameKind::kAck:
      out.U64(frame.sequence);
      out.U32(frame.status);
      break;
    case FrameKind::kDeliver:
      WriteDeliver(out, frame.subscriptions, frame.message);
      break;
    case FrameKind::kReply:
      WriteReply(out, frame.index, frame.message);
      break;
  }
  return out.Take();
}

// Seals only this frame, so several frames can be appended one after another to the same buffer.
void AppendDeliver(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> subscriptions,
                   const BusMessage& message) {
  Writer writer(out);
  writer.U8(static_cast<std::uint8_t>(FrameKind::kDeliver));
  WriteDeliver(writer, subscriptions, message);
  writer.Seal();
}

void AppendReply(std::vector<std::uint8_t>& out, std::uint64_t index, const BusMessage& message) {
  Writer writer(out);
  writer.U8(static_cast<std::uint8_t>(FrameKind::kReply));
  WriteReply(writer, index, message);
  writer.Seal();
}

std::optional<Frame> DecodeFrame(std::span<const std::uint8_t> bytes) {
  // A non-empty input guarantees that the kind byte below reads, so its result is not checked.
  if (bytes.empty() || bytes.size() > kFrameLimit) return std::nullopt;
  Reader in(bytes);
  Frame frame;
  std::uint8_t kind = 0;
  in.U8(kind);
  // Any byte value can be cast; a value with no case below leaves read false and the frame is
  // refused.
  frame.kind = static_cast<FrameKind>(kind);
  bool read = false;
  switch (frame.kind) {
    case FrameKind::kHello:
      read = in.U32(frame.protocol) && in.U32(frame.session) && in.U32(frame.processId);
      break;
    case FrameKind::kPublish:
      read = in.Flag(frame.alternate) && in.Message(frame.message);
      break;
    case FrameKind::kRequest:
      read = in.U64(frame.sequence) && in.Flag(frame.alternate) && in.U64(frame.index) && in.Message(frame.message);
      break;
    case FrameKind::kSubscribe:
      read = in.U64(frame.sequence) && in.U32(frame.subscription) && in.Flag(frame.pattern) && in.Text(frame.text);
      break;
    case FrameKind::kUnsubscribe:
      read = in.U32(frame.subscription);
      break;
    case FrameKind::kCancel:
      read = in.U64(frame.index);
      break;
    case FrameKind::kWelcome:
      read = in.U64(frame.handle);
      break;
    case FrameKind::kAck:
      read = in.U64(frame.sequence) && in.U32(frame.status);
      break;
    case FrameKind::kDeliver: {
      std::uint32_t count = 0;
      // The loop stops at the first id that does not fit; the frame is then discarded, so the
      // value pushed after a failed read is never returned.
      read = in.U32(count) && count <= kMostSubscriptions;
      for (std::uint32_t i = 0; read && i < count; ++i) {
        std::uint32_t subscription = 0;
        read = in.U32(subscription);
        frame.subscriptions.push_back(subscription);
      }
      read = read && in.Message(frame.message);
      break;
    }
    case FrameKind::kReply:
      read = in.U64(frame.index) && in.Message(frame.message);
      break;
  }
  // Refuses short frames and frames with extra bytes alike.
  if (!read || !in.AtEnd()) return std::nullopt;
  return frame;
}

std::span<std::uint8_t> FrameReader::Space(std::size_t minimum) {
  // With nothing unread, the indices go back to the start, so the buffer is reused without a copy.
  if (begin_ == end_) begin_ = end_ = 0;
  if (buffer_.size() - end_ < minimum) {
    // Moved to the front, then grown as far as a whole frame needs.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
              buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    // With a 65536-byte buffer holding unread bytes 61440 to 64512 and minimum 65536, the 3072
    // bytes move to the front and the buffer grows to 3072 + 65536 = 68608; moving or growing
    // invalidates any span Next handed out.
    if (buffer_.size() - end_ < minimum) buffer_.resize(end_ + minimum);
  }
  return std::span<std::uint8_t>(buffer_).subspan(end_);
}

// count must not exceed the span Space returned; those bytes then become visible to Next.
void FrameReader::Received(std::size_t count) { end_ += count; }

std::optional<std::span<const std::uint8_t>> FrameReader::Next(bool& bad) {
  bad = false;
  // Nothing is consumed until the length and its whole frame are present, so a later call, after
  // more bytes arrive, reads the same length again.
  if (end_ - begin_ < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | buffer_[begin_ + static_cast<std::size_t>(i)];
  // A zero or oversized length can never become a valid frame, so the stream is reported bad
  // instead of waiting for more.
  if (length == 0 || length > kFrameLimit) {
    bad = true;
    return std::nullopt;
  }
  if (end_ - begin_ - 4 < length) return std::nullopt;
  const std::span<const std::uint8_t> frame(buffer_.data() + begin_ + 4, length);
  // The span points into buffer_ and stays valid until Space moves or grows the buffer.
  begin_ += 4 + length;
  return frame;
}

}  // namespace msgbus
