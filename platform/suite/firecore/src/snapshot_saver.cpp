#include "snapshot_saver.h"

namespace hvxfwctl {

SnapshotSaver::SnapshotSaver(std::function<void()> save)
    : save_(std::move(save)),
      wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

SnapshotSaver::~SnapshotSaver() { Stop(); }

void SnapshotSaver::Changed() {
  ++changes_;
  if (!idle_.exchange(false)) return;  // the run under way takes this change in
  {
    std::lock_guard guard(threadLock_);
    if (!thread_.joinable()) {
      ResetEvent(stop_.get());
      thread_ = std::thread([this] { Run(); });
    }
  }
  SetEvent(wake_.get());
}

void SnapshotSaver::Stop() {
  std::lock_guard guard(threadLock_);
  if (!thread_.joinable()) return;
  SetEvent(stop_.get());
  thread_.join();
  // A run that was settling is the caller's now; the next change begins another.
  ResetEvent(wake_.get());
  idle_ = true;
}

void SnapshotSaver::Run() {
  const HANDLE begun[] = {stop_.get(), wake_.get()};
  for (;;) {
    if (WaitForMultipleObjects(2, begun, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    // Settled: a whole settling time without a change.
    for (;;) {
      const unsigned long long seen = changes_.load();
      if (WaitForSingleObject(stop_.get(), kSettleMs) != WAIT_TIMEOUT) return;
      if (changes_.load() == seen) break;
    }
    // Changes from here on begin the next run, even while this one is being saved.
    idle_ = true;
    save_();
  }
}

}  // namespace hvxfwctl
