// Saving the tree once a run of changes has settled: a point product's push is many
// changes in a row, and the saved tree should show the whole push, once.
#pragma once

#include <win32/kernel/unique_handle.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace hvxfwctl {

class SnapshotSaver {
 public:
  // How long the tree must stay unchanged (platform time) before it is saved.
  static constexpr DWORD kSettleMs = 1000;

  // `save` runs on the saver's own thread, once per settled run of changes.
  explicit SnapshotSaver(std::function<void()> save);
  // Stops the thread.
  ~SnapshotSaver();
  SnapshotSaver(const SnapshotSaver&) = delete;
  SnapshotSaver& operator=(const SnapshotSaver&) = delete;

  // A change happened (the caller holds no lock that `save` takes); starts the thread the
  // first time.
  void Changed();
  // How many changes there have been.
  unsigned long long Changes() const { return changes_.load(); }
  // Ends the thread and waits for it: a run still settling is not saved (the caller saves
  // what it needs); the next change starts the thread again. Not from `save`.
  void Stop();

 private:
  void Run();

  std::function<void()> save_;
  std::atomic<unsigned long long> changes_{0};
  std::atomic<bool> idle_{true};  // no run of changes is waiting to settle
  plat::UniqueHandle wake_;       // auto-reset: a run of changes began
  plat::UniqueHandle stop_;       // manual-reset
  std::mutex threadLock_;         // starting and stopping the thread
  std::thread thread_;
};

}  // namespace hvxfwctl
