// Waiting for a host file descriptor on the platform clock, so that a deadline passes
// as fast as the clock runs (a clock moved by hand included).
#pragma once

#include <cstdint>
#include <optional>

namespace plat {

// Waits until `fd` is ready for `events` (poll events: POLLIN, POLLOUT) or the platform
// clock reaches `deadline` (monotonic nanoseconds; nothing: no limit). True when the
// descriptor is ready or has an error or hang-up for the next call on it to report;
// false when the time is up.
bool WaitForDescriptor(int fd, short events, std::optional<std::uint64_t> deadline);

}  // namespace plat
