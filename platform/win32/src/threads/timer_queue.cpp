/*
 * Win32-style timer queues. Each timer is a handle-bearing kernel object listed both in its own
 * queue and in one process-wide service. The first timer creation starts a single host thread,
 * which scans the service's timers under the sync lock. It fires each timer whose due time has
 * passed and otherwise sleeps until the earliest due time or until re-arming wakes it. Firing
 * moves the due time on or clears it, counts an outstanding callback, and either runs the callback
 * on that thread or submits it to the pool. Deletion removes handles first; Retire then unhooks
 * the timers and either blocks, signals an event later, or reports the callbacks still pending.
 */
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/sync.h>
#include <win32/threads/timer_queue.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <algorithm>

namespace plat::detail {
namespace {

// Signals its event once every timer it waits for has no callback left.
struct CompletionGroup {
  // Set by whichever timer's last callback brings `remaining` to zero. It is null when the
  // deletion passed no event, and then the group only counts.
  std::shared_ptr<EventBase> event;
  // Timers in the group that still had callbacks outstanding at deletion; each one's
  // FinishCallbackLocked takes one off.
  int remaining = 0;
};

class TimerQueueObject;

class QueueTimer final : public KernelObject, public WaitTarget {
 public:
  ObjectKind Kind() const override { return ObjectKind::TimerQueueTimer; }

  // All guarded by the sync lock.
  WAITORTIMERCALLBACK callback = nullptr;
  PVOID parameter = nullptr;
  ULONG flags = 0;
  std::optional<std::uint64_t> due;
  std::uint64_t periodNanos = 0;
  HANDLE handle = nullptr;
  std::weak_ptr<TimerQueueObject> queue;
  // Raised when the timer fires, before its callback is handed off, so a callback that is queued
  // but not yet started already counts here.
  int outstanding = 0;           // callbacks queued or running
  // A callback may delete its own timer, so the deleting thread must not wait for the callback it
  // is running itself.
  std::vector<DWORD> runningOn;  // threads running a callback now
  std::vector<std::shared_ptr<CompletionGroup>> completions;

  // Callbacks that a deletion on thread `self` has to wait for.
  int OthersOutstanding(DWORD self) const {
    // Example: with 3 outstanding and one of them running on `self`, a deletion from inside that
    // callback waits for the other 2.
    return outstanding - static_cast<int>(std::count(runningOn.begin(), runningOn.end(), self));
  }
};

class TimerQueueObject final : public KernelObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::TimerQueue; }
  // The same timers are also in the service's list; this one is only read when the whole queue is
  // deleted.
  std::vector<std::shared_ptr<QueueTimer>> timers;  // guarded by the sync lock
};

// The timer thread: sleeps until the earliest due time, then hands each due callback to
// the pool (or runs it itself for WT_EXECUTEINTIMERTHREAD).
struct TimerService : WaitTarget {
  // Every timer of every queue, armed or not; ServiceLoop skips those with no due time.
  std::vector<std::shared_ptr<QueueTimer>> timers;
  // Used when a caller passes a null queue handle; it is never entered in the handle table.
  std::shared_ptr<TimerQueueObject> defaultQueue = std::make_shared<TimerQueueObject>();
  bool started = false;
};

TimerService& Service() {
  static NoDestructor<TimerService> service;
  return service.get();
}

// Runs under the sync lock. `self` is 0 when the work could not be submitted, and then no
// runningOn entry is removed.
void FinishCallbackLocked(QueueTimer& timer, DWORD self) {
  --timer.outstanding;
  if (const auto it = std::find(timer.runningOn.begin(), timer.runningOn.end(), self); it != timer.runningOn.end())
    timer.runningOn.erase(it);
  // Completion groups are settled only when no callback of this timer is left, whether queued or
  // running.
  if (timer.outstanding == 0) {
    for (auto& group : timer.completions)
      if (--group->remaining == 0) group->event->SetLocked();
    timer.completions.clear();
  }
  // Wakes a Retire that blocks in its INVALID_HANDLE_VALUE mode, so it can recheck
  // OthersOutstanding.
  timer.WakeWaitersLocked();
}

// Records the running thread before unlocking, so that a deletion made from inside the callback
// can see it. Callback and parameter are read under the lock. The lock is released for the call,
// because the callback may itself change or delete timers.
void RunCallbackLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<QueueTimer>& timer) {
  const DWORD self = CurrentThread().id;
  timer->runningOn.push_back(self);
  const auto callback = timer->callback;
  const auto parameter = timer->parameter;
  lock.unlock();
  callback(parameter, TRUE);
  lock.lock();
  FinishCallbackLocked(*timer, self);
}

// Called under the lock by ServiceLoop for one due timer; it may drop the lock when the callback
// runs on this thread.
void FireLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<QueueTimer>& timer, std::uint64_t now) {
  // Periodic timers keep a due time. A one-shot timer, or one flagged WT_EXECUTEONLYONCE, loses
  // it, so the loop never fires it again until it is re-armed.
  if (timer->periodNanos != 0 && (timer->flags & WT_EXECUTEONLYONCE) == 0)
    *timer->due += timer->periodNanos * (1 + (now - *timer->due) / timer->periodNanos);  // missed periods count once
  else
    timer->due.reset();
  // Counted before the handoff, so a Retire that runs in between still sees this callback.
  ++timer->outstanding;
  if ((timer->flags & WT_EXECUTEINTIMERTHREAD) != 0) {
    // The service thread itself runs the callback, so no other timer fires until it returns.
    RunCallbackLocked(lock, timer);
    return;
  }
  // The captured shared_ptr keeps the timer alive in the pool even if it is deleted before the
  // work runs; the pool thread takes the sync lock itself.
  const bool queued = SubmitWork([timer] {
    auto poolLock = LockSync();
    RunCallbackLocked(poolLock, timer);
  });
  // Undoes the count at once when the pool refuses the work, so that waiters and completion groups
  // are not left hanging.
  if (!queued) FinishCallbackLocked(*timer, 0);
}

// Holds the sync lock at all times except while blocked or while a callback runs; it never
// returns.
void ServiceLoop() {
  auto& service = Service();
  auto lock = LockSync();
  for (;;) {
    const auto now = NowNanos();
    std::shared_ptr<QueueTimer> dueTimer;
    std::optional<std::uint64_t> next;
    for (const auto& timer : service.timers) {
      if (!timer->due) continue;
      // Fires the first due timer found and then rescans from the start, because firing may drop
      // the lock and change the list.
      if (*timer->due <= now) {
        dueTimer = timer;
        break;
      }
      // Earliest future due time; it stays empty when no timer is armed.
      next = next ? std::min(*next, *timer->due) : *timer->due;
    }
    if (dueTimer) {
      FireLocked(lock, dueTimer, now);
      continue;
    }
    WaitTarget* const target = &service;
    // Sleeps until `next`, or with no deadline when nothing is armed; ArmLocked wakes the service
    // so the deadline is recomputed.
    BlockLocked(lock, {&target, 1}, next);
  }
}

// A null handle stands for the default queue.
std::shared_ptr<TimerQueueObject> QueueOf(HANDLE queue) {
  if (queue == nullptr) return Service().defaultQueue;
  auto object = LookupHandleAs<TimerQueueObject>(queue);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<QueueTimer> QueueTimerOf(HANDLE timer) {
  auto object = LookupHandleAs<QueueTimer>(timer);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Must run under the sync lock. A dueMs of 0 makes the timer due at the next scan; a periodMs of 0
// makes it one-shot.
void ArmLocked(QueueTimer& timer, DWORD dueMs, DWORD periodMs) {
  timer.due = NowNanos() + std::uint64_t{dueMs} * 1000000;
  timer.periodNanos = std::uint64_t{periodMs} * 1000000;
  Service().WakeWaitersLocked();
}

// Takes `timers` out of service and settles their callbacks as DeleteTimerQueueTimer
// says; their handles are already gone.
BOOL Retire(const std::vector<std::shared_ptr<QueueTimer>>& timers, HANDLE completionEvent) {
  std::shared_ptr<EventBase> event;
  // The event handle chooses the mode: null means no wait and no event, INVALID_HANDLE_VALUE means
  // wait here, and anything else must be an event.
  if (completionEvent != nullptr && completionEvent != INVALID_HANDLE_VALUE) {
    event = LookupHandleAs<EventBase>(completionEvent);
    if (!event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  auto& service = Service();
  const DWORD self = CurrentThread().id;
  auto lock = LockSync();
  // Unhooked before any waiting, so the loop can no longer fire these timers; callbacks already
  // counted still run.
  for (const auto& timer : timers) {
    timer->due.reset();
    std::erase(service.timers, timer);
    if (const auto queue = timer->queue.lock()) std::erase(queue->timers, timer);
  }
  // Blocking mode: waits until only callbacks running on this thread remain, so a callback
  // deleting its own timer does not deadlock.
  if (completionEvent == INVALID_HANDLE_VALUE) {
    for (const auto& timer : timers) {
      WaitTarget* const target = timer.get();
      while (timer->OthersOutstanding(self) > 0) BlockLocked(lock, {&target, 1}, std::nullopt);
    }
    return TRUE;
  }
  auto group = std::make_shared<CompletionGroup>(CompletionGroup{event, 0});
  for (const auto& timer : timers) {
    // Timers with no callback pending are already settled and stay out of the group.
    if (timer->outstanding == 0) continue;
    ++group->remaining;
    if (event) timer->completions.push_back(group);
  }
  // Nothing is pending, so the event, if any, is set here and the call succeeds.
  if (group->remaining == 0) {
    if (event) event->SetLocked();
    return TRUE;
  }
  // Callbacks are still pending: FinishCallbackLocked sets the event when the last one ends.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

}  // namespace
}  // namespace plat::detail

using plat::detail::QueueTimer;

HANDLE CreateTimerQueue() { return plat::InsertHandle(std::make_shared<plat::detail::TimerQueueObject>()); }

BOOL CreateTimerQueueTimer(PHANDLE newTimer, HANDLE timerQueue, WAITORTIMERCALLBACK callback, PVOID parameter,
                           DWORD dueTime, DWORD period, ULONG flags) {
  if (newTimer == nullptr || callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto queue = plat::detail::QueueOf(timerQueue);
  if (!queue) return FALSE;
  auto timer = std::make_shared<QueueTimer>();
  timer->callback = callback;
  timer->parameter = parameter;
  timer->flags = flags;
  timer->queue = queue;
  // The handle exists before the timer is listed; if the service thread cannot start, it is
  // removed again below.
  timer->handle = plat::InsertHandle(timer);
  auto& service = plat::detail::Service();
  {
    auto lock = plat::LockSync();
    queue->timers.push_back(timer);
    service.timers.push_back(timer);
    plat::detail::ArmLocked(*timer, dueTime, period);
    // The service thread is started at most once, under the lock, by the first creation that finds
    // it missing.
    if (!service.started) {
      service.started = plat::StartHostThread(plat::detail::ServiceLoop);
      if (!service.started) {
        std::erase(service.timers, timer);
        std::erase(queue->timers, timer);
      }
    }
  }
  if (!service.started) {
    plat::RemoveHandle(timer->handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *newTimer = timer->handle;
  return TRUE;
}

// The queue handle is not used. Re-arming counts dueTime from now and replaces the period.
BOOL ChangeTimerQueueTimer(HANDLE timerQueue, HANDLE timer, ULONG dueTime, ULONG period) {
  static_cast<void>(timerQueue);
  const auto object = plat::detail::QueueTimerOf(timer);
  if (!object) return FALSE;
  auto lock = plat::LockSync();
  plat::detail::ArmLocked(*object, dueTime, period);
  return TRUE;
}

BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent) {
  static_cast<void>(timerQueue);
  const auto object = plat::detail::QueueTimerOf(timer);
  if (!object) return FALSE;
  // The handle goes first, so no new call can find this timer while it is being retired.
  plat::RemoveHandle(timer);
  return plat::detail::Retire({object}, completionEvent);
}

// The default queue cannot be deleted: a null handle fails with ERROR_INVALID_HANDLE.
BOOL DeleteTimerQueueEx(HANDLE timerQueue, HANDLE completionEvent) {
  // The default queue lives as long as the process.
  const auto queue = timerQueue != nullptr ? plat::detail::QueueOf(timerQueue) : nullptr;
  if (!queue) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<std::shared_ptr<QueueTimer>> timers;
  {
    auto lock = plat::LockSync();
    // A copy taken under the lock; the handles are removed afterwards, outside it.
    timers = queue->timers;
  }
  for (const auto& timer : timers) plat::RemoveHandle(timer->handle);
  plat::RemoveHandle(timerQueue);
  return plat::detail::Retire(timers, completionEvent);
}

// With no event this does not wait; it returns FALSE with ERROR_IO_PENDING while callbacks are
// still outstanding.
BOOL DeleteTimerQueue(HANDLE timerQueue) { return DeleteTimerQueueEx(timerQueue, nullptr); }
