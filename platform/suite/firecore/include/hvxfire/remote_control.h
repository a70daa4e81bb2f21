// The stand-in core's test control from another process: a test steers the core that a
// process of its machine root has loaded (a service host it started, a forked child)
// through the channel that process serves while the core is loaded for a point product.
// Each call is one request and its answer (the replies: as many as they take), both
// bounded in size and time; a call answers nothing (false, or an empty optional) when no
// process of the root serves (last error ERROR_FILE_NOT_FOUND), when the server is
// another user's (ERROR_ACCESS_DENIED), when no answer came in time (ERROR_TIMEOUT), or
// when the request or its answer does not fit a frame (ERROR_INSUFFICIENT_BUFFER); the
// thread's last error tells which.
#pragma once

#include <hvxfire/stand_in_control.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace hvxfwctl {

class RemoteControl {
 public:
  // The server on the calling process's machine root.
  RemoteControl() = default;

  std::optional<bool> HasNotificationSink() const;
  // As ITestControl::RaiseEvents: the events' ids, fresh ones filled in.
  std::optional<std::vector<ULONGLONG>> RaiseEvents(const std::vector<EventSpec>& events, unsigned threads = 1) const;
  std::optional<std::vector<Reply>> Replies() const;
  bool SetConnections(const std::vector<Connection>& rows) const;
  bool SetEndpoints(const std::vector<Endpoint>& rows) const;
  // As ITestControl::WaitForCallbacks (at most 60 s of platform time).
  std::optional<bool> WaitForCallbacks(DWORD timeoutMs) const;
};

}  // namespace hvxfwctl
