/*
 * Waitable timers: a timer object holds an optional due time in monotonic platform nanoseconds and
 * a period, and becomes signalled when a wait looks at it at or after that time.
 * CreateWaitableTimerW registers it in the shared namespace of named objects. SetWaitableTimer
 * converts the caller's due time and arms the timer under the sync lock, and CancelWaitableTimer
 * disarms it; both wake the current waiters so they work out again when to look. The signal is
 * only worked out when IsSignalledLocked runs, so waiters rely on DueTimeLocked to wake in time.
 */
#include <win32/files/machine.h>
#include <win32/threads/clock.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/waitable_timer.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

namespace plat::detail {
namespace {

class WaitableTimerObject final : public Waitable {
 public:
  explicit WaitableTimerObject(bool manualReset) : manualReset_(manualReset) {}
  ObjectKind Kind() const override { return ObjectKind::Timer; }

  bool IsSignalledLocked(DWORD) override {
    const auto now = NowNanos();
    // Example: due 100, period 30, now 165 gives a signal and a new due time of 100 + 30 * (1 + 65
    // / 30) = 190, the first phase point after now.
    if (due_ && now >= *due_) {
      signalled_ = true;
      // A periodic timer keeps its phase; periods missed while nobody looked count once.
      if (periodNanos_ != 0)
        *due_ += periodNanos_ * (1 + (now - *due_) / periodNanos_);
      else
        due_.reset();
    }
    return signalled_;
  }

  // An auto-reset timer loses its signal to the wait that takes it, while a manual-reset one keeps
  // it until it is set again. It returns false because a timer is never abandoned.
  bool AcquireLocked(DWORD) override {
    if (!manualReset_) signalled_ = false;
    return false;
  }

  // No thread signals a timer, so a wait uses this time to wake and look again.
  std::optional<std::uint64_t> DueTimeLocked() override { return due_; }

  void SetLocked(std::uint64_t due, std::uint64_t periodNanos) {
    // Setting clears any signal left from the previous arming; a period of 0 makes the timer fire
    // once.
    signalled_ = false;
    due_ = due;
    periodNanos_ = periodNanos;
    WakeWaitersLocked();
  }

  void CancelLocked() {
    // Cancelling stops later signals but keeps a signal that is already set.
    due_.reset();
    WakeWaitersLocked();
  }

 private:
  bool manualReset_;
  bool signalled_ = false;
  std::optional<std::uint64_t> due_;
  std::uint64_t periodNanos_ = 0;
};

// The monotonic time of a due time given as at home.
std::uint64_t DueNanos(LONGLONG dueTime) {
  auto& clock = GetClock();
  const auto now = clock.MonotonicNanos();
  // A negative due time is relative, in 100 ns units: for example, -10,000,000 means one second
  // from now. A positive one is absolute system time in ticks, and a time already past fires at
  // once.
  if (dueTime < 0) return now + static_cast<std::uint64_t>(-dueTime) * 100;
  const auto wall = clock.SystemTimeTicks();
  const auto ticks = static_cast<std::uint64_t>(dueTime);
  return ticks <= wall ? now : now + (ticks - wall) * 100;
}

std::shared_ptr<WaitableTimerObject> TimerOf(HANDLE timer) {
  auto object = LookupHandleAs<WaitableTimerObject>(timer);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace
}  // namespace plat::detail

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name) {
  // A nonzero "fail_waitable_timers" machine setting makes every creation fail with
  // ERROR_NOT_ENOUGH_MEMORY.
  if (plat::MachineSettingNumber("fail_waitable_timers", 0) != 0) {
    return plat::FailWith<HANDLE>(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The factory runs only when no live object of the name exists.
  return plat::detail::CreateNamedObject(name, plat::ObjectKind::Timer, [&] {
    return std::make_shared<plat::detail::WaitableTimerObject>(manualReset != FALSE);
  });
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completionRoutine,
                      LPVOID, BOOL) {
  const auto object = plat::detail::TimerOf(timer);
  if (!object) return FALSE;
  // The handle is checked first, so a bad handle reports ERROR_INVALID_HANDLE even when the other
  // arguments are bad too.
  if (dueTime == nullptr || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completionRoutine != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The due time is taken before the sync lock. The period is in milliseconds: 250 becomes
  // 250,000,000 ns.
  const auto due = plat::detail::DueNanos(dueTime->QuadPart);
  auto lock = plat::LockSync();
  object->SetLocked(due, static_cast<std::uint64_t>(period) * 1000000);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
  const auto object = plat::detail::TimerOf(timer);
  if (!object) return FALSE;
  auto lock = plat::LockSync();
  object->CancelLocked();
  return TRUE;
}
