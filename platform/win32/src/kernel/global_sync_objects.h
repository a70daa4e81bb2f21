// Events and mutexes with "Global\" names: their state lies in a file that every
// process of the machine root holding them maps (kernel/global_object_file.h). One
// object stands for the file in each process.
#pragma once

#include "kernel/global_object_file.h"
#include "kernel/sync_objects.h"

#include <memory>

namespace plat::detail {

// What events and mutexes of the machine have in common: the file, its state lock, and
// the word waiters sleep on. Their members change nothing when the state lock cannot be
// had; the calls that can fail took it first (Waitable::LockShared).
template <class Base>
class GlobalObject : public Base {
 public:
  explicit GlobalObject(std::unique_ptr<GlobalObjectFile> file) : file_(std::move(file)) {}

  std::uint64_t SharedOrder() const override { return file_->Identity(); }
  bool LockShared() override { return LockState(State()); }
  void UnlockShared() override { UnlockState(State()); }
  bool WatchLocked(std::vector<SharedWord>& words) override {
    words.push_back({&State().generation, State().generation.load(std::memory_order_acquire)});
    return false;
  }

 protected:
  SharedObjectState& State() const { return file_->State(); }
  // Tells every waiter, in this process and the others, that the state changed.
  void AnnounceLocked() {
    AnnounceChange(State());
    this->WakeWaitersLocked();
  }

 private:
  std::unique_ptr<GlobalObjectFile> file_;
};

class GlobalEventObject final : public GlobalObject<EventBase> {
 public:
  using GlobalObject::GlobalObject;
  // Gives a new event its reset mode and first state.
  static void Init(SharedObjectState& state, bool manualReset, bool signalled);

  bool IsSignalledLocked(DWORD) override;
  bool AcquireLocked(DWORD) override;
  void SetLocked() override;
  void ResetLocked() override;
};

// Owned by a thread of a process (the process known by id and start time, so that a
// later process with the same id is not taken for the owner). When the owning thread
// ends, or its process, the mutex is abandoned: the next owner learns it from its wait.
// The end of another process moves no word, so a waiter for a mutex owned there looks
// again now and then.
class GlobalMutexObject final : public GlobalObject<MutexBase> {
 public:
  using GlobalObject::GlobalObject;
  // Makes the calling thread the owner of a new mutex; `RememberInitialOwner` then
  // records it in the thread's owned mutexes.
  static void InitOwned(SharedObjectState& state);
  void RememberInitialOwnerLocked() { RememberOwnedLocked(); }

  bool IsSignalledLocked(DWORD threadId) override;
  bool AcquireLocked(DWORD threadId) override;
  bool ReleaseLocked(DWORD threadId) override;
  void AbandonLocked(DWORD threadId) override;
  bool WatchLocked(std::vector<SharedWord>& words) override;

 private:
  bool OwnedByLocked(DWORD threadId) const;
  // An owner whose process has ended leaves the mutex abandoned.
  void LetGoOfEndedOwnerLocked();
};

}  // namespace plat::detail
