/*
 * Waits on a host descriptor while keeping a deadline on the platform clock. ClockMoves registers
 * a time listener that bumps an eventfd, so a poll also wakes when the clock jumps.
 * WaitForDescriptor polls both descriptors with the real time left from PollTimeout and loops
 * until the descriptor is ready or the deadline is reached.
 */
#include "kernel/descriptor_wait.h"

#include <win32/base/unique_fd.h>

#include <win32/threads/clock.h>

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

namespace plat {

ClockMoves::ClockMoves() : fd_(std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {
  token_ = AddTimeListener([fd = fd_] {
    const std::uint64_t one = 1;
    static_cast<void>(::write(fd->get(), &one, sizeof one));
  });
}

ClockMoves::~ClockMoves() { RemoveTimeListener(token_); }

void ClockMoves::Drain() const {
  std::uint64_t count = 0;
  // A single read resets the eventfd counter to zero, however many moves were counted.
  static_cast<void>(::read(fd_->get(), &count, sizeof count));
}

int PollTimeout(std::optional<std::uint64_t> deadline) {
  if (!deadline) return -1;
  auto& clock = GetClock();
  const std::uint64_t now = clock.MonotonicNanos();
  if (now >= *deadline) return 0;
  const auto real = clock.RealDuration(*deadline - now);
  if (!real) return -1;
  // Rounded up so the poll does not wake just before the deadline: 1.2 ms left gives 2, and
  // anything past INT_MAX is clamped.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*real).count();
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

bool WaitForDescriptor(int fd, short events, std::optional<std::uint64_t> deadline) {
  if (!deadline) {
    // No time to watch: the descriptor alone.
    pollfd watched{fd, events, 0};
    while (::poll(&watched, 1, -1) < 0)
      if (errno != EINTR) break;
    return true;
  }
  const ClockMoves moves;
  for (;;) {
    // Looks at the descriptor once more when the time is up: what is there counts.
    const int timeout = PollTimeout(deadline);
    pollfd watched[2] = {{fd, events, 0}, {moves.Get(), POLLIN, 0}};
    // Without a usable eventfd, only the watched descriptor is polled.
    const int ready = ::poll(watched, moves.Get() >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return true;  // the next call on the descriptor reports it
    if (ready > 0 && watched[0].revents != 0) return true;
    // Checked after the descriptor, so the last look with timeout 0 still counts a descriptor that
    // became ready.
    if (timeout == 0) return false;
    if (ready > 0 && watched[1].revents != 0) moves.Drain();
  }
}

}  // namespace plat
