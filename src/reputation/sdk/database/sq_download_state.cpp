/*
 * Manages a handle's download state. A table pairs each lock, the condition and the mutex with its
 * create and destroy steps, and the `created` bitmask records which of them exist. Every accessor
 * first checks that all seven exist and otherwise fails: it returns 1, or false for the cancel
 * check. The cancel flag is raised by one call and cleared by the first check that sees it.
 * Progress values are stored under the progress lock, and the notifier runs the caller's callback
 * at most once per interval unless forced. A test hook can make a chosen creation fail.
 */
#include "reputation/sdk/database/sq_download_state.h"

#include <atomic>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// 0 lets every creation succeed; n makes the n-th creation of an init fail. It is atomic because a
// test thread may set it while another thread runs the init.
std::atomic<int> failingLockCreation{0};

// The state's synchronisation objects in creation order, each made and destroyed alike.
struct DownloadLockPart {
  bool (*create)(sq_download_state&);
  void (*destroy)(sq_download_state&);
};

// The member pointer is a template argument, so each lambda captures nothing and converts to the
// plain function pointers `DownloadLockPart` holds.
template <Drel_RWLock sq_download_state::*Lock>
DownloadLockPart RWLockPart() {
  return {[](sq_download_state& s) { return Drel_RWLockCreate(&(s.*Lock)) != 0; },
          [](sq_download_state& s) { Drel_RWLockDestroy(&(s.*Lock)); }};
}

// Only the flag's lock is created here; the flag value itself is set by ZeroValues.
template <sq_locked_flag sq_download_state::*Flag>
DownloadLockPart FlagPart() {
  return {[](sq_download_state& s) { return Drel_RWLockCreate(&(s.*Flag).lock) != 0; },
          [](sq_download_state& s) { Drel_RWLockDestroy(&(s.*Flag).lock); }};
}

// `parts[i]` belongs to bit i of `created`. Reordering the table changes which bit stands for
// which object and the order of destruction.
const DownloadLockPart* DownloadLockParts(std::size_t& count) {
  static const DownloadLockPart parts[] = {
      FlagPart<&sq_download_state::cancel>(),
      RWLockPart<&sq_download_state::progressLock>(),
      FlagPart<&sq_download_state::lockedFlagC>(),
      FlagPart<&sq_download_state::lockedFlagD>(),
      RWLockPart<&sq_download_state::spareLock>(),
      {[](sq_download_state& s) { return Drel_CondCreate(&s.condition) != 0; },
       [](sq_download_state& s) { Drel_CondDestroy(&s.condition); }},
      {[](sq_download_state& s) { return Drel_MutexCreate(&s.mutex) != 0; },
       [](sq_download_state& s) { Drel_MutexDestroy(&s.mutex); }},
  };
  count = std::size(parts);
  return parts;
}

// Seven bits, one per table entry: (1 << 7) - 1 = 127. This must stay equal to the table's size,
// or ReadyState rejects every state.
constexpr std::uint32_t kAllDownloadLocks = (1u << 7) - 1;

// Resets only the values. The locks and the `created` mask are left alone, so init calls it after
// the locks exist.
void ZeroValues(sq_download_state& s) {
  s.step0 = s.step1 = s.step2 = 0;
  s.substepDone = s.substepTotal = 0;
  s.lockedFlagC.flag = s.cancel.flag = s.lockedFlagD.flag = 0;
  s.progressCallback = nullptr;
  s.notificationIntervalMicros = 0;
  s.nextNotification = {};
  s.callbackData = nullptr;
  s.disabledUntil = {};
  s.disableTimeSeconds = 0;
  s.clientId[0] = s.transactionId[0] = '\0';
}

// Walks the table backwards and destroys only the objects whose bit is set, so a partly created
// state is undone in reverse creation order.
void DestroyDownloadLocks(sq_download_state& s) {
  std::size_t count = 0;
  const DownloadLockPart* parts = DownloadLockParts(count);
  for (std::size_t i = count; i-- > 0;) {
    if ((s.created & (1u << i)) != 0) parts[i].destroy(s);
  }
  s.created = 0;
}

// The state of a live handle whose locks all exist, else null.
sq_download_state* ReadyState(sq_handle* handle) {
  if (!ValidHandle(handle) || handle->download.created != kAllDownloadLocks) return nullptr;
  return &handle->download;
}

}  // namespace

sq_download_state::~sq_download_state() { DestroyDownloadLocks(*this); }

// Anything already created is destroyed first, so a second init does not leave the old objects
// behind. Example: with the failure number set to 3, entries 0 and 1 are made, entry 2 is refused,
// both are destroyed and 1 is returned. A null handle also gives 1.
int sq_downloadthread_locks_init(sq_handle* handle) noexcept {
  if (handle == nullptr) return 1;
  sq_download_state& state = handle->download;
  DestroyDownloadLocks(state);
  std::size_t count = 0;
  const DownloadLockPart* parts = DownloadLockParts(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The test hook is checked before creating, so a refused entry is never created.
    const bool refused = failingLockCreation.load() == static_cast<int>(i + 1);
    if (refused || !parts[i].create(state)) {
      DestroyDownloadLocks(state);
      return 1;
    }
    state.created |= 1u << i;
  }
  ZeroValues(state);
  return 0;
}

// A null handle is ignored, and the result is 0 in every case.
int sq_downloadthread_locks_destroy(sq_handle* handle) noexcept {
  if (handle == nullptr) return 0;
  DestroyDownloadLocks(handle->download);
  ZeroValues(handle->download);
  return 0;
}

bool sq_download_cancel_requested(sq_handle* handle) noexcept {
  sq_download_state* state = ReadyState(handle);
  if (state == nullptr) return false;
  // Written under the write side: two downloads on one handle must not both consume it.
  drel::WriteLockGuard guard(&state->cancel.lock);
  // Any value other than 1 counts as no request. Reading and clearing happen under one write lock,
  // so only one caller sees true.
  if (state->cancel.flag != 1) return false;
  state->cancel.flag = 0;
  return true;
}

// Returns 1 only for a bad or unready handle or a missing callback. A call skipped because the
// interval has not elapsed still returns 0. The callback runs while the progress lock is held.
int sq_download_progress_notify(sq_handle* handle, int force) noexcept {
  if (!ValidHandle(handle)) return 1;
  SQ_TRACE_ENTER(handle, kAreaDatabaseDownload, "args(%p, %d)", static_cast<void*>(handle), force);
  sq_download_state* state = ReadyState(handle);
  if (state == nullptr) return 1;
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  // The write side: the next notification time changes, and two downloads may report at once.
  drel::WriteLockGuard guard(&state->progressLock);
  if (state->progressCallback == nullptr) return 1;
  // After each call the next time is now plus the interval. Example: an interval of 500000 puts
  // the next unforced report 0.5 s later.
  if (force == 1 || state->notificationIntervalMicros == 0 || Drel_TimeDiffMicros(state->nextNotification, now) < 0) {
    state->progressCallback(state->step0, state->step1, state->step2, state->substepDone, state->substepTotal,
                            state->callbackData);
    state->nextNotification = now;
    Drel_TimeAddMicros(&state->nextNotification, state->notificationIntervalMicros);
  }
  return 0;
}

int sq_download_progress_set_substep(sq_handle* handle, std::uint32_t done, std::uint32_t total) noexcept {
  if (!ValidHandle(handle)) return 1;
  SQ_TRACE_ENTER(handle, kAreaDatabaseDownload, "args(%p, %u, %u)", static_cast<void*>(handle), done, total);
  sq_download_state* state = ReadyState(handle);
  if (state == nullptr) return 1;
  {
    drel::WriteLockGuard guard(&state->progressLock);
    state->substepDone = done;
    state->substepTotal = total;
  }
  // The result of the notify is ignored, so this returns 0 even when no callback is set.
  sq_download_progress_notify(handle, 0);
  return 0;
}

int sq_download_cancel_request(sq_handle* handle) noexcept {
  sq_download_state* state = ReadyState(handle);
  if (state == nullptr) return 1;
  drel::WriteLockGuard guard(&state->cancel.lock);
  state->cancel.flag = 1;
  return 0;
}

int sq_download_progress_callback_set(sq_handle* handle, sq_download_progress_callback callback, void* user_data,
                                      std::uint32_t interval_micros) noexcept {
  sq_download_state* state = ReadyState(handle);
  if (state == nullptr) return 1;
  drel::WriteLockGuard guard(&state->progressLock);
  state->progressCallback = callback;
  state->callbackData = user_data;
  state->notificationIntervalMicros = interval_micros;
  state->nextNotification = {};
  return 0;
}

int sq_download_progress_steps_set(sq_handle* handle, std::uint32_t step0, std::uint32_t step1,
                                   std::uint32_t step2) noexcept {
  sq_download_state* state = ReadyState(handle);
  if (state == nullptr) return 1;
  drel::WriteLockGuard guard(&state->progressLock);
  state->step0 = step0;
  state->step1 = step1;
  state->step2 = step2;
  return 0;
}

namespace sqsdk {

void SetDownloadLockCreationFailure(int number) noexcept { failingLockCreation.store(number); }

}  // namespace sqsdk
