/*
 * Encodes and decodes the 16-byte frame header in big-endian order, and rebuilds one response
 * frame from a stream whose reads may stop at any byte. Collect fills the header bytes first,
 * checks them with UttHeaderFault, then grows the payload to the length the header gives. Its
 * progress stays in the assembler between calls, so a not-ready result loses nothing. A finished
 * frame is cleared only at the start of the next Collect, so header() and payload() hold it until
 * then.
 */
#include "reputation/sdk/transport/sq_utt_frame.h"

#include "reputation/sdk/base/drel_byte_order.h"

namespace sqsdk {

void WriteUttHeader(const UttHeader& header, unsigned char* out) {
  drel::StoreBe32(out, header.magic);
  drel::StoreBe32(out + 4, header.version);
  drel::StoreBe32(out + 8, header.length);
  drel::StoreBe16(out + 12, header.relayId);
  drel::StoreBe16(out + 14, header.flag);
}

UttHeader ReadUttHeader(const unsigned char* bytes) {
  return {drel::LoadBe32(bytes), drel::LoadBe32(bytes + 4), drel::LoadBe32(bytes + 8), drel::LoadBe16(bytes + 12),
          drel::LoadBe16(bytes + 14)};
}

const char* UttHeaderFault(const UttHeader& header) {
  if (header.magic != kUttMagic) return "magic";
  if (header.version != kUttVersion) return "version";
  if (header.flag != kUttFlagResponse) return "flag";
  if (header.length > kUttMaxPayload) return "length";
  return nullptr;
}

UttAssembler::Status UttAssembler::Collect(const Reader& read) {
  // A frame handed out by the previous call is dropped here, so the caller must use it before
  // collecting again.
  if (complete_) {
    headerFill_ = 0;
    headerDone_ = false;
    payload_.clear();
    complete_ = false;
  }
  while (!headerDone_) {
    const int n = read(headerBytes_ + headerFill_, static_cast<int>(kUttHeaderSize - headerFill_));
    if (n < 0) return Status::kClosed;
    if (n == 0) return Status::kNotReady;
    headerFill_ += static_cast<std::size_t>(n);
    if (headerFill_ < kUttHeaderSize) continue;
    header_ = ReadUttHeader(headerBytes_);
    // Validation runs once the 16 header bytes are complete; a bad header is never marked done, so
    // the assembler keeps refusing on later calls.
    if (UttHeaderFault(header_) != nullptr) return Status::kBadFrame;
    headerDone_ = true;
    payload_.reserve(header_.length);
  }
  while (payload_.size() < header_.length) {
    const std::size_t have = payload_.size();
    payload_.resize(header_.length);
    const int n = read(payload_.data() + have, static_cast<int>(header_.length - have));
    // The payload is shrunk back to the bytes actually read, so a short or failed read leaves no
    // filler bytes; e.g. length 100, 40 held and 25 read gives size 65.
    payload_.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0) return Status::kClosed;
    if (n == 0) return Status::kNotReady;
  }
  complete_ = true;
  return Status::kFrame;
}

}  // namespace sqsdk
