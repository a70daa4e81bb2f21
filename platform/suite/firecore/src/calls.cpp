/*
 * Maps operation names to their `Op` values, and keeps a call count per operation plus a queue of
 * failures to inject, all behind one mutex. `Fail` queues a failure. `Enter`, run at the start of
 * each operation, counts the call and returns the status of the first queued failure for that
 * operation whose countdown has run out.
 */
#include "calls.h"

#include <algorithm>

namespace hvxfwctl {
namespace {

// Built from the same X-macro list as the `Op` enum, so entry i is the "Interface::Method" name of
// `Op` i.
#define HVXFWCTL_OPERATION_NAME(interface, method) std::string_view(#interface "::" #method),
constexpr std::array kOperationNames = {HVXFWCTL_OPERATIONS(HVXFWCTL_OPERATION_NAME)};
#undef HVXFWCTL_OPERATION_NAME
// Keeps the name table and the enum in step. A name added to one but not the other fails the
// build.
static_assert(kOperationNames.size() == static_cast<std::size_t>(Op::Count));

}  // namespace

std::optional<Op> OperationNamed(std::string_view name) {
  const auto found = std::find(kOperationNames.begin(), kOperationNames.end(), name);
  if (found == kOperationNames.end()) return std::nullopt;
  // The name's position in the table is its enum value.
  return static_cast<Op>(found - kOperationNames.begin());
}

std::optional<FWSTATUS> CallRecorder::Enter(Op op) {
  std::lock_guard guard(lock_);
  ++counts_[static_cast<std::size_t>(op)];
  std::optional<FWSTATUS> result;
  // Every queued failure for this operation is visited. Each one whose countdown is above zero
  // loses one, whether or not an earlier entry fires.
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (it->op != op) {
      ++it;
      continue;
    }
    if (it->remaining > 0) {
      --it->remaining;
      ++it;
      continue;
    }
    // Only the first due entry's status is returned. A due one-shot entry behind it is still
    // erased on the next line.
    if (!result) result = it->status;
    // One-shot failures go once they fire. `fromThenOn` entries stay, with their countdown at
    // zero, and fail every later call.
    it = it->fromThenOn ? std::next(it) : failures_.erase(it);
  }
  return result;
}

void CallRecorder::Fail(Op op, unsigned nth, FWSTATUS status, bool fromThenOn) {
  std::lock_guard guard(lock_);
  // `nth` is 1-based and counts from the next call. For example, `nth` 3 stores a countdown of 2:
  // calls one and two pass and call three fails. An `nth` of 0 behaves like 1.
  failures_.push_back({op, nth > 0 ? nth - 1 : 0, status, fromThenOn});
}

void CallRecorder::ClearFailures() {
  std::lock_guard guard(lock_);
  failures_.clear();
}

unsigned CallRecorder::Count(Op op) {
  std::lock_guard guard(lock_);
  return counts_[static_cast<std::size_t>(op)];
}

void CallRecorder::Clear() {
  std::lock_guard guard(lock_);
  counts_.fill(0);
  failures_.clear();
}

}  // namespace hvxfwctl
