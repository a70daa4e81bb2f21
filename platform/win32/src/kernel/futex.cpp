/*
 * Wraps Linux futex calls. SleepOnWords sleeps on several 32-bit words at once with futex_waitv,
 * and WakeWord wakes every sleeper on one word. Words not shared with other processes carry the
 * private flag.
 */
#include "kernel/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace plat::detail {
namespace {

constexpr std::uint32_t kWordOfFourBytes = 2;  // FUTEX2_SIZE_U32
constexpr std::uint32_t kPrivate = FUTEX_PRIVATE_FLAG;

std::uint64_t AddressOf(const std::atomic<std::uint32_t>* word) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(word));
}

}  // namespace

bool SleepOnWords(std::span<const FutexWord> words, std::optional<std::chrono::nanoseconds> timeout) {
  std::vector<futex_waitv> waits;
  waits.reserve(words.size());
  for (const auto& w : words)
    waits.push_back(futex_waitv{w.expected, AddressOf(w.word), kWordOfFourBytes | (w.shared ? 0 : kPrivate), 0});
  timespec until{};
  if (timeout) {
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    // futex_waitv takes an absolute CLOCK_MONOTONIC time, so the timeout is added to now with
    // nanoseconds carried into seconds: 5 s 900 ms plus 300 ms gives 6 s 200 ms.
    const auto total = std::chrono::nanoseconds(until.tv_nsec) + *timeout;
    until.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
    until.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
  }
  const long result = ::syscall(SYS_futex_waitv, waits.data(), static_cast<unsigned>(waits.size()), 0U,
                                timeout ? &until : nullptr, CLOCK_MONOTONIC);
  // Anything but a wake, a moved word, the time-out or a signal means the system would
  // not sleep (no such call, or one that a sandbox forbids).
  return result >= 0 || errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR;
}

void WakeWord(const std::atomic<std::uint32_t>& word, bool shared) {
  // INT_MAX wakes every sleeper; the result is not checked.
  static_cast<void>(::syscall(SYS_futex, &word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0));
}

}  // namespace plat::detail
