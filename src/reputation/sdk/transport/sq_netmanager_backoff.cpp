/*
 * Computes the back-off of new connections for one connection kind. BackoffStart sets the delays
 * after a failure, BackoffReady is asked before each opening and both gates it and moves the
 * schedule on, and BackoffClear ends the back-off after a success. The network kind waits 5 s,
 * doubling per level up to 40 s, with random jitter added to each wait. The ipc kind starts at a
 * configurable base (100 ms by default), spends 5 attempts on each level and caps at the larger of
 * its base and 20 s. All times come from the SDK clock in microseconds, and a clock failure leaves
 * the state not ready or not started.
 */
#include "reputation/sdk/transport/sq_netmanager_backoff.h"

#include <algorithm>

#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/api/sq_trace.h"

namespace sqsdk {

namespace {

constexpr std::uint32_t kNetworkBaseMillis = 5000;
constexpr std::uint32_t kNetworkMaximumMillis = 40000;
constexpr std::int32_t kIpcAttemptsPerLevel = 5;
constexpr std::uint32_t kIpcDefaultBaseMillis = 100;
constexpr std::uint32_t kIpcSmallestBaseMillis = 10;
constexpr std::uint32_t kIpcLargestBaseMillis = 2419200000u;
// The ipc maximum is at least this many milliseconds, or the base itself when the base is larger.
constexpr std::uint32_t kIpcMaximumFloorMillis = 20000;

const char* ReasonName(int reason) {
  static const char* const names[] = {"No backoff reason supplied", "connection error", "connection handshake error",
                                      "read error", "write error", "event error", "dns error", "IPC Packet error"};
  // The array follows the enum's order 0 to 7; reasons outside that range use the entry for no
  // reason.
  return reason >= 0 && reason <= kBackoffIpcPacket ? names[reason] : names[0];
}

// A kind stays accessible after a connection or DNS failure while at least one connection of it is
// open, and after a handshake or ipc packet failure only with two. Any other reason leaves it
// accessible.
bool Accessible(int reason, int connections) {
  switch (reason) {
    case kBackoffConnection:
    case kBackoffDns:
      return connections >= 1;
    case kBackoffHandshake:
    case kBackoffIpcPacket:
      return connections >= 2;
    default:
      return true;
  }
}

}  // namespace

bool NowMicros(std::uint64_t& out) noexcept {
  Drel_TimeVal now{};
  if (Drel_GetTimeOfDay(&now, nullptr) != 0) return false;
  // Done in 64 bits, so seconds times one million cannot overflow.
  out = static_cast<std::uint64_t>(now.seconds) * 1000000u + now.microseconds;
  return true;
}

int BackoffStart(const sq_handle* handle, BackoffState& state, std::uint32_t kind, int connections, bool force,
                 int reason, std::uint32_t ipcBaseMillis) noexcept {
  // Accessibility is updated on every call, even when the running back-off is kept below.
  state.accessible = Accessible(reason, connections);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "Setting connection type %s as %s",
           kind == kKindIpc ? "[ipc]" : "[network]", state.accessible ? "accessible" : "not accessible");
  // Unless forced, a back-off already running (currentMillis nonzero) keeps its schedule and the
  // call still reports success.
  if (!force && state.currentMillis != 0) return 1;
  if (kind == kKindNetwork) {
    // A plain network failure allows the first retry at once; a handshake failure waits a full
    // 5000 ms first.
    state.initialMillis = reason == kBackoffHandshake ? kNetworkBaseMillis : 0;
    state.baseMillis = kNetworkBaseMillis;
    state.attemptsPerLevel = 1;
    state.maximumMillis = kNetworkMaximumMillis;
  } else {
    std::uint32_t base = ipcBaseMillis == 0 ? kIpcDefaultBaseMillis : ipcBaseMillis;
    // For example, a setting of 0 gives 100 ms, and a setting of 5 is raised to 10 ms.
    base = std::clamp(base, kIpcSmallestBaseMillis, kIpcLargestBaseMillis);
    state.initialMillis = base;
    state.baseMillis = base;
    state.attemptsPerLevel = kIpcAttemptsPerLevel;
    state.maximumMillis = std::max(base, kIpcMaximumFloorMillis);
  }
  std::uint64_t now = 0;
  // Returns 0 when the clock fails, before currentMillis is set.
  if (state.baseMillis == 0 || !NowMicros(now)) return 0;
  state.currentMillis = state.baseMillis;
  state.nextAttemptMicros = now + static_cast<std::uint64_t>(state.initialMillis) * 1000;
  // With an ipc base of 100 ms and 5 attempts per level, the first attempt may go at now+100 ms
  // and the first doubling comes at now+500 ms.
  state.nextIncreaseMicros =
      now + static_cast<std::uint64_t>(state.baseMillis) * 1000 * static_cast<std::uint64_t>(state.attemptsPerLevel);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "Initiating backoff: %s", ReasonName(reason));
  return 1;
}

bool BackoffReady(const sq_handle* handle, BackoffState& state, std::uint32_t kind) noexcept {
  if (state.currentMillis == 0) return true;
  std::uint64_t now = 0;
  // Without a clock reading the kind is held back rather than let through.
  if (!NowMicros(now)) return false;
  // A signed difference in milliseconds, negative once the attempt time has passed.
  const long long ahead = (static_cast<long long>(state.nextAttemptMicros) - static_cast<long long>(now)) / 1000;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "Delay = %d [ms]; Got backoff time difference of %lld [ms]",
           static_cast<int>(state.currentMillis), ahead);
  if (ahead > 0) return false;
  const long long increase = (static_cast<long long>(state.nextIncreaseMicros) - static_cast<long long>(now)) / 1000;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "Got next increase in backoff delay time difference of %lld [ms]",
           increase);
  std::uint64_t delay = static_cast<std::uint64_t>(state.currentMillis) * 1000;
  // Only the network kind gets jitter: the delay grows by delay×value/32767. For 5000 ms and a
  // value of 16383 that is about 2500 ms more, about 7500 ms in all.
  if (kind == kKindNetwork) delay += delay * drel::GetRandomSource().Bits15() / 32767;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "Delaying next connection attempt by %.3f [ms]",
           static_cast<double>(delay) / 1000.0);
  state.nextAttemptMicros = now + delay;
  // Once the increase time has passed, the level doubles, capped at maximumMillis. The next
  // increase comes after this wait plus (attemptsPerLevel−1) waits at the new level. With an ipc
  // base of 100 ms this gives 200 ms and an increase at now+100+4×200 = 900 ms. This wait still
  // uses the old level.
  if (increase <= 0) {
    state.currentMillis = std::min(state.currentMillis * 2, state.maximumMillis);
    if (state.attemptsPerLevel > 1)
      delay += static_cast<std::uint64_t>(state.attemptsPerLevel - 1) * state.currentMillis * 1000;
    state.nextIncreaseMicros = now + delay;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "Delaying increase to next backoff value by %.3f [ms]",
             static_cast<double>(delay) / 1000.0);
  }
  return true;
}

void BackoffClear(BackoffState& state) noexcept {
  // The other fields stay but are not used: with currentMillis at 0 BackoffReady lets every
  // attempt through, and BackoffStart recomputes them.
  state.currentMillis = 0;
  state.accessible = true;
}

}  // namespace sqsdk
