// Waiting for a host file descriptor on the platform clock, so that a deadline passes
// as fast as the clock runs (a clock moved by hand included).
#pragma once

#include <win32/base/unique_fd.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace plat {

// A descriptor that becomes readable whenever a clock moved by hand moves (or the clock
// is replaced), so that a poll looks at the time again. A listener may still be called
// after it was removed: it shares the descriptor rather than borrowing it.
class ClockMoves {
 public:
  ClockMoves();
  ~ClockMoves();
  ClockMoves(const ClockMoves&) = delete;
  ClockMoves& operator=(const ClockMoves&) = delete;

  int Get() const { return fd_->get(); }
  void Drain() const;

 private:
  std::shared_ptr<UniqueFd> fd_;
  int token_ = 0;
};

// The real milliseconds a poll may block before the platform clock reaches `deadline`:
// -1 without a limit or while the clock only moves by hand (watch a ClockMoves then), 0
// once the time is up.
int PollTimeout(std::optional<std::uint64_t> deadline);

// Waits until `fd` is ready for `events` (poll events: POLLIN, POLLOUT) or the platform
// clock reaches `deadline` (monotonic nanoseconds; nothing: no limit). True when the
// descriptor is ready or has an error or hang-up for the next call on it to report;
// false when the time is up.
bool WaitForDescriptor(int fd, short events, std::optional<std::uint64_t> deadline);

}  // namespace plat
