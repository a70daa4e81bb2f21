#include <windows.h>

#include <ptxtest/child_process.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>
#include <win32/threads/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace {

using ptxtest::UniqueHandle;

struct ThreadProbe {
  std::atomic<bool> ran{false};
  std::atomic<bool> cleanedUp{false};
  std::atomic<DWORD> idInside{0};
};

// Marks the probe when the thread's stack is unwound, however the thread ends.
struct CleanUp {
  ThreadProbe* probe;
  ~CleanUp() { probe->cleanedUp = true; }
};

DWORD WINAPI ReturnsCode(LPVOID raw) {
  auto* probe = static_cast<ThreadProbe*>(raw);
  CleanUp cleanUp{probe};
  probe->idInside = GetCurrentThreadId();
  probe->ran = true;
  return 42;
}

DWORD WINAPI CallsExitThread(LPVOID raw) {
  auto* probe = static_cast<ThreadProbe*>(raw);
  CleanUp cleanUp{probe};
  probe->idInside = GetCurrentThreadId();
  probe->ran = true;
  ExitThread(43);
}

unsigned __stdcall CallsEndThreadEx(void* raw) {
  auto* probe = static_cast<ThreadProbe*>(raw);
  CleanUp cleanUp{probe};
  probe->idInside = GetCurrentThreadId();
  probe->ran = true;
  _endthreadex(44);
}

HANDLE StartWithCreateThread(ThreadProbe* probe, LPTHREAD_START_ROUTINE body, DWORD flags, DWORD* id) {
  return CreateThread(nullptr, 0, body, probe, flags, id);
}

HANDLE StartWithBeginThreadEx(ThreadProbe* probe, LPTHREAD_START_ROUTINE, DWORD flags, DWORD* id) {
  unsigned threadId = 0;
  const auto handle = _beginthreadex(nullptr, 0, CallsEndThreadEx, probe, flags, &threadId);
  *id = threadId;
  return reinterpret_cast<HANDLE>(handle);
}

struct ExitCase {
  const char* name;
  HANDLE (*start)(ThreadProbe*, LPTHREAD_START_ROUTINE, DWORD, DWORD*);
  LPTHREAD_START_ROUTINE body;
  DWORD exitCode;
};

class ThreadExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ThreadExit, SuspendedThreadRunsAfterResumeAndReportsItsExitCode) {
  const auto& c = GetParam();
  ThreadProbe probe;
  DWORD id = 0;
  const UniqueHandle thread(c.start(&probe, c.body, CREATE_SUSPENDED, &id));
  ASSERT_TRUE(thread);

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(probe.ran);

  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  EXPECT_TRUE(ptxtest::Signalled(thread.get()));
  EXPECT_TRUE(probe.ran);
  EXPECT_TRUE(probe.cleanedUp) << "the thread's stack was not unwound";
  EXPECT_EQ(probe.idInside.load(), id);
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadExit,
                         testing::Values(ExitCase{"Return", StartWithCreateThread, ReturnsCode, 42},
                                         ExitCase{"ExitThread", StartWithCreateThread, CallsExitThread, 43},
                                         ExitCase{"EndThreadEx", StartWithBeginThreadEx, nullptr, 44}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Threads, ResumeAndExitCodeRefuseBadHandles) {
  const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD code = 0;
  EXPECT_EQ(ResumeThread(event.get()), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Threads, ResumingARunningThreadReportsZero) {
  const UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueHandle thread(CreateThread(
      nullptr, 0, [](LPVOID g) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(g), INFINITE); }, gate.get(),
      0, nullptr));
  EXPECT_EQ(ResumeThread(thread.get()), 0u);
  SetEvent(gate.get());
  EXPECT_TRUE(ptxtest::Signalled(thread.get()));
}

// _beginthread runs its start with the argument and closes the thread's handle once the
// thread has ended; a thread that cannot start answers -1 with the error.
TEST(Threads, BeginThreadRunsDetachedAndItsHandleGoesWithTheThread) {
  std::promise<void*> ran;
  auto seen = ran.get_future();
  const std::uintptr_t started = _beginthread(
      [](void* promise) { static_cast<std::promise<void*>*>(promise)->set_value(promise); }, 0, &ran);
  ASSERT_NE(started, static_cast<std::uintptr_t>(-1));
  ASSERT_EQ(seen.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(seen.get(), &ran);
  const auto handle = reinterpret_cast<HANDLE>(started);
  DWORD code = 0;
  EXPECT_TRUE(ptxtest::Eventually([&] { return !GetExitCodeThread(handle, &code); }));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  SetLastError(0);
  EXPECT_EQ(_beginthread(nullptr, 0, nullptr), static_cast<std::uintptr_t>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Threads, DescriptionIsKeptWithTheThread) {
  std::u16string seen;
  std::thread named([&] {
    EXPECT_EQ(SetThreadDescription(GetCurrentThread(), u"PTXCore"), S_OK);
    seen = plat::ThreadDescription(GetCurrentThread());
  });
  named.join();
  EXPECT_EQ(seen, u"PTXCore");
  EXPECT_EQ(SetThreadDescription(nullptr, u"x"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

// A process forked just after a host thread was started can start threads of its own. A
// thread still starting holds locks of the process (the address sanitizer's allocator
// takes one for its first allocations) that a forked child inherits held and nobody there
// releases: a fork at that moment left the child's new threads waiting for ever. Forked
// again and again, since one fork hits the moment only now and then.
TEST(HostThreads, AChildForkedRightAfterAThreadStartedStartsThreadsOfItsOwn) {
  // The parent's threads live until the test ends: a thread that ends holds such locks
  // too, and would stand in the way of the next round's fork.
  struct Released {
    std::promise<void> promise;
    ~Released() { promise.set_value(); }
  } release;
  const std::shared_future<void> released = release.promise.get_future().share();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(plat::StartHostThread([released] { released.wait_for(ptxtest::kPatience); }));
    ptxtest::ChildProcess child([](const ptxtest::ChildProcess::Link& link) {
      auto ran = std::make_shared<std::promise<void>>();
      std::future<void> running = ran->get_future();
      if (!plat::StartHostThread([ran] { ran->set_value(); })) return link.Tell(1);
      link.Tell(running.wait_for(ptxtest::kPatience) == std::future_status::ready ? 0 : 2);
    });
    ASSERT_EQ(child.Next(), DWORD{0}) << "the child's thread ran";
  }
}

}  // namespace
