// The service database shared by the processes of a machine root: writers under its
// lock, the processes its records name, and names in its state file.
#include "services/service_fixture.h"

#include <ptxtest/unique_handle.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using svctest::ChildProcess;
using svctest::ErrorOf;
using svctest::ScopedSc;

// The registry path of a service's key below HKEY_LOCAL_MACHINE.
std::u16string KeyOf(const char16_t* service) {
  return std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + service;
}

// Reads a REG_DWORD value of a service; a missing key or value, or one of another type, gives
// nullopt.
std::optional<DWORD> NumberOf(const char16_t* service, const char16_t* value) {
  DWORD number = 0, size = sizeof number;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, KeyOf(service).c_str(), value, RRF_RT_REG_DWORD, nullptr, &number, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return number;
}

// Writes a value as another writer of the registry would (the key made when missing).
void SetNumber(const char16_t* service, const char16_t* value, DWORD number) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(service).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
}

// The database's lock, held by the test as another writer would hold it.
class HeldLock {
 public:
  // Creates the lock file under the root's platform directory if needed and takes an exclusive
  // flock on it, blocking until it is free. The file's inode is kept so that waiters can be found
  // in /proc/locks.
  explicit HeldLock(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "platform");
    fd_ = open((root / "platform" / "services.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat file {};
    EXPECT_EQ(fstat(fd_, &file), 0);
    inode_ = file.st_ino;
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Closing the descriptor drops the flock, so a writer that is waiting can go on; later calls do
  // nothing.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Whether someone waits for the lock, as the system's table of locks shows a waiter
  // ("1: -> FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF").
  bool HasWaiter() const {
    // Waiting lock requests appear in /proc/locks on lines marked "->"; the inode is matched with
    // the colon before it and the space after it so that it does not match part of a longer
    // number.
    std::ifstream locks("/proc/locks");
    const std::string file = ":" + std::to_string(inode_) + " ";
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
    return false;
  }
  // Spins until some writer is blocked on this lock file.
  void AwaitWaiter() const {
    while (!HasWaiter()) std::this_thread::yield();
  }

 private:
  int fd_ = -1;
  ino_t inode_ = 0;
};

// Skips the tests where /proc/locks is missing, because without it the tests cannot tell when a
// writer waits.
class ServiceDatabase : public svctest::ServiceTest {
 protected:
  void SetUp() override {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no table of locks to see a writer wait";
  }
};

// Each call is made while the test holds the lock, so it blocks. While it waits, another writer
// changes the service directly. After the lock is released, the call must work from the record as
// it is at that moment, not from what it read before it waited.
TEST_F(ServiceDatabase, WritersReadWhatTheyRewriteUnderTheLock) {
  struct Case {
    const char16_t* name;
    const char* what;
    std::function<BOOL(SC_HANDLE)> call;  // waits for the lock the test holds
    std::function<void()> meanwhile;      // while it waits: another writer's change
    DWORD error;
    std::function<void()> check;
  };
  const auto changeDisplayName = [](SC_HANDLE s) {
    return ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, u"Shown");
  };
  const Case cases[] = {
      {u"Kept", "a change keeps another writer's change", changeDisplayName,
       [] { SetNumber(u"Kept", u"ErrorControl", SERVICE_ERROR_SEVERE); }, NO_ERROR,
       [] { EXPECT_EQ(NumberOf(u"Kept", u"ErrorControl"), DWORD{SERVICE_ERROR_SEVERE}); }},
      {u"Marked", "a change keeps a deletion mark", changeDisplayName,
       [] { SetNumber(u"Marked", u"DeleteFlag", 1); }, ERROR_SERVICE_MARKED_FOR_DELETE,
       [] { EXPECT_EQ(NumberOf(u"Marked", u"DeleteFlag"), DWORD{1}); }},
      {u"Deleted", "a deletion marks under the lock", [](SC_HANDLE s) { return DeleteService(s); },
       [] { EXPECT_EQ(NumberOf(u"Deleted", u"DeleteFlag"), std::nullopt) << "marked without the lock"; }, NO_ERROR,
       [] { EXPECT_EQ(NumberOf(u"Deleted", u"DeleteFlag"), DWORD{1}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto service = Create(c.name);
    ASSERT_NE(service, nullptr);
    // The lock is taken after the service is created, so creation itself is not blocked.
    HeldLock lock(root());
    DWORD error = 0;
    std::thread writer([&] { error = ErrorOf(c.call(service.get())); });
    // The change made meanwhile must happen only once the writer is blocked, or the case would not
    // show anything.
    lock.AwaitWaiter();
    c.meanwhile();
    lock.Release();
    writer.join();
    EXPECT_EQ(error, c.error);
    c.check();
  }
}

// Set by the SIGUSR1 handler so that the test knows the signal reached the writer.
std::atomic<bool> interrupted{false};

// Without SA_RESTART the signal breaks the writer's blocking flock. The writer must wait for the
// lock again, neither giving up nor writing without it.
TEST_F(ServiceDatabase, AWaitForTheLockCutShortByASignalIsTakenUpAgain) {
  ptxtest::InstallService(u"Svc");
  const auto service = Open(u"Svc", SERVICE_QUERY_STATUS);
  struct sigaction action {}, previous{};
  action.sa_handler = [](int) { interrupted = true; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // the wait is not restarted for us
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  HeldLock lock(root());
  std::atomic<bool> done{false};
  DWORD result = 0;
  std::thread writer([&] {
    result = plat::RecordServiceStatus(u"Svc", {0, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0});
    done = true;
  });
  lock.AwaitWaiter();
  pthread_kill(writer.native_handle(), SIGUSR1);
  while (!interrupted) std::this_thread::yield();
  while (!done && !lock.HasWaiter()) std::this_thread::yield();
  EXPECT_FALSE(done) << "went on without the lock";
  // Until the lock is free, the recorded state is still the one from before the write.
  EXPECT_EQ(StatusOf(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  lock.Release();
  writer.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(StatusOf(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// The state file records a process by its id and optionally its start time. A record without a
// start time matches any live process with that id, a wrong start time never matches, and a
// process that has ended counts as gone even before it is reaped.
TEST_F(ServiceDatabase, ARecordedProcessIsKnownByItsIdAndItsStartTime) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess alive([](const ChildProcess::Link& link) { link.Ready(); });
  ASSERT_TRUE(alive.WaitReady());
  ChildProcess ended([](const ChildProcess::Link&) {});
  ASSERT_TRUE(ended.AwaitExit());  // ended, not yet reaped

  const std::string self = std::to_string(getpid()), child = std::to_string(alive.Id());
  struct Case {
    const char* what;
    std::string process;  // id and start time as the record holds them
    DWORD state;
  };
  const Case cases[] = {
      {"this process, recorded before start times were kept", self, SERVICE_RUNNING},
      {"another live process, recorded before start times were kept", child, SERVICE_RUNNING},
      {"this process's id, another start time", self + " 1", SERVICE_STOPPED},
      {"another live process's id, another start time", child + " 1", SERVICE_STOPPED},
      {"a process that ended and is not yet reaped", std::to_string(ended.Id()), SERVICE_STOPPED},
  };
  for (const auto& c : cases) {
    // A record that claims the service runs, followed by the process field of the case.
    WriteStateFile("Svc\t16 4 1 0 0 0 0 " + c.process + "\t\n");
    const SERVICE_STATUS_PROCESS status = StatusOf(Open(u"Svc", SERVICE_QUERY_STATUS).get());
    EXPECT_EQ(status.dwCurrentState, c.state) << c.what;
    // A service whose recorded process is gone is reported stopped, as aborted, and with no
    // process.
    if (c.state == SERVICE_STOPPED) {
      EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED)) << c.what;
      EXPECT_EQ(status.dwProcessId, 0u) << c.what;
    }
  }
}

// A deleted service lives on while some process holds a recorded handle to it, but a handle
// recorded with a start time that does not match the process now holding that id keeps nothing.
TEST_F(ServiceDatabase, HandlesRecordedForAProcessIdNowGivenToAnotherKeepNothing) {
  ChildProcess alive([](const ChildProcess::Link& link) { link.Ready(); });
  ASSERT_TRUE(alive.WaitReady());
  const std::string self = std::to_string(getpid()), child = std::to_string(alive.Id());
  auto service = Create(u"Svc");
  ASSERT_TRUE(DeleteService(service.get()));
  // This process's handle and one of the child's, both recorded before start times were kept.
  WriteStateFile("Svc\t0 0 0 0 0 0 0 0\t" + self + ":1 " + child + ":1 \n");
  // Once this process closes its own handle, only the child's recorded handle is left.
  service.reset();
  EXPECT_TRUE(Open(u"Svc", SERVICE_QUERY_STATUS)) << "the child's handle keeps it";
  WriteStateFile("Svc\t0 0 0 0 0 0 0 0\t" + child + ":1:1 \n");
  EXPECT_FALSE(Open(u"Svc", SERVICE_QUERY_STATUS)) << "a process that started at another time";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// Names with symbols, spaces, characters outside the Basic Multilingual Plane and accented letters
// must come back from the state file unchanged.
TEST_F(ServiceDatabase, EveryNameReadsBackAndNoneForgesAnotherServicesRecord) {
  for (const char16_t* name : {u"#Svc", u"Svc \U0001F600", u"S\u00e9rvice"}) {
    ASSERT_NE(Create(name), nullptr);
    ptxtest::SetServiceState(name, SERVICE_RUNNING);
    EXPECT_EQ(StateOf(name), static_cast<DWORD>(SERVICE_RUNNING)) << plat::Utf16ToUtf8(name);
  }

  // A key that another writer of the registry made, whose name holds a line break.
  ASSERT_NE(Create(u"Svc"), nullptr);
  // A line break in this name would split its record into a line that begins with "Svc", so the
  // status must be refused and the real Svc must stay stopped.
  const std::u16string forged = u"Evil\nSvc";
  SetNumber(forged.c_str(), u"Type", SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(plat::RecordServiceStatus(forged, {0, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0}),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
