// The 16-byte frame around every packet on the cloud connection (all fields big-endian):
// magic, version, payload length, relay id and direction flag; and the reassembly of frames
// that arrive in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sqsdk {

inline constexpr std::uint32_t kUttMagic = 0x70545455;
inline constexpr std::uint32_t kUttVersion = 1;
inline constexpr std::uint16_t kUttFlagRequest = 1;
inline constexpr std::uint16_t kUttFlagResponse = 2;
inline constexpr std::size_t kUttHeaderSize = 16;
// The largest payload a response may carry: the network manager's buffer.
inline constexpr std::uint32_t kUttMaxPayload = 65536;

struct UttHeader {
  std::uint32_t magic = kUttMagic;
  std::uint32_t version = kUttVersion;
  std::uint32_t length = 0;
  std::uint16_t relayId = 0;
  std::uint16_t flag = kUttFlagRequest;
};

void WriteUttHeader(const UttHeader& header, unsigned char* out);
UttHeader ReadUttHeader(const unsigned char* bytes);

// Collects one response frame from reads that may end anywhere in it: the partial frame stays
// until the next call, so a header split over two reads or a payload in many pieces is whole
// before it is handed out.
class UttAssembler {
 public:
  enum class Status {
    kFrame,     // a whole frame: header() and payload() hold it
    kNotReady,  // nothing more to read yet; what arrived is kept
    kClosed,    // the read reported an error or the end of the stream
    kBadFrame,  // the header is not a response frame, or its payload is too large
  };
  // Reads up to `size` bytes into `into`: the count, 0 when nothing is there yet, below 0 when
  // the stream failed or ended.
  using Reader = std::function<int(unsigned char* into, int size)>;

  Status Collect(const Reader& read);
  const UttHeader& header() const { return header_; }
  const std::vector<unsigned char>& payload() const { return payload_; }
  // Bytes of the frame in progress (header included).
  std::size_t pending() const { return headerFill_ + payload_.size(); }

 private:
  unsigned char headerBytes_[kUttHeaderSize] = {};
  std::size_t headerFill_ = 0;
  bool headerDone_ = false;
  UttHeader header_;
  std::vector<unsigned char> payload_;
  bool complete_ = false;
};

// Why a header was refused; null for a good response header.
const char* UttHeaderFault(const UttHeader& header);

}  // namespace sqsdk
