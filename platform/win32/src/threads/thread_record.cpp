/*
 * Gives each host thread a thread_local ThreadRecord with a Win32-style id. A thread started by
 * StartThread adopts its ThreadObject first, so its record takes that object's id; any other
 * thread gets a fresh id, and gets a ThreadObject only when CurrentThreadObjectLocked asks for
 * one. EndThread takes effect once per record, abandoning owned mutexes, dropping the message
 * queue and ending the object.
 */
#include "kernel/sync_objects.h"

#include <atomic>

namespace plat::detail {

DWORD NewThreadId() {
  static std::atomic<DWORD> next{0x1000};
  // Ids are multiples of 4 starting at 0x1000.
  return next.fetch_add(4);
}

namespace {

// Set by AdoptThreadObject before the record is first built in a started thread.
thread_local std::shared_ptr<ThreadObject> t_adopted;

void EndThread(ThreadRecord& record) {
  // Declared before the lock, so it is destroyed after the lock has been released.
  std::shared_ptr<MessageQueue> queue;  // released after the lock
  auto lock = LockSync();
  // Makes a second end, from the destructor after EndCurrentThread, a no-op.
  if (record.ended) return;
  record.ended = true;
  for (auto& weak : record.ownedMutexes)
    if (auto mutex = weak.lock()) mutex->AbandonLocked(record.id);
  record.ownedMutexes.clear();
  queue = TakeMessageQueueLocked(record);
  if (record.object) record.object->EndLocked(record.exitCode);
}

}  // namespace

// Moving from t_adopted clears it, so the adoption applies to this record only.
ThreadRecord::ThreadRecord() : id(t_adopted ? t_adopted->Id() : NewThreadId()), object(std::move(t_adopted)) {}

ThreadRecord::~ThreadRecord() { EndThread(*this); }

ThreadRecord& CurrentThread() {
  thread_local ThreadRecord record;
  return record;
}

void AdoptThreadObject(std::shared_ptr<ThreadObject> object) {
  t_adopted = std::move(object);
  static_cast<void>(CurrentThread());
}

std::shared_ptr<ThreadObject> CurrentThreadObjectLocked() {
  auto& record = CurrentThread();
  // A thread that was not started by StartThread gets an unsuspended object on first request.
  if (!record.object) record.object = std::make_shared<ThreadObject>(record.id, 0);
  return record.object;
}

void EndCurrentThread() { EndThread(CurrentThread()); }

}  // namespace plat::detail
