// The framing of TLS records: a 5-byte header (type, version, 16-bit big-endian length)
// and the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sspi {

inline constexpr std::size_t kRecordHeaderSize = 5;
// The largest body a peer may send (2^14 bytes of plain text and 2048 of expansion).
inline constexpr std::size_t kMaxRecordBody = 16384 + 2048;

struct RecordScan {
  std::size_t length = 0;   // the first whole record's length with its header; 0 when none
  std::size_t missing = 0;  // when there is none: the bytes still missing (at least 1)
  bool malformed = false;   // the header announces a body no peer may send
};

inline RecordScan ScanRecord(std::span<const std::uint8_t> bytes) {
  RecordScan scan;
  if (bytes.size() < kRecordHeaderSize) {
    scan.missing = kRecordHeaderSize - bytes.size();
    return scan;
  }
  const std::size_t body = static_cast<std::size_t>(bytes[3]) << 8 | bytes[4];
  if (body > kMaxRecordBody) {
    scan.malformed = true;
    return scan;
  }
  const std::size_t whole = kRecordHeaderSize + body;
  if (bytes.size() < whole)
    scan.missing = whole - bytes.size();
  else
    scan.length = whole;
  return scan;
}

}  // namespace sspi
