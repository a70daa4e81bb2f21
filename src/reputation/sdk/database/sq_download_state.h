// What a database download shares with the rest of the program through its handle: a
// cancel flag another thread may raise, progress values reported to a caller's callback at
// a chosen interval, the time until which the list server has disabled downloads, and the
// ids the last request carried.
#pragma once

#include <cstdint>

#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/threads/drel_mutex.h"
#include "reputation/sdk/threads/drel_rwlock.h"
#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

inline constexpr std::size_t kDownloadIdSize = 40;

}  // namespace sqsdk

// Called on the downloading thread with the step values, the bytes of the current transfer
// received and expected, and the caller's data. It must not report progress itself.
using sq_download_progress_callback = void (*)(std::uint32_t step0, std::uint32_t step1, std::uint32_t step2,
                                               std::uint32_t done, std::uint32_t total, void* user_data);

struct sq_locked_flag {
  Drel_RWLock lock{};
  std::uint32_t flag = 0;
};

struct sq_download_state {
  // Which of the locks below exist (bits in creation order); all of them once the state
  // was made.
  std::uint32_t created = 0;
  Drel_RWLock spareLock{};  // made and destroyed with the others; nothing takes it
  Drel_Cond condition{};
  Drel_Mutex mutex{};
  Drel_RWLock progressLock{};  // the progress values, callback and timing
  std::uint32_t step1 = 0;
  std::uint32_t step2 = 0;
  std::uint32_t substepDone = 0;
  std::uint32_t substepTotal = 0;
  std::uint32_t step0 = 0;
  sq_locked_flag lockedFlagC;  // unused
  sq_locked_flag cancel;       // 1: cancellation requested
  sq_locked_flag lockedFlagD;  // unused
  sq_download_progress_callback progressCallback = nullptr;
  std::uint32_t notificationIntervalMicros = 0;  // 0: every report
  Drel_TimeVal nextNotification{};
  void* callbackData = nullptr;
  // Under the progress lock: set when the server disables downloads.
  Drel_TimeVal disabledUntil{};
  std::uint32_t disableTimeSeconds = 0;
  // The ids the last request sent (the handle's client id, the time of the request).
  char clientId[sqsdk::kDownloadIdSize] = {};
  char transactionId[sqsdk::kDownloadIdSize] = {};

  sq_download_state() = default;
  ~sq_download_state();
  sq_download_state(const sq_download_state&) = delete;
  sq_download_state& operator=(const sq_download_state&) = delete;
};

// Creates the cancel lock, the progress lock, locked flags C and D, the spare lock, the
// condition and the mutex, in this order, and zeroes the values: 0; 1 when one cannot be
// made, after destroying those made before it.
int sq_downloadthread_locks_init(sq_handle* handle) noexcept;
// Destroys what the init made and zeroes the values; 0.
int sq_downloadthread_locks_destroy(sq_handle* handle) noexcept;

// Whether a cancellation was requested; a request is consumed by the first look.
bool sq_download_cancel_requested(sq_handle* handle) noexcept;
// Calls the progress callback when forced, when the interval is 0 or when the next
// notification time has passed, and starts the interval again: 0; 1 for a bad handle or
// without a callback.
int sq_download_progress_notify(sq_handle* handle, int force) noexcept;
// Stores the bytes received and expected, then notifies (not forced): 0; 1 for a bad handle.
int sq_download_progress_set_substep(sq_handle* handle, std::uint32_t done, std::uint32_t total) noexcept;

// Setters of what the download's caller decides (no caller in this system: tests use them).
// Each returns 0, or 1 for a bad handle or a state without its locks.
int sq_download_cancel_request(sq_handle* handle) noexcept;
int sq_download_progress_callback_set(sq_handle* handle, sq_download_progress_callback callback, void* user_data,
                                      std::uint32_t interval_micros) noexcept;
int sq_download_progress_steps_set(sq_handle* handle, std::uint32_t step0, std::uint32_t step1,
                                   std::uint32_t step2) noexcept;

namespace sqsdk {

// Tests only: the lock creation with this number (1 for the first of the init's seven) fails;
// 0 lets every one succeed.
void SetDownloadLockCreationFailure(int number) noexcept;

}  // namespace sqsdk
