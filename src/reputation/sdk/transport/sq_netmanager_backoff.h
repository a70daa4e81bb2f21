// Back-off of new connections, one state per connection kind: after failures the next opening
// waits, longer and longer up to a maximum; a success clears it.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

inline constexpr std::uint32_t kKindNetwork = 1;
inline constexpr std::uint32_t kKindIpc = 2;

enum BackoffReason : int {
  kBackoffNone = 0,
  kBackoffConnection = 1,
  kBackoffHandshake = 2,
  kBackoffRead = 3,
  kBackoffWrite = 4,
  kBackoffEvent = 5,
  kBackoffDns = 6,
  kBackoffIpcPacket = 7,
};

struct BackoffState {
  std::uint32_t initialMillis = 0;
  std::uint32_t baseMillis = 0;
  std::int32_t attemptsPerLevel = 1;
  std::uint32_t maximumMillis = 0;
  std::uint32_t currentMillis = 0;  // 0: no back-off
  std::uint64_t nextAttemptMicros = 0;
  std::uint64_t nextIncreaseMicros = 0;
  bool accessible = true;
};

// Now on the SDK's clock, in microseconds since the epoch; false when the clock fails.
bool NowMicros(std::uint64_t& out) noexcept;

// Starts (or, unless forced, keeps) the back-off of `kind` for `reason`; `connections` is the
// number of open connections of the kind. 1, or 0 when nothing could be started.
int BackoffStart(const sq_handle* handle, BackoffState& state, std::uint32_t kind, int connections, bool force,
                 int reason, std::uint32_t ipcBaseMillis) noexcept;
// Whether the kind may open a connection now; moves the back-off on when it may.
bool BackoffReady(const sq_handle* handle, BackoffState& state, std::uint32_t kind) noexcept;
void BackoffClear(BackoffState& state) noexcept;

}  // namespace sqsdk
