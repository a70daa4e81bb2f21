/*
 * Tests CopySettingsFile on MachineTest's simulated machine, with files written and read through
 * their host paths. One test checks that copies of 0, 4096 and 8193 bytes replace a longer
 * destination byte for byte. Others check that a missing source, a missing destination folder, a
 * read-only destination, and a write cut short by a file size limit each make the copy return
 * false.
 */
#include "shared/settings/settings_file_copy.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

class SettingsFileCopy : public ptxtest::MachineTest {
 protected:
  // Creates any missing parent folders first, so tests can write into folders that do not exist
  // yet.
  static void Write(const std::u16string& path, const std::string& bytes) {
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  // Returns nothing when the file cannot be opened, which lets tests assert that a failed copy
  // left no file.
  static std::optional<std::string> Read(const std::u16string& path) {
    std::ifstream in(plat::HostPathOf(path).value(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(SettingsFileCopy, CopiesEveryByteOverTheDestination) {
  // 8193 bytes cycling through 0..250. Since 251 does not divide 4096, a repeated or misplaced
  // block shows up as wrong bytes.
  std::string pattern(2 * 4096 + 1, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
  const struct {
    const char* what;
    std::string source;
  } cases[] = {{"empty", ""}, {"one block", std::string(4096, 's')}, {"blocks and a byte", pattern}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(u"C:\\Settings\\ptx.dat", c.source);
    // Filled with 12288 bytes so the copy must also shorten the file. Any leftover tail bytes
    // would fail the comparison below.
    Write(u"C:\\Settings\\ptx.dat.TMP", std::string(3 * 4096, 'o'));  // longer than any source
    EXPECT_TRUE(CopySettingsFile(u"C:\\Settings\\ptx.dat", u"C:\\Settings\\ptx.dat.TMP"));
    EXPECT_EQ(Read(u"C:\\Settings\\ptx.dat.TMP"), c.source);
  }
}

TEST_F(SettingsFileCopy, ACopyThatFailsIsAFailure) {
  Write(u"C:\\Settings\\ptx.dat", "settings");
  Write(u"C:\\Settings\\readonly.dat", "kept");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Settings\\readonly.dat", FILE_ATTRIBUTE_READONLY));
  const struct {
    const char* what;
    const char16_t* source;
    const char16_t* destination;
  } cases[] = {
      {"no source", u"C:\\Settings\\missing.dat", u"C:\\Settings\\copy.dat"},
      {"no destination folder", u"C:\\Settings\\ptx.dat", u"C:\\Nowhere\\copy.dat"},
      {"read-only destination", u"C:\\Settings\\ptx.dat", u"C:\\Settings\\readonly.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CopySettingsFile(c.source, c.destination));
  }
  // None of the failing copies may have created copy.dat, and the read-only file keeps its old
  // content.
  EXPECT_EQ(Read(u"C:\\Settings\\copy.dat"), std::nullopt);
  EXPECT_EQ(Read(u"C:\\Settings\\readonly.dat"), "kept");
}

// With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the process.
// Setting both the soft and the hard limit keeps the child from raising the limit again.
void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// In a child process whose files may not grow beyond one block, so the second write
// fails.
TEST_F(SettingsFileCopy, AFailedWriteIsAFailure) {
  // The threadsafe style runs the child as a fresh run of the test binary instead of a plain fork
  // of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Write(u"C:\\Settings\\ptx.dat", std::string(3 * 4096, 's'));
  // The child exits 0 only when copying 12288 bytes under a 4096-byte limit returns false. A copy
  // that wrongly succeeds exits 1 and fails the expectation.
  EXPECT_EXIT(
      {
        LimitFileSize(4096);
        std::exit(CopySettingsFile(u"C:\\Settings\\ptx.dat", u"C:\\Settings\\copy.dat") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
