// Descriptors of manual-reset events for waiters that poll.
#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <win32/kernel/event_descriptor.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

namespace {

using ptxtest::UniqueHandle;

// The timeout is zero, so the answer is the state right now. poll returns 1 only when the single
// descriptor is ready to read.
bool ReadableNow(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1;
}

class EventDescriptors : public ptxtest::MachineTest {};

// The descriptor follows the event's state, not a count of sets. It is checked for events that
// start both unsignalled and signalled, over two rounds of set, wait and reset.
TEST_F(EventDescriptors, AreReadableExactlyWhileTheirEventIsSignalled) {
  for (const BOOL initially : {FALSE, TRUE}) {
    const UniqueHandle event(CreateEventW(nullptr, TRUE, initially, nullptr));
    const int fd = plat::EventDescriptor(event.get());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::EventDescriptor(event.get()), fd) << "the same on every request";
    EXPECT_EQ(ReadableNow(fd), initially != FALSE);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(SetEvent(event.get()));
      ASSERT_TRUE(SetEvent(event.get()));
      EXPECT_TRUE(ReadableNow(fd));
      EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
      EXPECT_TRUE(ReadableNow(fd)) << "a wait takes no signal of a manual-reset event";
      ASSERT_TRUE(ResetEvent(event.get()));
      EXPECT_FALSE(ReadableNow(fd)) << "one reset after two sets";
      ASSERT_TRUE(ResetEvent(event.get()));
      EXPECT_FALSE(ReadableNow(fd));
    }
  }
}

TEST_F(EventDescriptors, GoWithTheirEvent) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const int fd = plat::EventDescriptor(event.get());
  ASSERT_GE(fd, 0);
  // The descriptor is close-on-exec. Closing the event's only handle also closes the descriptor,
  // so fcntl on it then returns -1.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  event.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(EventDescriptors, AreRefusedForAutoResetEventsAndOtherHandles) {
  const UniqueHandle automatic(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  const UniqueHandle global(CreateEventW(nullptr, TRUE, FALSE, u"Global\\ptx-descriptor-test"));
  const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  // Auto-reset events, named "Global\" events, mutexes and a null handle all get -1 with
  // ERROR_INVALID_HANDLE. The refusal does not take the auto-reset event's signal.
  for (const HANDLE handle : {automatic.get(), global.get(), mutex.get(), static_cast<HANDLE>(nullptr)}) {
    SetLastError(0);
    EXPECT_EQ(plat::EventDescriptor(handle), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0) << "its signal untouched";
}

}  // namespace
