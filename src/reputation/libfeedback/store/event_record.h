// Event records: the 9-byte header (magic C0 CA C0 1A, the record's length, the event type)
// and the fields, each a tag, a 4-byte length and the value, all numbers big-endian. Fields
// come in the order serial number (0), data (1), product id (4), digest of the whole extra
// data (3, only in the pieces of a split event) and extra data (2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace feedback {

inline constexpr std::size_t kRecordHeaderSize = 9;
inline constexpr std::size_t kFieldHeaderSize = 5;
inline constexpr std::size_t kDigestSize = 16;
// The largest record a store takes, and the largest piece of a split event.
inline constexpr std::size_t kMaxRecordSize = 16368;
inline constexpr std::size_t kMaxPieceSize = 16352;
inline constexpr std::uint8_t kRecordMagic[4] = {0xC0, 0xCA, 0xC0, 0x1A};

enum FieldTag : std::uint8_t {
  kSerialTag = 0,
  kDataTag = 1,
  kExtraTag = 2,
  kDigestTag = 3,
  kProductTag = 4,
};

// What every record of one event carries. The serial number and the product id are left
// out when empty; the data is never empty.
struct EventFields {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> serial;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> product;
};

// How an event goes into a store: one record, or `pieces` records each carrying the next
// slice of at most `slice` bytes of the extra data. `space` is what the store must have room
// for.
struct EventPlan {
  std::uint64_t space = 0;
  std::uint64_t pieces = 0;  // 0: one record
  std::uint64_t slice = 0;
};

// The fixed part of the event's size: 5 bytes plus the value for each field present of the
// serial number, the data and the product id.
std::uint64_t FixedPart(const EventFields& fields);

// The plan for an event with `extraLength` bytes of extra data; nothing when its fixed fields
// leave no room for a slice of the extra data in a piece.
std::optional<EventPlan> PlanEvent(std::uint64_t fixedPart, std::uint64_t extraLength);

// Writes one record into `out`, which has room for it; `digest` (16 bytes) only for the
// pieces of a split event, `extra` only when the event has extra data. Returns its length.
std::size_t EncodeRecord(const EventFields& fields, const std::uint8_t* digest, std::optional<std::span<const std::uint8_t>> extra,
                         std::uint8_t* out);

// The length a record header gives when the header is sound (the magic, and a length from the
// header's own 9 bytes up to the largest record); nothing otherwise.
std::optional<std::uint32_t> SoundRecordLength(const std::uint8_t* header);

}  // namespace feedback
