// The kernel objects behind events, mutexes, threads and the current process, and the
// record every thread keeps of itself. Private to the platform's sources.
#pragma once

#include <win32/kernel/waitable.h>

#include "kernel/fork_closed_fd.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::detail {

// An event: one of this process (EventObject) or one of the machine ("Global\" names).
class EventBase : public Waitable {
 public:
  ObjectKind Kind() const override { return ObjectKind::Event; }
  virtual void SetLocked() = 0;
  virtual void ResetLocked() = 0;
};

class EventObject final : public EventBase {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  bool IsSignalledLocked(DWORD) override { return signalled_; }
  bool AcquireLocked(DWORD) override;
  void SetLocked() override;
  void ResetLocked() override;

  bool ManualReset() const { return manualReset_; }
  // A host descriptor that is readable exactly while the event is signalled, made on the
  // first call (a manual-reset event's only: a wait never takes its signal); -1 when the
  // system gives none. It goes with the event.
  int DescriptorLocked();

 private:
  bool manualReset_;
  bool signalled_;
  ForkClosedFd descriptor_;
};

// Sets or resets an event that the caller holds (rather than a handle, which may be
// closed by now); false when the state of a machine-wide event cannot be locked.
bool SetEventObject(EventBase& event);
bool ResetEventObject(EventBase& event);

// A mutex: one of this process (MutexObject) or one of the machine ("Global\" names).
// The thread that takes one keeps it in its record until it lets it go.
class MutexBase : public Waitable, public std::enable_shared_from_this<MutexBase> {
 public:
  ObjectKind Kind() const override { return ObjectKind::Mutex; }
  // False when `threadId` does not own the mutex.
  virtual bool ReleaseLocked(DWORD threadId) = 0;
  // The thread `threadId` ended; a mutex it owns becomes abandoned.
  virtual void AbandonLocked(DWORD threadId) = 0;

 protected:
  // Adds the mutex to, or takes it from, the calling thread's owned mutexes.
  void RememberOwnedLocked();
  void ForgetOwnedLocked();
};

class MutexObject final : public MutexBase {
 public:
  bool IsSignalledLocked(DWORD threadId) override { return owner_ == 0 || owner_ == threadId; }
  bool AcquireLocked(DWORD threadId) override;
  bool ReleaseLocked(DWORD threadId) override;
  void AbandonLocked(DWORD threadId) override;

 private:
  DWORD owner_ = 0;
  DWORD count_ = 0;
  bool abandoned_ = false;
};

// A thread: signalled once it has ended.
class ThreadObject final : public Waitable {
 public:
  ThreadObject(DWORD id, DWORD suspendCount) : id_(id), suspendCount_(suspendCount) {}
  ObjectKind Kind() const override { return ObjectKind::Thread; }
  bool IsSignalledLocked(DWORD) override { return ended_; }

  DWORD Id() const { return id_; }
  bool EndedLocked() const { return ended_; }
  DWORD ExitCodeLocked() const { return exitCode_; }
  void EndLocked(DWORD exitCode);
  // Resumes once; returns the suspend count before.
  DWORD ResumeLocked();
  bool SuspendedLocked() const { return suspendCount_ != 0; }
  std::u16string DescriptionLocked() const { return description_; }
  void SetDescriptionLocked(std::u16string_view text) { description_ = text; }

 private:
  DWORD id_;
  DWORD suspendCount_;
  bool ended_ = false;
  DWORD exitCode_ = 0;
  std::u16string description_;
};

// A process: the current one, or one of the simulated processes of the machine (see
// plat::SetSimulatedProcess) with the image path it had when it was opened. Never
// signalled while anyone can wait for it.
class ProcessObject final : public Waitable {
 public:
  ProcessObject() = default;
  explicit ProcessObject(std::u16string imagePath) : simulated_(true), imagePath_(std::move(imagePath)) {}
  ObjectKind Kind() const override { return ObjectKind::Process; }
  bool IsSignalledLocked(DWORD) override { return false; }

  bool Simulated() const { return simulated_; }
  const std::u16string& ImagePath() const { return imagePath_; }

 private:
  bool simulated_ = false;
  std::u16string imagePath_;
};

// The object behind the current process's handles.
std::shared_ptr<ProcessObject> CurrentProcessObject();

// The simulated processes by id, with their image paths.
std::vector<std::pair<DWORD, std::u16string>> SimulatedProcessList();
// The program path of this process.
std::u16string ProcessProgramPath();

class MessageQueue;

// What the platform knows of the calling thread. Built on first use in each thread
// (also in threads the platform did not start); when the thread ends, the mutexes it
// still owns are abandoned, its message queue goes away and its thread object becomes
// signalled.
struct ThreadRecord {
  ThreadRecord();
  ~ThreadRecord();
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  DWORD id;
  std::shared_ptr<ThreadObject> object;  // made on first need; guarded by the sync lock
  std::vector<std::weak_ptr<MutexBase>> ownedMutexes;
  std::shared_ptr<MessageQueue> queue;
  DWORD exitCode = 0;
  bool ended = false;
};

ThreadRecord& CurrentThread();

// A fresh thread id (ids are multiples of 4, as at home).
DWORD NewThreadId();

// Makes the calling thread, just started by the platform, the thread of `object`.
void AdoptThreadObject(std::shared_ptr<ThreadObject> object);

// The current thread's object (made on first use). The caller holds the sync lock.
std::shared_ptr<ThreadObject> CurrentThreadObjectLocked();

// Ends the calling thread's record: abandons its mutexes, drops its message queue and
// signals its thread object with the record's exit code. Runs once per thread.
void EndCurrentThread();

// Takes the message queue away from a thread that ends (the caller releases it after
// letting go of the sync lock); the caller holds the sync lock.
std::shared_ptr<MessageQueue> TakeMessageQueueLocked(ThreadRecord& record);

// The object behind a handle, pseudo-handles included; null for a handle that names
// no waitable object.
std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle);

// Named objects (events, mutexes, waitable timers share one namespace). Creating:
// with a null or empty name a fresh object from `make`; with a name, the live object of
// that name when there is one (last error ERROR_ALREADY_EXISTS; ERROR_INVALID_HANDLE
// when it is of another kind), else a fresh one registered under the name (last error
// 0). Opening finds the live object of that name and kind (ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_HANDLE). Both return null on failure.
HANDLE CreateNamedObject(LPCWSTR name, ObjectKind kind, const std::function<std::shared_ptr<Waitable>()>& make);
HANDLE OpenNamedObject(LPCWSTR name, ObjectKind kind);

}  // namespace plat::detail
