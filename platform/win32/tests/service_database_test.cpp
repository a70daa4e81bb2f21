// The service database shared by the processes of a machine root: writers under its
// lock.
#include "service_fixture.h"

#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using svctest::ErrorOf;
using svctest::ScopedSc;

// Every service's values live under this HKEY_LOCAL_MACHINE key, one subkey per service.
std::u16string KeyOf(const char16_t* service) {
  return std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + service;
}

std::optional<DWORD> NumberOf(const char16_t* service, const char16_t* value) {
  DWORD number = 0, size = sizeof number;
  // RRF_RT_REG_DWORD makes a value of any other type fail too, so nullopt means missing or not a
  // DWORD.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, KeyOf(service).c_str(), value, RRF_RT_REG_DWORD, nullptr, &number, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return number;
}

// Writes a value as another writer of the registry would (the key made when missing).
void SetNumber(const char16_t* service, const char16_t* value, DWORD number) {
  ptxtest::UniqueKey key;
  // RegCreateKeyExW opens the key if it exists and makes it otherwise; a failing ASSERT here
  // returns from this function only.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(service).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
}

// The database's lock, held by the test as another writer would hold it.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& root) {
    // The lock is the file platform/services.lock under the machine root, made if missing.
    std::filesystem::create_directories(root / "platform");
    fd_ = open((root / "platform" / "services.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat file {};
    EXPECT_EQ(fstat(fd_, &file), 0);
    // The inode is what picks out this file's entries in /proc/locks.
    inode_ = file.st_ino;
    // Blocks until the exclusive lock is held, so writers coming later must wait.
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  void Release() {
    // Closing the only descriptor drops the flock; fd_ becomes -1 so the destructor does not close
    // it again.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Whether someone waits for the lock, as the system's table of locks shows a waiter
  // ("1: -> FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF").
  bool HasWaiter() const {
    std::ifstream locks("/proc/locks");
    const std::string file = ":" + std::to_string(inode_) + " ";
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
    return false;
  }
  void AwaitWaiter() const {
    while (!HasWaiter()) std::this_thread::yield();
  }

 private:
  int fd_ = -1;
  ino_t inode_ = 0;
};

class ServiceDatabase : public svctest::ServiceTest {
 protected:
  void SetUp() override {
    // Without /proc/locks the tests cannot tell that a writer is waiting, so they skip.
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no table of locks to see a writer wait";
  }
};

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
  // In each case the call blocks on the held lock, meanwhile makes another writer's change, the
  // lock is released, and check sees whether the call read that change again before writing.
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
    HeldLock lock(root());
    DWORD error = 0;
    // error is written by the thread and read only after join.
    std::thread writer([&] { error = ErrorOf(c.call(service.get())); });
    // meanwhile runs only once the writer is blocked, so its change falls after the writer started
    // but before it holds the lock.
    lock.AwaitWaiter();
    c.meanwhile();
    lock.Release();
    writer.join();
    EXPECT_EQ(error, c.error);
    c.check();
  }
}

// Global because a signal handler given as a lambda cannot capture; atomic so the test thread sees
// the handler's write.
std::atomic<bool> interrupted{false};

TEST_F(ServiceDatabase, AWaitForTheLockCutShortByASignalIsTakenUpAgain) {
  ptxtest::InstallService(u"Svc");
  const auto service = Open(u"Svc", SERVICE_QUERY_STATUS);
  struct sigaction action {}, previous{};
  action.sa_handler = [](int) { interrupted = true; };
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART the interrupted lock wait returns early, so the writer itself must start
  // waiting again.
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
  // The signal goes to the writer thread alone, cutting its wait short.
  pthread_kill(writer.native_handle(), SIGUSR1);
  while (!interrupted) std::this_thread::yield();
  while (!done && !lock.HasWaiter()) std::this_thread::yield();
  EXPECT_FALSE(done) << "went on without the lock";
  // While the test holds the lock, nothing has been recorded.
  EXPECT_EQ(StatusOf(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  lock.Release();
  writer.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(StatusOf(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

}  // namespace
