/*
 * Sizes and encodes event records. FixedPart sums the fields that every record of an event
 * repeats. PlanEvent chooses between one record and several pieces, each carrying a slice of the
 * extra data. EncodeRecord writes the fields after a gap for the header, then fills the header
 * once the total length is known. SoundRecordLength checks a header read back from a store.
 */
#include "reputation/libfeedback/store/event_record.h"

#include <cstring>

#include "reputation/libfeedback/store/big_endian.h"

namespace feedback {
namespace {

// Header, digest field and extra field of a piece, with room to spare that keeps every piece
// within kMaxPieceSize.
constexpr std::uint64_t kPieceOverhead = 51;

// The 5-byte tag-and-length header plus the value; an 8-byte value takes 13 bytes.
std::uint64_t FieldSize(std::span<const std::uint8_t> value) { return kFieldHeaderSize + value.size(); }

// Returns the position just past the written field. memcpy is skipped for an empty value, whose
// data pointer may be null.
std::uint8_t* PutField(std::uint8_t* out, FieldTag tag, std::span<const std::uint8_t> value) {
  out[0] = tag;
  PutBe32(out + 1, static_cast<std::uint32_t>(value.size()));
  if (!value.empty()) std::memcpy(out + kFieldHeaderSize, value.data(), value.size());
  return out + kFieldHeaderSize + value.size();
}

}  // namespace

// The data field is always counted, while the serial and product fields count only when non-empty,
// matching what EncodeRecord writes.
std::uint64_t FixedPart(const EventFields& fields) {
  std::uint64_t size = FieldSize(fields.data);
  if (!fields.serial.empty()) size += FieldSize(fields.serial);
  if (!fields.product.empty()) size += FieldSize(fields.product);
  return size;
}

// Worked example: fixedPart 100 and extraLength 40000 give a total of 9+5+40000+100 = 40114, above
// 16368. The overhead is then 151 and the slice 16217. Pieces = ceil(40000/16217) = 3, and space =
// 40000 + 3*151 = 40453.
std::optional<EventPlan> PlanEvent(std::uint64_t fixedPart, std::uint64_t extraLength) {
  // The extra field's header counts whether or not there is extra data.
  const std::uint64_t total = kRecordHeaderSize + kFieldHeaderSize + extraLength + fixedPart;
  // pieces 0 marks a single record, and space is exactly that record's length.
  if (total <= kMaxRecordSize) return EventPlan{total, 0, 0};
  const std::uint64_t overhead = kPieceOverhead + fixedPart;
  // An overhead equal to the maximum would give a slice of 0 and a division by zero just below, so
  // it is refused as well.
  if (overhead >= kMaxRecordSize) return std::nullopt;
  EventPlan plan;
  plan.slice = kMaxRecordSize - overhead;
  // Ceiling division, so the last piece takes the remainder.
  plan.pieces = (extraLength + plan.slice - 1) / plan.slice;
  plan.space = extraLength + overhead * plan.pieces;
  return plan;
}

std::size_t EncodeRecord(const EventFields& fields, const std::uint8_t* digest, std::optional<std::span<const std::uint8_t>> extra,
                         std::uint8_t* out) {
  // The header's length and type are written last, once the fields' end is known.
  std::uint8_t* at = out + kRecordHeaderSize;
  if (!fields.serial.empty()) at = PutField(at, kSerialTag, fields.serial);
  at = PutField(at, kDataTag, fields.data);
  if (!fields.product.empty()) at = PutField(at, kProductTag, fields.product);
  if (digest != nullptr) at = PutField(at, kDigestTag, {digest, kDigestSize});
  if (extra) at = PutField(at, kExtraTag, *extra);
  // The length covers the header and every field written.
  const auto length = static_cast<std::size_t>(at - out);
  std::memcpy(out, kRecordMagic, sizeof kRecordMagic);
  PutBe32(out + 4, static_cast<std::uint32_t>(length));
  out[8] = fields.type;
  return length;
}

std::optional<std::uint32_t> SoundRecordLength(const std::uint8_t* header) {
  if (std::memcmp(header, kRecordMagic, sizeof kRecordMagic) != 0) return std::nullopt;
  const std::uint32_t length = GetBe32(header + 4);
  // A length below 9 would not even cover the header it came from.
  if (length < kRecordHeaderSize || length > kMaxRecordSize) return std::nullopt;
  return length;
}

}  // namespace feedback
