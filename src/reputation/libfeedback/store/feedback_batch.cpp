#include "reputation/libfeedback/store/feedback_batch.h"

#include <cstring>
#include <optional>

#include "reputation/libfeedback/store/big_endian.h"
#include "reputation/libfeedback/store/event_record.h"
#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/store/feedback_store.h"

namespace feedback {
namespace {

// Copies the read half's next record into the batch at `at`; its length, 0 when it does not
// fit into the `room` left, or nothing when it is unsound or cannot be read whole.
std::optional<std::size_t> TakeRecord(Store& store, std::uint8_t* at, std::size_t room) {
  StoreHalf& half = store.ReadHalf();
  const std::uint64_t left = half.used - half.readPosition;
  std::uint8_t header[kRecordHeaderSize];
  if (left < kRecordHeaderSize || !store.ReadBack(half.readPosition, header, kRecordHeaderSize)) return std::nullopt;
  const auto length = SoundRecordLength(header);
  if (!length || *length > left) return std::nullopt;
  if (*length > room) return 0;
  std::memcpy(at, header, kRecordHeaderSize);
  if (!store.ReadBack(half.readPosition + kRecordHeaderSize, at + kRecordHeaderSize, *length - kRecordHeaderSize))
    return std::nullopt;
  half.readPosition += *length;
  return *length;
}

void WriteHeader(std::uint8_t* bytes, std::size_t length, std::uint16_t port) {
  PutBe32(bytes, kBatchMagic);
  PutBe32(bytes + 4, 1);
  PutBe32(bytes + 8, static_cast<std::uint32_t>(length - kBatchHeaderSize));
  PutBe16(bytes + 12, port);
  PutBe16(bytes + 14, 1);
}

}  // namespace

int LoadBatch(Store& store, Batch& batch, std::uint16_t port) {
  if (store.ReadHalf().readPosition >= store.ReadHalf().used) {
    // A drained read half is empty: the write half's records are next.
    store.ReadHalf().Clear();
    store.Swap();
    if (store.ReadHalf().used == 0) return frc_OK;
  }
  std::size_t length = kBatchHeaderSize;
  bool sound = true;
  for (;;) {
    StoreHalf& half = store.ReadHalf();
    if (half.readPosition >= half.used) {
      half.Clear();
      break;
    }
    const auto taken = TakeRecord(store, batch.bytes.get() + length, kBatchCapacity - length);
    if (!taken) {
      half.Clear();
      sound = false;
      break;
    }
    if (*taken == 0) break;
    length += *taken;
  }
  if (length > kBatchHeaderSize) {
    WriteHeader(batch.bytes.get(), length, port);
    batch.length = length;
  }
  return sound ? frc_OK : frc_FILE_READ;
}

}  // namespace feedback
