/*
 * Writes and reads a frame header as big-endian values (three 32-bit ones at offsets 0, 4 and 8,
 * then two 16-bit ones at 12 and 14), checks it, and gathers whole frames from a byte source that
 * may deliver them in pieces. UttAssembler::Collect keeps the partial header bytes and payload in
 * its members between calls. A caller calls it again with the same assembler while it answers
 * kNotReady, until it gets kFrame, kClosed or kBadFrame. The first call after a kFrame drops the
 * previous frame and starts a new one.
 */
#include "reputation/sdk/sq_utt_frame.h"

namespace sqsdk {

namespace {

// Most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
void PutU32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

void PutU16(unsigned char* out, std::uint16_t value) {
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value);
}

std::uint32_t GetU32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::uint16_t GetU16(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

void WriteUttHeader(const UttHeader& header, unsigned char* out) {
  PutU32(out, header.magic);
  PutU32(out + 4, header.version);
  PutU32(out + 8, header.length);
  PutU16(out + 12, header.relayId);
  PutU16(out + 14, header.flag);
}

UttHeader ReadUttHeader(const unsigned char* bytes) {
  return {GetU32(bytes), GetU32(bytes + 4), GetU32(bytes + 8), GetU16(bytes + 12), GetU16(bytes + 14)};
}

// Returns the name of the first check that fails, in the order magic, version, flag, length, or
// null when the header passes all four.
const char* UttHeaderFault(const UttHeader& header) {
  if (header.magic != kUttMagic) return "magic";
  if (header.version != kUttVersion) return "version";
  if (header.flag != kUttFlagResponse) return "flag";
  if (header.length > kUttMaxPayload) return "length";
  return nullptr;
}

UttAssembler::Status UttAssembler::Collect(const Reader& read) {
  // Only reached after a delivered frame, so the state of a frame still being gathered is never
  // reset here.
  if (complete_) {
    headerFill_ = 0;
    headerDone_ = false;
    payload_.clear();
    complete_ = false;
  }
  while (!headerDone_) {
    // Asks only for the header bytes still missing, so a read never runs into the payload.
    const int n = read(headerBytes_ + headerFill_, static_cast<int>(kUttHeaderSize - headerFill_));
    // A negative count means the source is closed; zero means nothing is ready now, and what was
    // gathered so far is kept for the next call.
    if (n < 0) return Status::kClosed;
    if (n == 0) return Status::kNotReady;
    headerFill_ += static_cast<std::size_t>(n);
    if (headerFill_ < kUttHeaderSize) continue;
    header_ = ReadUttHeader(headerBytes_);
    // The length limit is checked here, before reserve, so kUttMaxPayload bounds the memory taken
    // for the payload.
    if (UttHeaderFault(header_) != nullptr) return Status::kBadFrame;
    headerDone_ = true;
    payload_.reserve(header_.length);
  }
  while (payload_.size() < header_.length) {
    const std::size_t have = payload_.size();
    // Grows the buffer to the full length so read can write straight into it; the resize below
    // shrinks it back to the bytes that arrived, so size() always counts received bytes. With
    // length 10, 4 held and a read of 3, size becomes 7.
    payload_.resize(header_.length);
    const int n = read(payload_.data() + have, static_cast<int>(header_.length - have));
    payload_.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0) return Status::kClosed;
    if (n == 0) return Status::kNotReady;
  }
  complete_ = true;
  return Status::kFrame;
}

}  // namespace sqsdk
