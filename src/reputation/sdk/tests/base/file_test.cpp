/*
 * Tests the Drel_File calls, which wrap system file descriptors, against real files in the
 * temporary folder that root() provides. The SDK's own flag words are passed in and translated.
 * WriteFile and ReadFile use standard streams, so contents are set up and checked without the
 * calls under test. Open, read, write, seek and length return 1 on success and 0 on failure, while
 * close returns 0 or -1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "reputation/sdk/base/drel_file.h"

namespace {

constexpr int kDownloadFlags = 0x8301;  // binary, write-only, create, truncate
constexpr int kReadFlags = 0x8000;      // binary, read-only
constexpr int kOwnerReadWrite = 0600;

class SdkFiles : public ptxtest::MachineTest {
 protected:
  std::string PathOf(const char* name) const { return (root() / name).string(); }

  void WriteFile(const char* name, const std::string& content) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    out << content;
  }
  std::string ReadFile(const char* name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace

TEST_F(SdkFiles, DownloadFlagsCreateOrTruncateAnOwnerOnlyFile) {
  // A known umask of 022 removes no bit of 0600, so the stat check below sees exactly the mode
  // passed.
  const mode_t previous = umask(022);
  int descriptor = -1;
  ASSERT_EQ(Drel_FileOpen(&descriptor, PathOf("new.bin").c_str(), kDownloadFlags, kOwnerReadWrite), 1);
  umask(previous);
  EXPECT_EQ(Drel_FileWrite(&descriptor, "abc", 3), 1);
  EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << "not handed to started programs";
  EXPECT_EQ(Drel_FileClose(&descriptor), 0);
  struct stat info {};
  ASSERT_EQ(stat(PathOf("new.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile("new.bin"), "abc");

  // Reopening an existing, longer file with the download flags truncates it, leaving only the two
  // new bytes.
  WriteFile("old.bin", "a much longer old content");
  ASSERT_EQ(Drel_FileOpen(&descriptor, PathOf("old.bin").c_str(), kDownloadFlags, kOwnerReadWrite), 1);
  EXPECT_EQ(Drel_FileWrite(&descriptor, "xy", 2), 1);
  Drel_FileClose(&descriptor);
  EXPECT_EQ(ReadFile("old.bin"), "xy");
}

TEST_F(SdkFiles, ReadFlagsOpenForReadingOnly) {
  WriteFile("data.bin", "0123456789");
  int descriptor = -1;
  ASSERT_EQ(Drel_FileOpen(&descriptor, PathOf("data.bin").c_str(), kReadFlags, 0), 1);
  EXPECT_EQ(Drel_FileWrite(&descriptor, "x", 1), 0);
  char buffer[16] = {};
  size_t count = 99;
  ASSERT_EQ(Drel_FileRead(&descriptor, buffer, sizeof buffer, &count), 1);
  EXPECT_EQ(count, 10u) << "the read stops at the end of the file";
  EXPECT_EQ(std::string(buffer, count), "0123456789");
  int64_t length = 0;
  EXPECT_EQ(Drel_FileLength(&descriptor, &length), 1);
  EXPECT_EQ(length, 10);
  Drel_FileClose(&descriptor);
}

TEST_F(SdkFiles, OpenFailuresLeaveTheSlotAlone) {
  WriteFile("data.bin", "x");
  // 0x0040 asks for delete-on-close, 0x0003 sets both write-only 0x0001 and read-write 0x0002, and
  // 0x0400 adds exclusive creation.
  const struct {
    const char* what;
    std::string path;
    int flags;
  } cases[] = {
      {"missing file", PathOf("missing.bin"), kReadFlags},
      {"no such folder", PathOf("no/such/new.bin"), kDownloadFlags},
      {"delete-on-close is not offered", PathOf("data.bin"), kReadFlags | 0x0040},
      {"both write-only and read-write", PathOf("data.bin"), 0x0003},
      {"exclusive create of an existing file", PathOf("data.bin"), kDownloadFlags | 0x0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each failing open returns 0 and leaves the slot at its earlier value, 12345.
    int descriptor = 12345;
    EXPECT_EQ(Drel_FileOpen(&descriptor, c.path.c_str(), c.flags, kOwnerReadWrite), 0);
    EXPECT_EQ(descriptor, 12345);
  }
  int descriptor = 12345;
  // A null path or a null slot is refused the same way.
  EXPECT_EQ(Drel_FileOpen(&descriptor, nullptr, kReadFlags, 0), 0);
  EXPECT_EQ(Drel_FileOpen(nullptr, PathOf("data.bin").c_str(), kReadFlags, 0), 0);
}

TEST_F(SdkFiles, SeekOrigins) {
  WriteFile("data.bin", std::string(100, 'x'));
  int descriptor = -1;
  ASSERT_EQ(Drel_FileOpen(&descriptor, PathOf("data.bin").c_str(), kReadFlags, 0), 1);
  const struct {
    int32_t offset;
    int origin;
    int result;
    int64_t position;
  } cases[] = {
      {10, 0, 1, 10},   // from the start
      {5, 1, 1, 15},    // from the current position
      {-20, 2, 1, 80},  // from the end
      {7, 3, 0, 777},   // an unknown origin leaves the position untouched
      {-1, 0, 0, -1},   // before the start
      {0, 1, 1, 80},    // the failures above did not move
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // Starting the output at 777 shows whether a failed seek writes to it.
    int64_t position = 777;
    EXPECT_EQ(Drel_FileSeek(&descriptor, c.offset, c.origin, &position), c.result);
    EXPECT_EQ(position, c.position);
  }
  Drel_FileClose(&descriptor);
}

TEST_F(SdkFiles, FailedReadLeavesTheCountAtZero) {
  int descriptor = -1;
  // A folder can be opened for reading, but reading it fails, and count is set to 0 rather than
  // left at 99.
  ASSERT_EQ(Drel_FileOpen(&descriptor, root().string().c_str(), kReadFlags, 0), 1) << "a folder opens for reading";
  char buffer[8];
  size_t count = 99;
  EXPECT_EQ(Drel_FileRead(&descriptor, buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 0u);
  Drel_FileClose(&descriptor);
}

// A descriptor that is not open is refused by every call instead of reaching the system.
TEST_F(SdkFiles, BadDescriptorsAreRefused) {
  int closed = -1;
  WriteFile("data.bin", "x");
  ASSERT_EQ(Drel_FileOpen(&closed, PathOf("data.bin").c_str(), kReadFlags, 0), 1);
  ASSERT_EQ(Drel_FileClose(&closed), 0);
  // Three descriptors that are not open: -1, the one just closed, and 1 << 20.
  for (int descriptor : {-1, closed, 1 << 20}) {
    SCOPED_TRACE(descriptor);
    char buffer[4];
    size_t count = 9;
    int64_t length = 9;
    EXPECT_EQ(Drel_FileWrite(&descriptor, "x", 1), 0);
    EXPECT_EQ(Drel_FileRead(&descriptor, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Drel_FileLength(&descriptor, &length), 0);
    // Close reports a bad descriptor as -1, while the other calls return 0 and read leaves count
    // at 0.
    EXPECT_EQ(Drel_FileClose(&descriptor), -1);
  }
  // Null descriptor pointers are refused the same way.
  EXPECT_EQ(Drel_FileClose(nullptr), -1);
  EXPECT_EQ(Drel_FileWrite(nullptr, "x", 1), 0);
}
