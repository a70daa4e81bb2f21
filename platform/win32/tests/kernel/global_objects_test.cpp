// "Global\" events and mutexes: one object per name for every process of the machine
// root, waits that mix them with the process's own objects, abandoned mutexes of ended
// processes, and names that cannot leave the object folder. Children are forked before
// the objects exist, so that each process reaches the objects through their files (but
// where a test forks a child that inherits the objects, as a forked process does).
#include "kernel/global_names.h"
#include "kernel/global_object_file.h"
#include "kernel/process_mark.h"

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>
#include <win32/files/machine.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using ptxtest::ChildProcess;
using ptxtest::UniqueHandle;

// A wait that should end at once: bounded by the tests' patience on the real clock.
const DWORD kGlobalPatienceMs =
    static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count());

constexpr DWORD kNoHandle = 0xFFFFFFFF;

UniqueHandle GlobalTestEvent(bool manualReset, bool signalled, LPCWSTR name) {
  return UniqueHandle(CreateEventW(nullptr, manualReset, signalled, name));
}

// What a child tells: the last error of a call, or a wait's result.
DWORD LastErrorOf(HANDLE handle) { return handle != nullptr ? GetLastError() : kNoHandle; }

std::filesystem::path ObjectFolderOfRoot() { return plat::MachineRoot() / "platform" / "objects"; }

std::vector<std::string> ObjectFilesOfRoot() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ObjectFolderOfRoot(), ec))
    if (entry.path().filename() != ".lock") names.push_back(entry.path().filename().string());
  return names;
}

// The state of the "Global\" object `name` as its file holds it, mapped as any process
// of the machine root maps it: tests write there what a process that cannot be staged
// here (one that died at a given step, one whose id came back) left behind.
class MappedState {
 public:
  explicit MappedState(std::u16string_view name) {
    const auto path = ObjectFolderOfRoot() / plat::detail::FileNameOfGlobal(name).file;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* map = ::mmap(nullptr, sizeof(plat::detail::SharedObjectState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map != MAP_FAILED) state_ = static_cast<plat::detail::SharedObjectState*>(map);
  }
  ~MappedState() {
    if (state_ != nullptr) ::munmap(state_, sizeof(plat::detail::SharedObjectState));
  }
  MappedState(const MappedState&) = delete;
  MappedState& operator=(const MappedState&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  plat::detail::SharedObjectState& State() const { return *state_; }

 private:
  plat::detail::SharedObjectState* state_ = nullptr;
};

// A fresh machine root on the real clock: waits across processes block for real, each
// bounded by the tests' patience.
class GlobalObjects : public testing::Test {
 private:
  ptxtest::ScopedMachineRoot root_;
};

TEST_F(GlobalObjects, AnEventSetInOneProcessWakesAWaitInTheOtherAndAnAutoResetSignalIsTakenOnce) {
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const auto ping = GlobalTestEvent(false, false, u"Global\\ptx-ping");
    link.Tell(LastErrorOf(ping.get()));
    const UniqueHandle pong(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, u"Global\\ptx-pong"));
    link.Tell(pong ? ERROR_SUCCESS : GetLastError());
    // No time-out: only a wake ends it (the parent gives up after its patience).
    link.Tell(WaitForSingleObject(ping.get(), INFINITE));
    SetEvent(pong.get());
    link.Ready();
  });
  const auto ping = GlobalTestEvent(false, false, u"Global\\ptx-ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  const auto pong = GlobalTestEvent(true, false, u"Global\\ptx-pong");
  ASSERT_TRUE(pong);

  child.Go();
  EXPECT_EQ(child.Next(), DWORD{ERROR_ALREADY_EXISTS}) << "the child's create finds the parent's event";
  EXPECT_EQ(child.Next(), DWORD{ERROR_SUCCESS}) << "the child opens the parent's event";
  ASSERT_TRUE(SetEvent(ping.get()));
  EXPECT_EQ(child.Next(), DWORD{WAIT_OBJECT_0});
  EXPECT_EQ(WaitForSingleObject(pong.get(), kGlobalPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ping.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child took the signal";
  EXPECT_EQ(WaitForSingleObject(pong.get(), 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
  ASSERT_TRUE(ResetEvent(pong.get()));
  EXPECT_EQ(WaitForSingleObject(pong.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(GlobalObjects, AMutexPassesBetweenProcessesAndCountsItsOwnersTakings) {
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ptx-handover"));
    link.Tell(WaitForSingleObject(mutex.get(), kGlobalPatienceMs));
    link.Tell(ReleaseMutex(mutex.get()) ? ERROR_SUCCESS : GetLastError());
    link.Ready();
  });
  const UniqueHandle mutex(CreateMutexW(nullptr, TRUE, u"Global\\ptx-handover"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0) << "the owner takes it again";
  child.Go();
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
  ASSERT_TRUE(ReleaseMutex(mutex.get())) << "taken twice, released twice";
  EXPECT_EQ(child.Next(), DWORD{WAIT_OBJECT_0});
  EXPECT_EQ(child.Next(), DWORD{ERROR_SUCCESS});
  EXPECT_EQ(WaitForSingleObject(mutex.get(), kGlobalPatienceMs), WAIT_OBJECT_0) << "released by the child, not abandoned";
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST_F(GlobalObjects, AMutexHeldByAnotherProcessBlocksAndIsAbandonedWhenThatProcessIsKilled) {
  ChildProcess holder([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const UniqueHandle mutex(CreateMutexW(nullptr, TRUE, u"Global\\ptx-held"));
    link.Tell(LastErrorOf(mutex.get()));
    link.Ready();
  });
  holder.Go();
  ASSERT_EQ(holder.Next(), DWORD{ERROR_SUCCESS});
  ASSERT_TRUE(holder.WaitReady());

  const UniqueHandle mutex(CreateMutexW(nullptr, TRUE, u"Global\\ptx-held"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not taken by the create";
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  auto waiter = std::async(std::launch::async, [&] {
    const DWORD result = WaitForSingleObject(mutex.get(), kGlobalPatienceMs);
    if (result == WAIT_ABANDONED) ReleaseMutex(mutex.get());
    return result;
  });
  holder.End();
  EXPECT_EQ(waiter.get(), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0) << "abandoned once only";
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

// Thread ids repeat in every process and the system gives the id of an ended process to
// a later one: the mutex of an ended owner names a thread of this process by its ids.
TEST_F(GlobalObjects, AMutexOwnedByAnEndedProcessWhoseIdCameBackIsAbandonedNotTakenAgain) {
  ChildProcess other([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ptx-reused"));
    link.Tell(WaitForSingleObject(mutex.get(), 0));
    link.Ready();
  });
  const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, u"Global\\ptx-reused"));
  ASSERT_TRUE(mutex);
  {
    // An earlier process with this id, started at another time, took it on a thread with
    // this thread's id and ended.
    const MappedState mapped(u"Global\\ptx-reused");
    ASSERT_TRUE(mapped);
    auto& state = mapped.State();
    ASSERT_TRUE(plat::detail::LockState(state));
    state.ownerProcess = GetCurrentProcessId();
    state.ownerStart = plat::ThisProcess().start + 1;
    state.ownerThread = GetCurrentThreadId();
    state.count = 1;
    plat::detail::UnlockState(state);
  }
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), static_cast<DWORD>(WAIT_ABANDONED));
  other.Go();
  EXPECT_EQ(other.Next(), DWORD{WAIT_TIMEOUT}) << "this process owns it now; the other does not let it go";
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_FALSE(ReleaseMutex(mutex.get())) << "taken once, released once";
}

TEST_F(GlobalObjects, AThreadThatEndsHoldingAMutexAbandonsItForTheOtherProcess) {
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ptx-thread"));
    link.Tell(WaitForSingleObject(mutex.get(), kGlobalPatienceMs));
    link.Ready();
  });
  const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, u"Global\\ptx-thread"));
  ASSERT_TRUE(mutex);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); }).join();
  child.Go();
  EXPECT_EQ(child.Next(), DWORD{WAIT_ABANDONED});
}

TEST_F(GlobalObjects, ALocalNameOfTheSameTextIsAnotherObjectThatOtherProcessesCannotSee) {
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    for (LPCWSTR name : {u"Global\\ptx-same", u"Local\\ptx-same", u"ptx-same"}) {
      const UniqueHandle opened(OpenEventW(SYNCHRONIZE, FALSE, name));
      link.Tell(opened ? WaitForSingleObject(opened.get(), 0) : GetLastError());
    }
    link.Ready();
  });
  const auto global = GlobalTestEvent(true, false, u"Global\\ptx-same");
  const auto local = GlobalTestEvent(true, true, u"Local\\ptx-same");
  ASSERT_TRUE(global);
  ASSERT_TRUE(local);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "not the global object";
  EXPECT_EQ(WaitForSingleObject(global.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const auto bare = GlobalTestEvent(true, false, u"ptx-same");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "\"Local\\\" is the bare name";

  child.Go();
  EXPECT_EQ(child.Next(), DWORD{WAIT_TIMEOUT}) << "the global event, unset";
  EXPECT_EQ(child.Next(), DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(child.Next(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(GlobalObjects, AnObjectOfAnotherKindUnderTheNameIsRefused) {
  const UniqueHandle mutex(CreateMutexW(nullptr, FALSE, u"Global\\ptx-kind"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\ptx-kind"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ptx-kind"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ptx-none"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(GlobalObjects, NamesThatCouldLeaveTheFolderOrHaveNoFileNameAreRefused) {
  struct Case {
    const char* what;
    std::u16string name;
    DWORD error;
  };
  const Case cases[] = {
      {"empty", u"Global\\", ERROR_INVALID_NAME},
      {"a sub-folder", u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
      {"a parent folder", u"Global\\..\\x", ERROR_PATH_NOT_FOUND},
      {"a slash", u"Global\\../../x", ERROR_INVALID_NAME},
      {"a control character", u"Global\\a\nb", ERROR_INVALID_NAME},
      {"an unpaired surrogate", u"Global\\a\xD800", ERROR_INVALID_NAME},
      {"too long", u"Global\\" + std::u16string(241, u'x'), ERROR_FILENAME_EXCED_RANGE},
      {"too long once escaped", u"Global\\" + std::u16string(49, u' '), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, c.name.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }

  // Names that look like paths or hold other characters are plain names of the folder.
  const std::u16string good[] = {u"Global\\..", u"Global\\" + std::u16string(240, u'x'), u"Global\\a b%c\u00e9",
                                 u"Global\\{6CB95BC7-5024-4520-BC58-A7836C212D10}"};
  std::vector<UniqueHandle> held;
  for (const auto& name : good) {
    held.emplace_back(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
    EXPECT_TRUE(held.back()) << "error " << GetLastError();
  }
  const auto files = ObjectFilesOfRoot();
  EXPECT_EQ(files.size(), std::size(good));
  for (const auto& file : files) EXPECT_TRUE(file.starts_with("obj-")) << file;
  EXPECT_FALSE(std::filesystem::exists(plat::MachineRoot() / "platform" / "x"));
}

TEST_F(GlobalObjects, TheLastHandleRemovesTheObjectAndAKilledHoldersObjectIsNotTakenForLive) {
  {
    const auto event = GlobalTestEvent(true, true, u"Global\\ptx-gone");
    ASSERT_TRUE(event);
    EXPECT_EQ(ObjectFilesOfRoot().size(), 1u);
  }
  EXPECT_TRUE(ObjectFilesOfRoot().empty());
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ptx-gone"), nullptr);

  ChildProcess holder([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const auto event = GlobalTestEvent(true, true, u"Global\\ptx-stale");
    link.Tell(LastErrorOf(event.get()));
    link.Ready();
  });
  holder.Go();
  ASSERT_EQ(holder.Next(), DWORD{ERROR_SUCCESS});
  ASSERT_TRUE(holder.WaitReady());
  {
    const UniqueHandle opened(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ptx-stale"));
    ASSERT_TRUE(opened) << "held by the child";
    EXPECT_EQ(WaitForSingleObject(opened.get(), 0), WAIT_OBJECT_0);
  }
  EXPECT_EQ(ObjectFilesOfRoot().size(), 1u) << "the child still holds it";
  holder.End();
  EXPECT_EQ(ObjectFilesOfRoot().size(), 1u) << "a killed process removes nothing";

  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ptx-stale"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const auto fresh = GlobalTestEvent(true, false, u"Global\\ptx-stale");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not the dead child's state";
}

// A process killed while it holds an object's state lock may have changed the state
// without telling the waiters yet: the next process to take the lock tells them.
TEST_F(GlobalObjects, AChangeLeftByAProcessKilledHoldingTheStateLockReachesTheWaiters) {
  ChildProcess waiter([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ptx-killed"));
    link.Tell(event ? ERROR_SUCCESS : GetLastError());
    // No time-out: only a wake ends it (the parent gives up after its patience).
    link.Tell(WaitForSingleObject(event.get(), INFINITE));
    link.Ready();
  });
  ChildProcess killed([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const MappedState mapped(u"Global\\ptx-killed");
    if (!mapped || pthread_mutex_lock(&mapped.State().lock) != 0) {
      link.Tell(kNoHandle);
      return;
    }
    // Killed inside SetEvent: the event is set, its waiters not yet told.
    mapped.State().signalled = 1;
    link.Tell(ERROR_SUCCESS);
    link.AwaitGo();
  });
  const auto event = GlobalTestEvent(true, false, u"Global\\ptx-killed");
  ASSERT_TRUE(event);
  const MappedState mapped(u"Global\\ptx-killed");
  ASSERT_TRUE(mapped);
  const auto seen = mapped.State().generation.load();
  waiter.Go();
  ASSERT_EQ(waiter.Next(), DWORD{ERROR_SUCCESS});
  killed.Go();
  ASSERT_EQ(killed.Next(), DWORD{ERROR_SUCCESS});
  killed.End();

  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0) << "the state as the killed process left it";
  EXPECT_NE(mapped.State().generation.load(), seen) << "the change is announced";
  EXPECT_EQ(waiter.Next(), WAIT_OBJECT_0) << "the waiter is woken";
}

// A state lock that can no longer be had (the object's file is damaged) fails the calls
// that need it, with a reason, rather than letting them go on without it.
TEST_F(GlobalObjects, CallsOnAnObjectWhoseStateLockIsUnusableFail) {
  const auto event = GlobalTestEvent(true, false, u"Global\\ptx-damaged-event");
  const UniqueHandle mutex(CreateMutexW(nullptr, TRUE, u"Global\\ptx-damaged-mutex"));
  ASSERT_TRUE(event);
  ASSERT_TRUE(mutex);
  for (LPCWSTR name : {u"Global\\ptx-damaged-event", u"Global\\ptx-damaged-mutex"}) {
    const MappedState mapped(name);
    ASSERT_TRUE(mapped);
    // Its holder ended, and the next taker let it go without making it usable again.
    pthread_mutex_t& lock = mapped.State().lock;
    std::thread([&] { pthread_mutex_lock(&lock); }).join();
    ASSERT_EQ(pthread_mutex_lock(&lock), EOWNERDEAD);
    pthread_mutex_unlock(&lock);
  }
  const auto local = GlobalTestEvent(true, true, nullptr);
  const HANDLE mixed[] = {local.get(), mutex.get()};
  struct Call {
    const char* what;
    std::function<bool()> failed;
  };
  const Call calls[] = {
      {"SetEvent", [&] { return !SetEvent(event.get()); }},
      {"ResetEvent", [&] { return !ResetEvent(event.get()); }},
      {"ReleaseMutex", [&] { return !ReleaseMutex(mutex.get()); }},
      {"a wait", [&] { return WaitForSingleObject(event.get(), 0) == WAIT_FAILED; }},
      {"a wait for any of a local and the global object",
       [&] { return WaitForMultipleObjects(2, mixed, FALSE, 0) == WAIT_FAILED; }},
  };
  for (const auto& call : calls) {
    SetLastError(0);
    EXPECT_TRUE(call.failed()) << call.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_CORRUPT)) << call.what;
  }
}

// A forked child holds the objects of the handles it inherited, as its parent does:
// whichever of the two lets go first, the other's object is still the one of the name.
TEST_F(GlobalObjects, AForkedChildAndItsParentEachHoldTheObjectsTheyShare) {
  ChildProcess third([](const ChildProcess::Link& link) {
    for (LPCWSTR name : {u"Global\\ptx-child-lets-go", u"Global\\ptx-parent-lets-go"}) {
      link.AwaitGo();
      const UniqueHandle opened(OpenEventW(SYNCHRONIZE, FALSE, name));
      link.Tell(opened ? WaitForSingleObject(opened.get(), 0) : GetLastError());
    }
    link.Ready();
  });

  const auto kept = GlobalTestEvent(true, true, u"Global\\ptx-child-lets-go");
  ASSERT_TRUE(kept);
  ChildProcess lettingGo([&](const ChildProcess::Link& link) {
    link.Tell(CloseHandle(kept.get()) ? ERROR_SUCCESS : GetLastError());
    link.Ready();
  });
  ASSERT_EQ(lettingGo.Next(), DWORD{ERROR_SUCCESS});
  third.Go();
  EXPECT_EQ(third.Next(), WAIT_OBJECT_0) << "the parent still holds the event";

  auto left = GlobalTestEvent(true, true, u"Global\\ptx-parent-lets-go");
  ASSERT_TRUE(left);
  ChildProcess keeping([](const ChildProcess::Link& link) { link.Ready(); });
  ASSERT_TRUE(keeping.WaitReady());
  left.reset();
  third.Go();
  EXPECT_EQ(third.Next(), WAIT_OBJECT_0) << "the forked child still holds the event";
}

// The waits run in the child without a time-out: only a wake ends them (the parent gives
// up after its patience, and the child is killed).
TEST_F(GlobalObjects, WaitingForAnyOfALocalAndAGlobalObjectWakesOnEither) {
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const auto local = GlobalTestEvent(false, false, nullptr);
    const UniqueHandle global(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\ptx-any"));
    link.Tell(global ? ERROR_SUCCESS : GetLastError());
    std::thread setter([&] {
      link.AwaitGo();
      SetEvent(local.get());
    });
    const HANDLE both[] = {local.get(), global.get()};
    link.Tell(WaitForMultipleObjects(2, both, FALSE, INFINITE));
    link.Tell(WaitForMultipleObjects(2, both, FALSE, INFINITE));
    setter.join();
    link.Ready();
  });
  const auto global = GlobalTestEvent(false, false, u"Global\\ptx-any");
  ASSERT_TRUE(global);
  child.Go();
  ASSERT_EQ(child.Next(), DWORD{ERROR_SUCCESS});
  child.Go();
  EXPECT_EQ(child.Next(), WAIT_OBJECT_0) << "woken by the local event";
  ASSERT_TRUE(SetEvent(global.get()));
  EXPECT_EQ(child.Next(), WAIT_OBJECT_0 + 1) << "woken by the global event";

  const auto local = GlobalTestEvent(false, true, nullptr);
  ASSERT_TRUE(SetEvent(global.get()));
  const HANDLE both[] = {local.get(), global.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0) << "the lowest index wins";
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST_F(GlobalObjects, WaitingForAllOfALocalAndAGlobalObjectTakesNothingUntilBothCanBeTaken) {
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    const auto local = GlobalTestEvent(false, true, nullptr);
    const UniqueHandle global(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\ptx-all"));
    const HANDLE both[] = {local.get(), global.get()};
    link.Tell(WaitForMultipleObjects(2, both, TRUE, 0));
    link.Tell(WaitForSingleObject(local.get(), 0));  // still set: taken here, and set again
    SetEvent(local.get());
    link.Tell(WaitForMultipleObjects(2, both, TRUE, INFINITE));
    link.Tell(WaitForSingleObject(local.get(), 0));
    link.AwaitGo();
    link.Tell(ReleaseMutex(global.get()) ? ERROR_SUCCESS : GetLastError());
    link.Ready();
  });
  const UniqueHandle global(CreateMutexW(nullptr, TRUE, u"Global\\ptx-all"));
  ASSERT_TRUE(global);
  child.Go();
  EXPECT_EQ(child.Next(), DWORD{WAIT_TIMEOUT}) << "the global mutex is the parent's";
  EXPECT_EQ(child.Next(), WAIT_OBJECT_0) << "the local signal was not taken";
  ASSERT_TRUE(ReleaseMutex(global.get()));
  EXPECT_EQ(child.Next(), WAIT_OBJECT_0);
  EXPECT_EQ(child.Next(), DWORD{WAIT_TIMEOUT}) << "the local signal was taken with the mutex";
  EXPECT_EQ(WaitForSingleObject(global.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child owns the mutex";
  child.Go();
  EXPECT_EQ(child.Next(), DWORD{ERROR_SUCCESS});
  EXPECT_EQ(WaitForSingleObject(global.get(), kGlobalPatienceMs), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(global.get()));
}

// Timeouts run on the platform clock, here one that the test moves.
class GlobalObjectsOnTheFakeClock : public ptxtest::MachineTest {};

TEST_F(GlobalObjectsOnTheFakeClock, TimeoutsOfPlainAndMixedWaitsPassOnThePlatformClock) {
  const auto global = GlobalTestEvent(false, false, u"Global\\ptx-timeout");
  const auto local = GlobalTestEvent(false, true, nullptr);
  const HANDLE both[] = {local.get(), global.get()};
  const auto start = clock().MonotonicNanos();
  DWORD single = 0;
  DWORD mixed = 0;
  {
    ptxtest::ClockPump pump(clock(), std::chrono::seconds(1));
    single = WaitForSingleObject(global.get(), 60000);
    mixed = WaitForMultipleObjects(2, both, TRUE, 60000);
  }
  EXPECT_EQ(single, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(mixed, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(clock().MonotonicNanos() - start, 120ULL * 1000 * 1000 * 1000) << "returned before its time";
}

}  // namespace
