// Storing events as records, and what the store holds.
#include <span>

#include "reputation/libfeedback/store/event_record.h"
#include "reputation/libfeedback/feedback_crypto.h"
#include "reputation/libfeedback/feedback_state.h"

namespace feedback {
namespace {

// Views the string's bytes without copying, so the span is valid only while the string lives
// unchanged.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes the event's records into the write half, which has room (store lock held).
int WriteRecords(Store& store, const EventFields& fields, const EventPlan& plan, std::span<const std::uint8_t> extra) {
  // A single record carries an extra field only when the extra data is non-empty, even though
  // PlanEvent counted that field's header either way.
  if (plan.pieces == 0) {
    const auto present = extra.empty() ? std::nullopt : std::optional(extra);
    return store.CommitRecord(EncodeRecord(fields, nullptr, present, store.RecordSpace())) ? frc_OK : frc_FILE_WRITE;
  }
  std::uint8_t digest[kDigestSize];
  // One digest of the whole extra data goes into every piece. A digest failure returns frc_BAD_ARG
  // before anything is written.
  if (!Md5(extra.data(), extra.size(), digest)) return frc_BAD_ARG;
  // With slice 16217 and 40000 extra bytes, the pieces start at 0, 16217 and 32434. The last takes
  // min(16217, 7566) = 7566 bytes.
  for (std::uint64_t piece = 0; piece < plan.pieces; ++piece) {
    const auto slice = extra.subspan(static_cast<std::size_t>(piece * plan.slice)).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(plan.slice, extra.size() - piece * plan.slice)));
    // A failure stops the loop, and the pieces already committed stay in the write half.
    if (!store.CommitRecord(EncodeRecord(fields, digest, slice, store.RecordSpace()))) return frc_FILE_WRITE;
  }
  return frc_OK;
}

int LogEvent(State& state, std::uint8_t type, const void* data, int dataLength, const void* extra, int extraLength) {
  // The lock is held from the room check through the last write, so no other event can interleave
  // its records or take the room.
  std::lock_guard guard(state.storeLock);
  if (state.storeMode == StoreMode::kNone) return frc_NO_STORAGE_SET;
  if (!state.serialNumber) return frc_NO_SERIAL_SET;
  if (!state.productId) return frc_NO_PROD_ID_SET;
  // The checks run in this order, so a missing store is reported before a missing serial, product
  // id or bad argument.
  if (data == nullptr || dataLength <= 0 || extraLength < 0) return frc_BAD_ARG;

  EventFields fields;
  fields.type = type;
  fields.serial = Bytes(*state.serialNumber);
  fields.data = {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(dataLength)};
  fields.product = Bytes(*state.productId);
  std::span<const std::uint8_t> extraBytes;
  // A null extra pointer means no extra data, whatever extraLength says.
  if (extra != nullptr) extraBytes = {static_cast<const std::uint8_t*>(extra), static_cast<std::size_t>(extraLength)};
  const auto plan = PlanEvent(FixedPart(fields), extraBytes.size());
  if (!plan) return frc_BAD_ARG;

  Store& store = *state.store;
  // Worked example: capacity 1024, write half used 900 and space 200 gives 1100, which is not
  // below 1024. With an empty read half, Swap makes the 900 bytes the read half and the write half
  // starts at 0, where 200 < 1024 fits. A read half still holding records gives frc_OVER_MAX_SIZE.
  if (!store.Fits(plan->space)) {
    if (!store.ReadHalf().Empty()) return frc_OVER_MAX_SIZE;
    store.Swap();
    if (!store.Fits(plan->space)) return frc_OVER_MAX_SIZE;
  }
  return WriteRecords(store, fields, *plan, extraBytes);
}

}  // namespace

int Pending(State& state) {
  std::lock_guard guard(state.storeLock);
  if (state.storeMode == StoreMode::kNone) return -1;
  // 1 while either half holds bytes or a batch is still in flight; -1 without a store.
  return state.store->WriteHalf().used != 0 || state.store->ReadHalf().used != 0 || state.batch.length != 0 ? 1 : 0;
}

std::uint64_t PendingBytes(State& state) {
  std::lock_guard guard(state.storeLock);
  if (state.storeMode == StoreMode::kNone) return 0;
  // Read-half bytes already loaded into a batch still count, because readPosition is not
  // subtracted.
  return state.store->WriteHalf().used + state.store->ReadHalf().used;
}

}  // namespace feedback

extern "C" {

// Runs LogEvent through WithState, and returns whatever code that call gives.
int feedback_log_event(unsigned char type, const void* data, int data_length, const void* extra, int extra_length) {
  return feedback::WithState([&](feedback::State& state) -> int {
    return feedback::LogEvent(state, type, data, data_length, extra, extra_length);
  });
}

int feedback_pending(void) {
  return feedback::WithState([&](feedback::State& state) -> int { return feedback::Pending(state); });
}

}  // extern "C"
