/*
 * Tests byte-range locks taken with LockFileEx, among handles of one process and across a forked
 * child. Lock always adds LOCKFILE_FAIL_IMMEDIATELY, so a conflict returns FALSE with
 * ERROR_LOCK_VIOLATION instead of waiting. Unlock releases the same whole-file range that Lock
 * takes by default.
 */
#include <sys/wait.h>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;

constexpr char16_t kLockedFile[] = u"C:\\locked.bin";

BOOL Lock(HANDLE file, DWORD flags, DWORD offset = 0, DWORD length = MAXDWORD) {
  OVERLAPPED at{};
  at.Offset = offset;
  const DWORD high = offset == 0 && length == MAXDWORD ? MAXDWORD : 0;  // the whole file, or `length` bytes
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, length, high, &at);
}

BOOL Unlock(HANDLE file) {
  OVERLAPPED at{};
  // Matches only the default whole-file range of Lock, so it does not release ranges taken with an
  // explicit offset and length.
  return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
}

class FileLock : public FileTest {
 protected:
  FileLock() { Put(kLockedFile, "0123456789"); }
  static filetest::ScopedHandle OpenShared() {
    return Open(kLockedFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  }
};

TEST_F(FileLock, SharedLocksKeepAnExclusiveOneOutUntilTheirHandlesGo) {
  auto first = OpenShared(), second = OpenShared(), third = OpenShared();
  ASSERT_TRUE(Lock(first.get(), 0));
  ASSERT_TRUE(Lock(second.get(), 0)) << "shared with shared";
  EXPECT_FALSE(Lock(third.get(), LOCKFILE_EXCLUSIVE_LOCK));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  ASSERT_TRUE(Unlock(first.get()));
  EXPECT_FALSE(Lock(third.get(), LOCKFILE_EXCLUSIVE_LOCK)) << "the second still holds it";
  second.reset();
  EXPECT_TRUE(Lock(third.get(), LOCKFILE_EXCLUSIVE_LOCK)) << "closing a handle lets its locks go";
  // first's own lock was released earlier, and now third's exclusive lock refuses its shared one.
  EXPECT_FALSE(Lock(first.get(), 0));
}

TEST_F(FileLock, RangesThatDoNotOverlapDoNotConflict) {
  auto first = OpenShared(), second = OpenShared();
  ASSERT_TRUE(Lock(first.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 4));
  EXPECT_TRUE(Lock(second.get(), LOCKFILE_EXCLUSIVE_LOCK, 4, 4));
  // Bytes 3 and 4 are asked for, and byte 3 lies in first's range 0 to 3.
  EXPECT_FALSE(Lock(second.get(), LOCKFILE_EXCLUSIVE_LOCK, 3, 2));
}

TEST_F(FileLock, AnotherProcessSeesTheLockAndItsOwnGoWithIt) {
  auto mine = OpenShared();
  ASSERT_TRUE(Lock(mine.get(), 0));
  const pid_t child = fork();
  if (child == 0) {
    // Refused the file alone, it takes a shared lock and ends without letting it go.
    auto theirs = OpenShared();
    const bool refused = !Lock(theirs.get(), LOCKFILE_EXCLUSIVE_LOCK) && GetLastError() == ERROR_LOCK_VIOLATION;
    // release hands over the raw handle so it is never closed, and the lock is held until the
    // child ends.
    const bool held = Lock(theirs.release(), 0);
    _exit(refused && held ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(Unlock(mine.get()));
  // Succeeding proves the child's lock ended with the child.
  EXPECT_TRUE(Lock(mine.get(), LOCKFILE_EXCLUSIVE_LOCK)) << "the ended process holds nothing";
}

}  // namespace
