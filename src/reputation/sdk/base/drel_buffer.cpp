/*
 * Implements Drel_Buffer as one heap block with a read index and a write index; the bytes between
 * them are unread. Writers go through Reserve, which advances the write index after making room by
 * compacting or by moving to a larger block. Readers go through Take or TakePrefixedText, which
 * advance the read index. Every entry point first checks the magic, which Drel_BufferDestroy
 * overwrites just before freeing the buffer.
 */
#include "reputation/sdk/base/drel_buffer.h"

#include <cstring>
#include <limits>

#include "reputation/sdk/base/drel_buffer_record.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

using drel::kBufferGrain;

bool ValidBuffer(const Drel_Buffer* buffer) { return buffer != nullptr && buffer->magic == drel::kBufferMagic; }

std::int32_t UnreadLength(const Drel_Buffer& buffer) { return buffer.write - buffer.read; }

void Compact(Drel_Buffer& buffer) {
  // With read 10 and write 30, the 20 unread bytes move to the front, and read and write become 0
  // and 20. memmove is needed because the ranges can overlap.
  if (buffer.read == 0) return;
  std::memmove(buffer.data.get(), buffer.data.get() + buffer.read, static_cast<std::size_t>(UnreadLength(buffer)));
  buffer.write -= buffer.read;
  buffer.read = 0;
}

// Reserves n bytes at the write end: free room first, then the room that compaction gives
// back, then a larger block. Null (and the buffer unchanged) when the block cannot grow.
unsigned char* Reserve(Drel_Buffer& buffer, std::int32_t n) {
  if (n < 0) return nullptr;
  const std::int64_t needed = static_cast<std::int64_t>(buffer.write) + n;
  if (needed > buffer.capacity) {
    // Here compaction gives enough room. With capacity 64, read 40, write 60 and n 20, needed is
    // 80, which is below 104. After compaction write is 20, and the 20 new bytes go at offset 20.
    if (needed < static_cast<std::int64_t>(buffer.capacity) + buffer.read) {
      Compact(buffer);
    } else {
      // Rounds needed up to whole grains, so needed G + 1 with grain G gives 2G. The 64-bit
      // arithmetic keeps write + n and the rounding from overflowing before the int32 limit check.
      const std::int64_t grown = (needed + kBufferGrain - 1) / kBufferGrain * kBufferGrain;
      if (grown > std::numeric_limits<std::int32_t>::max()) return nullptr;
      auto block = drel::MakeBytesNoThrow(static_cast<std::size_t>(grown));
      if (!block) return nullptr;
      // Consumed bytes are copied as well, so read and write keep their meaning in the new block.
      std::memcpy(block.get(), buffer.data.get(), static_cast<std::size_t>(buffer.write));
      buffer.data = std::move(block);
      buffer.capacity = static_cast<std::int32_t>(grown);
    }
  }
  unsigned char* reserved = buffer.data.get() + buffer.write;
  buffer.write += n;
  return reserved;
}

int AppendToBuffer(Drel_Buffer* buffer, const void* bytes, std::int32_t n) {
  if (!ValidBuffer(buffer)) return -1;
  unsigned char* target = Reserve(*buffer, n);
  if (target == nullptr) return -1;
  // n 0 reserves nothing and succeeds, so an empty text appends fine, whereas Drel_BufferAddData
  // returns 0 for n <= 0.
  if (n > 0) std::memcpy(target, bytes, static_cast<std::size_t>(n));
  return 1;
}

// Consumes n bytes into out (when given); -1 and nothing consumed when fewer are unread.
int Take(Drel_Buffer* buffer, void* out, std::int32_t n) {
  // A read of zero bytes fails. A short read leaves the read index unchanged.
  if (!ValidBuffer(buffer) || n <= 0 || UnreadLength(*buffer) < n) return -1;
  if (out != nullptr) std::memcpy(out, buffer->data.get() + buffer->read, static_cast<std::size_t>(n));
  buffer->read += n;
  return 1;
}

// The byte count of a text argument: the given length, or up to the terminator for -1.
bool BufferTextLength(const char* text, std::int32_t length, std::int32_t limit, std::int32_t* out) {
  // Only -1 asks for strlen; other negative lengths are refused. Either way a length above `limit`
  // fails, so with limit 255 a 300-byte text is refused.
  if (text == nullptr || length < -1) return false;
  if (length == -1) {
    const std::size_t measured = std::strlen(text);
    if (measured > static_cast<std::size_t>(limit)) return false;
    length = static_cast<std::int32_t>(measured);
  }
  if (length > limit) return false;
  *out = length;
  return true;
}

int AppendText(Drel_Buffer* buffer, const char* text, std::int32_t length) {
  std::int32_t n = 0;
  if (!BufferTextLength(text, length, std::numeric_limits<std::int32_t>::max(), &n)) return -1;
  return AppendToBuffer(buffer, text, n);
}

int AppendPrefixedText(Drel_Buffer* buffer, const char* text, std::int32_t length, int prefixBytes) {
  const std::int32_t limit = prefixBytes == 1 ? 0xFF : 0xFFFF;
  std::int32_t n = 0;
  if (!ValidBuffer(buffer) || !BufferTextLength(text, length, limit, &n)) return -1;
  // The prefix and the text are reserved together, so an append that fails writes nothing.
  unsigned char* target = Reserve(*buffer, prefixBytes + n);
  if (target == nullptr) return -1;
  // The 16-bit length goes high byte first: 300 becomes 0x01, then 0x2C.
  if (prefixBytes == 2) *target++ = static_cast<unsigned char>(n >> 8);
  *target++ = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(target, text, static_cast<std::size_t>(n));
  return 1;
}

int TakePrefixedText(Drel_Buffer* buffer, char* out, std::int32_t* capacity, int prefixBytes) {
  if (capacity == nullptr) return -1;
  unsigned char prefix[2] = {0, 0};
  // The prefix fills the low end of a zeroed pair. With one byte only prefix[1] is set, so 0x2C
  // reads as 44; with two bytes, 0x01 0x2C reads as 300.
  if (Take(buffer, prefix + 2 - prefixBytes, prefixBytes) < 0) return -1;
  const std::int32_t length = prefix[0] << 8 | prefix[1];
  if (UnreadLength(*buffer) < length) return -1;
  if (out != nullptr) {
    // One byte is kept for the terminator. Length 10 with capacity 8 copies 7 bytes and sets
    // *capacity to 7, yet all 10 bytes are consumed below.
    const std::int32_t copied = length < *capacity - 1 ? length : *capacity - 1;
    if (copied > 0) {
      std::memcpy(out, buffer->data.get() + buffer->read, static_cast<std::size_t>(copied));
      out[copied] = '\0';
      *capacity = copied;
    }
  }
  buffer->read += length;
  return 1;
}

}  // namespace

extern "C" {

int Drel_BufferCreate(Drel_Buffer** out_buffer) noexcept {
  if (out_buffer == nullptr) return -1;
  // An early return frees whatever was built, since only the finished buffer is released to the
  // caller.
  auto buffer = drel::MakeNoThrow<Drel_Buffer>();
  if (!buffer) return -1;
  buffer->data = drel::MakeBytesNoThrow(kBufferGrain);
  if (!buffer->data) return -1;
  buffer->capacity = kBufferGrain;
  *out_buffer = buffer.release();
  return 1;
}

int Drel_BufferDestroy(Drel_Buffer** buffer) noexcept {
  if (buffer == nullptr || !ValidBuffer(*buffer)) return -1;
  std::unique_ptr<Drel_Buffer> owned(*buffer);
  *buffer = nullptr;
  owned->magic = drel::kBufferDeadMagic;
  return 1;
}

int32_t Drel_BufferUnreadDataLen(Drel_Buffer* buffer) noexcept {
  return ValidBuffer(buffer) ? UnreadLength(*buffer) : -1;
}

unsigned char* buffer_current(Drel_Buffer* buffer) noexcept {
  return ValidBuffer(buffer) ? buffer->data.get() + buffer->read : nullptr;
}

int32_t Drel_BufferReadPosGet(Drel_Buffer* buffer) noexcept { return ValidBuffer(buffer) ? buffer->read : -1; }

int Drel_BufferReadPosSet(Drel_Buffer* buffer, int32_t position) noexcept {
  // The position may move back to reread bytes or forward up to write. Failure here is 0, not -1.
  if (!ValidBuffer(buffer) || position < 0 || position > buffer->write) return 0;
  buffer->read = position;
  return 1;
}

int Drel_BufferSkip(Drel_Buffer* buffer, int32_t n) noexcept {
  if (!ValidBuffer(buffer) || n < 0 || UnreadLength(*buffer) < n) return -1;
  buffer->read += n;
  return 1;
}

int Drel_BufferClean(Drel_Buffer* buffer) noexcept {
  if (!ValidBuffer(buffer)) return -1;
  // Empties the buffer without freeing or shrinking the block.
  buffer->read = buffer->write = 0;
  return 1;
}

int Drel_BufferCompact(Drel_Buffer* buffer) noexcept {
  if (!ValidBuffer(buffer)) return -1;
  Compact(*buffer);
  return 1;
}

void* Drel_BufferAdd(Drel_Buffer* buffer, int32_t n) noexcept {
  return ValidBuffer(buffer) ? Reserve(*buffer, n) : nullptr;
}

int Drel_BufferAddData(Drel_Buffer* buffer, const void* bytes, int32_t n) noexcept {
  if (bytes == nullptr || n <= 0) return 0;
  return AppendToBuffer(buffer, bytes, n) > 0 ? 1 : 0;
}

int Drel_BufferAddBuffer(Drel_Buffer* buffer, Drel_Buffer* source) noexcept {
  if (!ValidBuffer(buffer) || !ValidBuffer(source)) return 0;
  const std::int32_t n = UnreadLength(*source);
  if (n == 0) return 1;
  // Reserving may move this buffer's block; the source is read only afterwards, which is
  // also right when a buffer is appended to itself.
  unsigned char* target = Reserve(*buffer, n);
  if (target == nullptr) return 0;
  std::memmove(target, source->data.get() + source->read, static_cast<std::size_t>(n));
  return 1;
}

int Drel_BufferAddU8(Drel_Buffer* buffer, uint8_t value) noexcept {
  return AppendToBuffer(buffer, &value, sizeof value);
}
int Drel_BufferAddU16(Drel_Buffer* buffer, uint16_t value) noexcept {
  return AppendToBuffer(buffer, &value, sizeof value);
}
int Drel_BufferAddU32(Drel_Buffer* buffer, uint32_t value) noexcept {
  return AppendToBuffer(buffer, &value, sizeof value);
}
int Drel_BufferAddU64(Drel_Buffer* buffer, uint64_t value) noexcept {
  return AppendToBuffer(buffer, &value, sizeof value);
}

int Drel_BufferAdd16Bytes(Drel_Buffer* buffer, const unsigned char bytes[16]) noexcept {
  // Copies exactly 16 bytes; a null array gives -1.
  return bytes != nullptr ? AppendToBuffer(buffer, bytes, 16) : -1;
}

int Drel_BufferAddString(Drel_Buffer* buffer, const char* text, int32_t length) noexcept {
  return AppendText(buffer, text, length);
}

int Drel_BufferAddString8(Drel_Buffer* buffer, const char* text, int32_t length) noexcept {
  return AppendPrefixedText(buffer, text, length, 1);
}

int Drel_BufferAddString16(Drel_Buffer* buffer, const char* text, int32_t length) noexcept {
  return AppendPrefixedText(buffer, text, length, 2);
}

int Drel_BufferGetU8(Drel_Buffer* buffer, uint8_t* out_value) noexcept {
  return out_value != nullptr ? Take(buffer, out_value, sizeof *out_value) : -1;
}
int Drel_BufferGetU16(Drel_Buffer* buffer, uint16_t* out_value) noexcept {
  return out_value != nullptr ? Take(buffer, out_value, sizeof *out_value) : -1;
}
int Drel_BufferGetU32(Drel_Buffer* buffer, uint32_t* out_value) noexcept {
  return out_value != nullptr ? Take(buffer, out_value, sizeof *out_value) : -1;
}

int Drel_BufferGetData(Drel_Buffer* buffer, void* out_bytes, int32_t n) noexcept { return Take(buffer, out_bytes, n); }

int Drel_BufferGetString8(Drel_Buffer* buffer, char* out_text, int32_t* capacity) noexcept {
  return TakePrefixedText(buffer, out_text, capacity, 1);
}

int Drel_BufferGetString16(Drel_Buffer* buffer, char* out_text, int32_t* capacity) noexcept {
  return TakePrefixedText(buffer, out_text, capacity, 2);
}

}  // extern "C"
