/*
 * Exercises the platform's events, mutexes, waits and pseudo-handles, mostly with zero-timeout
 * waits so each result is read without blocking. Events come from the Event helper and are owned
 * by UniqueHandle, so each handle is closed when its test ends. A parameter table drives the
 * reset-mode checks. The other tests each check one rule: which index a multi-object wait reports,
 * which argument errors it sets, how named objects are shared, and how mutex ownership and
 * abandonment work. The TimedWait tests run on a MachineTest's fake clock, so a three-minute
 * timeout must pass there while under 30 s pass in real time.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using ptxtest::UniqueHandle;

// Calls CreateEventW with default security, so the owner is empty if creation failed; callers
// check that with ASSERT_TRUE. With a name it makes or opens a named event, and GetLastError then
// tells which happened.
UniqueHandle Event(bool manualReset, bool signalled, LPCWSTR name = nullptr) {
  return UniqueHandle(CreateEventW(nullptr, manualReset, signalled, name));
}

// One row of the reset-mode table: the event's creation flags, an optional change applied before
// waiting (null means none), and the results of two back-to-back zero-timeout waits; name becomes
// the test-name suffix.
struct ResetCase {
  const char* name;
  bool manualReset;
  bool initial;
  void (*change)(HANDLE);
  DWORD firstWait;
  DWORD secondWait;
};

class EventReset : public testing::TestWithParam<ResetCase> {};

TEST_P(EventReset, ZeroWaitsSeeTheSignalAsTheResetModeSays) {
  const auto& c = GetParam();
  const auto event = Event(c.manualReset, c.initial);
  ASSERT_TRUE(event);
  if (c.change != nullptr) c.change(event.get());
  // The first wait consumes an auto-reset signal, so the second wait shows the mode. For example,
  // AutoSet expects WAIT_OBJECT_0 then WAIT_TIMEOUT, while ManualSet sees WAIT_OBJECT_0 twice.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.firstWait);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.secondWait);
}

// The last lambda turns each row's name into its test name, so the names must be unique and usable
// as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Events, EventReset,
    testing::Values(ResetCase{"AutoInitiallySet", false, true, nullptr, WAIT_OBJECT_0, WAIT_TIMEOUT},
                    ResetCase{"ManualInitiallySet", true, true, nullptr, WAIT_OBJECT_0, WAIT_OBJECT_0},
                    ResetCase{"AutoUnset", false, false, nullptr, WAIT_TIMEOUT, WAIT_TIMEOUT},
                    ResetCase{"AutoSet", false, false, [](HANDLE h) { SetEvent(h); }, WAIT_OBJECT_0, WAIT_TIMEOUT},
                    ResetCase{"ManualSet", true, false, [](HANDLE h) { SetEvent(h); }, WAIT_OBJECT_0, WAIT_OBJECT_0},
                    ResetCase{"ManualReset", true, true, [](HANDLE h) { ResetEvent(h); }, WAIT_TIMEOUT, WAIT_TIMEOUT},
                    ResetCase{"AutoSetTwice", false, false,
                              [](HANDLE h) {
                                // Setting an already signalled auto-reset event does not add a
                                // count, so two SetEvent calls still satisfy only one wait.
                                SetEvent(h);
                                SetEvent(h);
                              },
                              WAIT_OBJECT_0, WAIT_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForMultipleObjects, AnyTakesTheLowestSignalledIndex) {
  const auto a = Event(false, false), b = Event(false, true), c = Event(false, true);
  const HANDLE set[] = {a.get(), b.get(), c.get()};
  // b and c start signalled. An any-wait reports the lowest signalled index and consumes only that
  // event, so the waits return 1, then 2, then time out.
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitForMultipleObjects, AllTakesNothingUntilEveryObjectIsSignalled) {
  const auto a = Event(false, true), b = Event(false, false);
  const HANDLE set[] = {a.get(), b.get()};
  // Only a is signalled, so the wait-all times out; the single wait on a that follows shows the
  // failed wait-all left a's signal in place.
  EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0) << "a partial wait-all consumed a signal";
  SetEvent(a.get());
  SetEvent(b.get());
  // With both set, one wait-all takes both auto-reset signals together, so the any-wait right
  // after finds neither.
  EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitForMultipleObjects, BadArgumentsFail) {
  const auto event = Event(true, true);
  // Closed at once, so the value no longer names an open object.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // One handle repeated MAXIMUM_WAIT_OBJECTS + 1 times, one past the count limit.
  const std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event.get());
  struct Case {
    const char* name;
    std::vector<HANDLE> handles;
    BOOL all;
    DWORD error;
  };
  const Case cases[] = {
      {"null handle", {event.get(), nullptr}, FALSE, ERROR_INVALID_HANDLE},
      {"closed handle", {closed}, FALSE, ERROR_INVALID_HANDLE},
      {"no handles", {}, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", many, FALSE, ERROR_INVALID_PARAMETER},
      {"one object twice, wait all", {event.get(), event.get()}, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Clearing the error first means the check reads the code this failing call set, not one left
    // over from before.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), c.all, 0), WAIT_FAILED)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Any-wait with the object twice is fine.
  const HANDLE twice[] = {event.get(), event.get()};
  // Index 0 is reported because the manual-reset event was created signalled and stays set.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSignals) {
  const auto event = Event(false, false);
  // The setter may run before or after the wait starts; either way the INFINITE wait returns,
  // because the auto-reset signal stays until it is consumed.
  std::thread setter([&] { SetEvent(event.get()); });
  EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(NamedEvents, ShareOneObjectPerNameAndNamespace) {
  const auto first = Event(false, false, u"ptx-test-shared");
  ASSERT_TRUE(first);
  // A newly created named object leaves the error at ERROR_SUCCESS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  const auto again = Event(true, true, u"Local\\ptx-test-shared");
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the existing object keeps its state";

  const auto opened = UniqueHandle(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ptx-test-shared"));
  ASSERT_TRUE(opened);
  SetEvent(opened.get());
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
  // first, again and opened name one auto-reset object, so the single SetEvent is consumed by the
  // wait on first and again finds nothing.
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset: taken once";

  const auto global = Event(false, false, u"Global\\ptx-test-shared");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const auto otherCase = Event(false, false, u"PTX-TEST-SHARED");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "names are case-sensitive";
}

TEST(NamedEvents, OpeningFailsForMissingOrForeignNames) {
  const auto mutex = UniqueHandle(CreateMutexW(nullptr, FALSE, u"ptx-test-a-mutex"));
  struct Case {
    LPCWSTR name;
    DWORD error;
  };
  for (const auto& c :
       {Case{u"ptx-test-nobody", ERROR_FILE_NOT_FOUND}, Case{u"ptx-test-a-mutex", ERROR_INVALID_HANDLE}}) {
    // A name nobody created fails with ERROR_FILE_NOT_FOUND. A name held by a mutex fails with
    // ERROR_INVALID_HANDLE, because that object is of another type.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Creating an event under a mutex's name fails in the same way rather than opening the mutex.
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"ptx-test-a-mutex"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The name goes with the last handle.
  { const auto transient = Event(false, false, u"ptx-test-transient"); }
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"ptx-test-transient"), nullptr);
}

TEST(Mutexes, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  // Created owned by this thread, so the zero wait just after is a recursive acquire, and two
  // releases are then owed.
  const auto mutex = UniqueHandle(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);

  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  // Another thread can neither acquire nor release the mutex; its results are captured and checked
  // after join.
  std::thread other([&] {
    otherWait = WaitForSingleObject(mutex.get(), 0);
    otherRelease = ReleaseMutex(mutex.get());
    otherError = GetLastError();
  });
  other.join();
  EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));

  // The two releases match the initial ownership and the recursive wait; the third finds the
  // thread no longer owns it.
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  // A fresh thread can take the mutex once it is free.
  std::thread taker([&] { otherWait = WaitForSingleObject(mutex.get(), 0); });
  taker.join();
  EXPECT_EQ(otherWait, WAIT_OBJECT_0) << "free after the last release";
}

TEST(Mutexes, AMutexLeftByAnEndedThreadIsAbandonedOnce) {
  const auto mutex = UniqueHandle(CreateMutexW(nullptr, FALSE, nullptr));
  const auto event = Event(false, false);
  // The thread takes the mutex and ends without releasing it, which leaves the mutex abandoned.
  std::thread owner([&] { ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); });
  owner.join();

  const HANDLE set[] = {event.get(), mutex.get()};
  // The event is unsignalled, so index 1 satisfies the wait and is reported as WAIT_ABANDONED_0 +
  // 1 instead of WAIT_OBJECT_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex.get())) << "the abandoned mutex now belongs to the waiter";
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0) << "abandonment is reported once";
  // This release balances the recursive acquire just above.
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(PseudoHandles, NameTheCurrentProcessAndThread) {
  // Pseudo-handles are the fixed values -1 and -2, not entries in the handle table.
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)));
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)));
  // Neither the running process nor the running thread has ended, so a zero wait on either times
  // out.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The platform's process id is the host process id.
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));

  DWORD otherId = 0;
  std::thread other([&] { otherId = GetCurrentThreadId(); });
  other.join();
  EXPECT_NE(otherId, 0u);
  EXPECT_NE(otherId, GetCurrentThreadId());
  // Thread ids are expected to be multiples of four.
  EXPECT_EQ(GetCurrentThreadId() % 4, 0u);
}

class TimedWait : public ptxtest::MachineTest {};

TEST_F(TimedWait, ALongTimeoutPassesOnTheFakeClockInMilliseconds) {
  const auto event = Event(true, false);
  const auto start = clock().MonotonicNanos();
  const auto realStart = std::chrono::steady_clock::now();
  DWORD result = 0;
  {
    // The pump exists only for the wait's scope. The 180000 ms timeout must take at least 180 s of
    // fake monotonic time while real time stays under 30 s.
    ptxtest::ClockPump pump(clock(), std::chrono::seconds(1));
    result = WaitForSingleObject(event.get(), 180000);
  }
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
  // 180 s in nanoseconds is 180 × 1000 × 1000 × 1000 = 1.8e11.
  EXPECT_GE(clock().MonotonicNanos() - start, 180ULL * 1000 * 1000 * 1000) << "returned before its time";
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
}

TEST_F(TimedWait, SleepRunsOnThePlatformClock) {
  const auto start = clock().MonotonicNanos();
  {
    ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(500));
    // Sleep and the alertable SleepEx both count on the fake clock, 60 s plus 1 s, which gives the
    // 61 s bound. SleepEx returns 0 because no callback ran.
    Sleep(60000);
    EXPECT_EQ(SleepEx(1000, TRUE), 0u);
  }
  EXPECT_GE(clock().MonotonicNanos() - start, 61ULL * 1000 * 1000 * 1000);
}

TEST(TimedWaitRealClock, ShortTimeoutExpires) {
  const auto event = Event(true, false);
  const auto start = std::chrono::steady_clock::now();
  // Without a MachineTest this wait uses real time, so at least 20 ms of steady_clock time must
  // pass.
  EXPECT_EQ(WaitForSingleObject(event.get(), 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
