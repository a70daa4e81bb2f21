#include "reputation/sdk/api/sq_dns_state.h"

namespace sqsdk {

bool SqDnsState::BeginLookup() {
  std::lock_guard guard(lock_);
  if (closing_) return false;
  ++inFlight_;
  return true;
}

void SqDnsState::EndLookup() {
  // Notified under the lock: the destroying thread cannot free the state before this call is
  // done with it.
  std::lock_guard guard(lock_);
  if (--inFlight_ == 0) idle_.notify_all();
}

void SqDnsState::FinishLookups() {
  std::unique_lock guard(lock_);
  closing_ = true;
  idle_.wait(guard, [this] { return inFlight_ == 0; });
}

}  // namespace sqsdk
