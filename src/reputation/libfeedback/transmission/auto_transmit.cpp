// The auto-transmit thread: sends when the store holds the size trigger's bytes, and every
// hour or every day while events wait.
#include <win32/threads/clock.h>

#include <system_error>

#include "reputation/libfeedback/feedback_state.h"

namespace feedback {
namespace {

constexpr std::uint64_t kRoundMillis = 1000;
// How long one of the thread's transmissions may take: a server or proxy that stops reading
// would otherwise hold the network lock, and every caller's transmission behind it, until
// shut-down. What it has not taken is sent again by a later round.
constexpr unsigned int kAutoTransmitMillis = 30000;

std::optional<std::uint64_t> PeriodMillis(int code) {
  if (code == 1) return 3600000;
  if (code == 2) return 86400000;
  return std::nullopt;
}

// The deadline of the next timed transmission from now under the state's interval code; a
// code that names no period is set to 0 (off).
Deadline NextTimedTransmission(State& state) {
  const auto period = PeriodMillis(state.intervalCode);
  if (!period) {
    state.intervalCode = 0;
    return std::nullopt;
  }
  return AddMillis(Now(), *period);
}

// Starts the thread once, under the thread lock, so that setters racing start one.
void StartOnce(State& state) {
  std::lock_guard guard(state.threadLock);
  if (state.threadState != 0 || RunningFlag() != 1) return;
  try {
    state.thread = std::thread([&state] {
      try {
        AutoTransmitProc(state);
      } catch (...) {
        // Out of memory for its waits: the thread ends, the library goes on without it.
      }
    });
    state.threadState = 1;
  } catch (const std::system_error&) {
    // Not reported: the next setter tries again.
  }
}

}  // namespace

void AutoTransmitProc(State& state) {
  Waiter waiter(state.stop);
  Deadline next = NextTimedTransmission(state);
  while (RunningFlag() != -1 && !waiter.Stopped()) {
    // A code set after the thread started (by the size setter first) counts from the round
    // that sees it; a code set to 0 stops the timed transmissions.
    if (state.intervalCode == 0)
      next.reset();
    else if (!next)
      next = NextTimedTransmission(state);
    if (Pending(state) != 0) {
      const std::uint64_t trigger = state.sizeTrigger;
      if (trigger > 0 && PendingBytes(state) >= trigger) {
        // Straight on while the transmissions succeed; after a failure the usual pause.
        if (Transmit(state, kAutoTransmitMillis) == frc_OK) continue;
      } else if (next && Passed(next)) {
        next = NextTimedTransmission(state);
        Transmit(state, kAutoTransmitMillis);
      }
    }
    // The round's pause is timed before the round is counted: whoever sees the count and
    // then moves the clock past the pause cannot have moved it before the pause began.
    const std::uint64_t pauseEnd = plat::GetClock().MonotonicNanos() + kRoundMillis * 1'000'000;
    ++state.autoTransmitRounds;
    waiter.SleepUntil(pauseEnd);
  }
}

}  // namespace feedback

extern "C" {

int feedback_set_autotransmit_interval(int code) {
  return feedback::WithState([&](feedback::State& state) -> int {
    state.intervalCode = code;
    feedback::StartOnce(state);
    return frc_OK;
  });
}

int feedback_set_autotransmit_size(unsigned int bytes) {
  return feedback::WithState([&](feedback::State& state) -> int {
    state.sizeTrigger = bytes;
    feedback::StartOnce(state);
    return frc_OK;
  });
}

}  // extern "C"
