// The files behind "Global\" events and mutexes: one file per object in the machine
// root's object folder ($PTX_ROOT/platform/objects), mapped by every process that holds
// the object. The state lives under a process-shared robust lock, so a process that
// dies while it holds that lock leaves the state usable.
//
// Life: every process that holds the object keeps the file open with a shared lock on
// it (flock), which the system drops when the process ends, however it ends. The folder's
// lock file orders the processes that open, make and remove object files. A file whose
// shared lock nobody holds belongs to no process any more (its last holder ended, or
// crashed before it could remove it): it is removed and never taken for the live state
// of an object. The last holder in this process removes the file on leaving when no
// other process holds it. A forked child holds its parent's objects too (the mapping is
// inherited, as the handles are), with a hold of its own: a hold made just before the
// fork (the file opened anew, and its own shared lock) replaces in the child the one it
// shares with its parent, so that neither takes the other's letting go for the last.
#pragma once

#include <win32/base/unique_fd.h>

#include <win32/base/types.h>
#include <win32/kernel/handle.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace plat::detail {

// The state of one object as it lies in its file.
struct SharedObjectState {
  std::uint32_t magic;
  std::uint32_t kind;  // ObjectKind::Event or ObjectKind::Mutex
  // Moves on every change that can end a wait; waiters sleep on it.
  std::atomic<std::uint32_t> generation;
  std::uint32_t reserved;
  pthread_mutex_t lock;  // recursive, robust, process-shared
  // An event's state.
  std::uint32_t manualReset;
  std::uint32_t signalled;
  // A mutex's state: the owner's process (id and start time) and thread, how often the
  // owner has taken it, and whether its last owner ended while holding it.
  std::uint32_t ownerProcess;
  std::uint32_t ownerThread;
  std::uint64_t ownerStart;
  std::uint32_t count;
  std::uint32_t abandoned;
};

// Takes the state lock of one object. A lock whose holder died is made usable again,
// and the waiters are told: the holder may have changed the state without telling them.
// False when the lock cannot be had (it was left unusable: the object's file is
// damaged); the caller then fails.
[[nodiscard]] bool LockState(SharedObjectState& state);
void UnlockState(SharedObjectState& state);

// Holds the state lock of one object, when it can be had (see LockState).
class StateLock {
 public:
  explicit StateLock(SharedObjectState& state);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  bool Held() const { return held_; }

 private:
  SharedObjectState& state_;
  bool held_;
};

// Records a change that can end waits and wakes every waiter, in any process. The
// caller holds the state lock.
void AnnounceChange(SharedObjectState& state);

// The machine root's object folder, made when missing. Invalid when it is not a folder
// that only this user (or the superuser) owns and may write.
UniqueFd OpenObjectFolder(const std::filesystem::path& folder);

class GlobalObjectFile {
 public:
  // Opens the live object file `name` in `folder` (the caller holds the folder's lock);
  // null when no process holds such a file (a stale one is removed). `error` is set when
  // the file cannot be used (ERROR_ACCESS_DENIED).
  static std::unique_ptr<GlobalObjectFile> OpenLive(int folder, const std::string& name, DWORD& error);
  // Makes the file of a new object of `kind` (the caller holds the folder's lock and
  // found no live file); its state is zero but for the kind. Null with `error` set when
  // it cannot be made.
  static std::unique_ptr<GlobalObjectFile> Make(int folder, const std::string& name, ObjectKind kind, DWORD& error);

  // Made by OpenLive and Make only.
  GlobalObjectFile(UniqueFd folder, std::string name, UniqueFd file, std::uint64_t identity, SharedObjectState* state);
  ~GlobalObjectFile();
  GlobalObjectFile(const GlobalObjectFile&) = delete;
  GlobalObjectFile& operator=(const GlobalObjectFile&) = delete;

  SharedObjectState& State() const { return *state_; }
  ObjectKind Kind() const { return static_cast<ObjectKind>(state_->kind); }
  // The file's number in its folder: the same in every process, so that several
  // objects' locks are taken in the same order everywhere.
  std::uint64_t Identity() const { return identity_; }

 private:
  // The fork handlers: a hold for the child of every object file this process holds;
  // the child takes it in place of the one it shares with its parent.
  static void BeforeFork();
  static void InParent();
  static void InChild();

  UniqueFd folder_;
  std::string name_;
  UniqueFd file_;
  std::uint64_t identity_;
  SharedObjectState* state_;
  UniqueFd childHold_;
  // False in a forked child that could not have a hold of its own: it never removes the
  // file its parent still holds.
  bool removable_ = true;
};

}  // namespace plat::detail
