// What the stand-in core keeps for the machine, as a core and its driver would: one
// process-wide state, bound to the machine root it was taken from. Its tree is saved under
// that root once a run of changes has settled (SnapshotSaver) and at NotComDllUnload.
#pragma once

#include "calls.h"
#include "dispatcher.h"
#include "event_book.h"
#include "sink_slot.h"
#include "snapshot_saver.h"
#include "tree.h"

#include <hvxfire/stand_in_control.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hvxfwctl {

// The state that snapshots, objects and tests read and change, under one lock.
struct MachineData {
  Tree tree;
  DWORD maxPointProductReplyTime = kDefaultMaxPointProductReplyTime;
  std::vector<Connection> connections;
  std::vector<Endpoint> endpoints;
  std::shared_ptr<const std::vector<Adapter>> adapters;
};

class Machine {
 public:
  Machine() = default;
  // Waits for the callbacks still running and lets the sink go.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The one state of the process while the library is loaded.
  static Machine& Get();

  // The library hands out its core object: takes up the current root's state when the
  // root changed, and the saved tree again after NotComDllUnload.
  void OnLoad();
  // A test fetches the control: takes up the current root's state when the root changed.
  void OnControlFetched();
  // NotComDllUnload: saves the tree under the root; 0 or a Win32 error.
  DWORD OnUnload();
  // Saves the tree under the root when it changed since it was last saved or taken up;
  // 0 or a Win32 error.
  DWORD SaveChanges();
  // Forgets everything held and takes up the current root's state.
  void Reset();

  // Runs `work` on the data under the data lock and returns what it returns.
  template <class Work>
  auto WithData(Work&& work) {
    std::lock_guard guard(dataLock_);
    return work(data_);
  }

  // Runs `change` on the data under the data lock; unless it returns a failure status the
  // tree (or the configuration) has changed and is saved once the changes settle.
  template <class Change>
  FWSTATUS ChangeTree(Change&& change) {
    const FWSTATUS status = WithData(std::forward<Change>(change));
    if (status == FWSTATUS_SUCCESS) saver_.Changed();
    return status;
  }

  // Puts the processes that the connection and endpoint rows name into the platform's
  // simulated processes, and takes out those the machine put there before and no row
  // names any more.
  void PublishProcesses();

  CallRecorder& Calls() { return calls_; }
  EventBook& Events() { return events_; }
  SinkSlot& Sink() { return sink_; }
  Dispatcher& Callbacks() { return callbacks_; }

 private:
  void TakeUpRoot(const std::filesystem::path& root);
  void ReadSavedTree();
  // Writes the tree under the root; under bindLock_.
  DWORD SaveLocked();

  std::mutex bindLock_;  // binding, unloading and saving; taken before dataLock_
  std::filesystem::path root_;
  bool unloaded_ = false;
  unsigned long long savedChanges_ = 0;  // the saver's count when the tree was last saved or taken up

  std::mutex dataLock_;
  MachineData data_;
  std::set<DWORD> published_;  // processes put on the machine; guarded by dataLock_
  CallRecorder calls_;
  EventBook events_;
  SinkSlot sink_;
  Dispatcher callbacks_;
  SnapshotSaver saver_{[this] { SaveChanges(); }};
};

// The machine's default network adapters.
std::vector<Adapter> DefaultAdapters();

}  // namespace hvxfwctl
