// The payloads of logged resolver answers: "TLV01", then fields of a 1-byte tag, a 4-byte
// big-endian length and the value; at most 2,048 bytes, else none at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct ADDRINFOA;
struct hostent;

namespace feedback {

inline constexpr std::size_t kMaxAnswerPayload = 2048;
inline constexpr std::uint8_t kAddrInfoEvent = 18;
inline constexpr std::uint8_t kHostEntEvent = 19;

// Builds a payload field by field; once a field would not fit, the payload is lost.
class PayloadWriter {
 public:
  PayloadWriter();
  void Field(std::uint8_t tag, std::span<const std::uint8_t> value);
  void Field(std::uint8_t tag, std::string_view value);
  void Be32Field(std::uint8_t tag, std::uint32_t value);
  // The payload; nothing when a field did not fit.
  std::optional<std::vector<std::uint8_t>> Take();

 private:
  std::vector<std::uint8_t> bytes_;
  bool overflowed_ = false;
};

// Per entry: flags (1), family (2), socket type (3), protocol (4), the address (5: 4 bytes
// of an IPv4, 16 of an IPv6 socket address; none for another family), the canonical name (6)
// when there is one, and the end of the entry (7, one 0 byte).
std::optional<std::vector<std::uint8_t>> AddrInfoPayload(const ADDRINFOA* list);

// The official name (1), each alias (2), the address type (3) and each address (4,
// h_length bytes).
std::optional<std::vector<std::uint8_t>> HostEntPayload(const hostent* entry);

}  // namespace feedback
