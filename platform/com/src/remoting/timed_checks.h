// Work this process's remoting runs at times of the platform clock, on one thread of its
// own: the acknowledgements of the calls other processes make here, and the watch of the
// calls this process makes there (com/call_patience.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace plat::com::remoting {

class TimedChecks {
 public:
  // Runs with the platform time; answers when to run next (platform nanoseconds), or
  // nothing to be dropped. It runs on the checks' thread, and must not wait.
  using Check = std::function<std::optional<std::uint64_t>(std::uint64_t now)>;

  // Runs `check` at `first` (platform nanoseconds) and then as it answers; the token
  // for Remove. 0 when the checks' thread cannot start (then it never runs).
  static std::uint64_t Add(Check check, std::uint64_t first);
  // Drops a check: once Remove returns it is not running and never runs again.
  static void Remove(std::uint64_t token);
};

}  // namespace plat::com::remoting
