// Loads batches from a file store whose write half was filled with arbitrary bytes, until the
// store has drained: every load gives frc_OK or frc_FILE_READ, every batch is a sound header
// followed by whole sound records, and the store empties within one load per record.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "fuzz_support.h"
#include "reputation/libfeedback/store/big_endian.h"
#include "reputation/libfeedback/store/event_record.h"
#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/store/feedback_batch.h"
#include "reputation/libfeedback/store/feedback_store.h"

namespace {

using ptxfuzz::Check;

constexpr std::uint16_t kPort = 443;

void CheckBatch(const feedback::Batch& batch) {
  const std::size_t length = batch.length;
  Check(length > feedback::kBatchHeaderSize && length <= feedback::kBatchCapacity);
  const std::uint8_t* bytes = batch.bytes.get();
  Check(feedback::GetBe32(bytes) == feedback::kBatchMagic && feedback::GetBe32(bytes + 4) == 1);
  Check(feedback::GetBe32(bytes + 8) == length - feedback::kBatchHeaderSize);
  Check(bytes[12] == kPort >> 8 && bytes[13] == (kPort & 0xFF) && bytes[14] == 0 && bytes[15] == 1);
  for (std::size_t at = feedback::kBatchHeaderSize; at < length;) {
    Check(length - at >= feedback::kRecordHeaderSize);
    const auto record = feedback::SoundRecordLength(bytes + at);
    Check(record.has_value() && *record <= length - at);
    at += *record;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool folder = [] {
    std::filesystem::create_directories(ptxfuzz::MachineRootForRun("feedback-batch-fuzz") / "C" / "fuzz");
    return true;
  }();
  Check(folder);
  std::unique_ptr<feedback::Store> store;
  Check(feedback::NewFileStore("C:\\fuzz\\store", 1 << 24, store) == frc_OK);
  for (std::size_t at = 0; at < size;) {
    const std::size_t piece = std::min(size - at, feedback::kMaxRecordSize);
    std::memcpy(store->RecordSpace(), data + at, piece);
    Check(store->CommitRecord(piece));
    at += piece;
  }

  feedback::Batch batch;
  const std::size_t limit = size / feedback::kRecordHeaderSize + 3;
  for (std::size_t load = 0;; ++load) {
    Check(load <= limit);
    const int result = feedback::LoadBatch(*store, batch, kPort);
    Check(result == frc_OK || result == frc_FILE_READ);
    if (batch.length == 0) {
      if (result == frc_OK) break;
      continue;
    }
    CheckBatch(batch);
    batch.length = 0;
  }
  Check(store->ReadHalf().Empty() && store->WriteHalf().Empty());
  return 0;
}
