// The machine record names folders and keys: a name that is not one single name is
// refused, so that no record can point the machine's folders or keys elsewhere.
#include <knownfolders.h>
#include <windows.h>
#include <win32/files/env.h>
#include <win32/files/known_folders.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/system/system_log.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using MachineRecord = ptxtest::MachineTest;

// Reads the file's bytes unchanged; binary mode keeps line ends exactly as written.
std::string ReadRecordFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A name with a separator, a dot segment, a drive prefix, a trailing dot, a wildcard, or no
// characters falls back to "User" and is logged. A non-ASCII name containing a space is kept.
TEST_F(MachineRecord, AUserNameIsOneNameOrTheDefault) {
  const struct {
    const char* name;
    const char16_t* profile;
  } cases[] = {
      {"alice", u"C:\\Users\\alice"},
      {"J\xC3\xBCrgen M", u"C:\\Users\\J\u00FCrgen M"},
      {"../../../x", u"C:\\Users\\User"},
      {"..", u"C:\\Users\\User"},
      {"/tmp/abs", u"C:\\Users\\User"},
      {"a\\b", u"C:\\Users\\User"},
      {"D:x", u"C:\\Users\\User"},
      {"trailing.", u"C:\\Users\\User"},
      {"star*", u"C:\\Users\\User"},
      {"", u"C:\\Users\\User"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto machine = root() / std::to_string(index++);  // a fresh root for each record
    std::filesystem::create_directories(machine / "platform");
    // The record holds the single user_name line under test, read once SetMachineRoot points at
    // this folder.
    std::ofstream(machine / "platform" / "machine.conf") << "user_name=" << c.name << "\n";
    plat::SetMachineRoot(machine);
    EXPECT_EQ(plat::KnownFolderPath(FOLDERID_Profile), std::u16string(c.profile));
    EXPECT_EQ(plat::ExpandEnvironment(u"%USERPROFILE%"), std::u16string(c.profile));
    // Preparing the machine makes the profile folders, so Documents must exist under this root
    // whichever profile was chosen.
    plat::EnsureMachinePrepared();
    const auto host = plat::HostPathOf(std::u16string(c.profile) + u"\\Documents");
    ASSERT_TRUE(host);
    EXPECT_TRUE(std::filesystem::is_directory(*host)) << "prepared below the machine root";
    // Only fallback cases expect the log line; accepted names leave no such entry.
    if (std::u16string_view(c.profile).ends_with(u"\\User")) {
      EXPECT_NE(ReadRecordFile(plat::SystemLogPath()).find("user_name is not a single name"), std::string::npos);
    }
    // Only the drive and the platform's folder: nothing was made beside them or above.
    for (const auto& entry : std::filesystem::directory_iterator(machine))
      EXPECT_TRUE(entry.path().filename() == "C" || entry.path().filename() == "platform") << entry.path();
    // Exactly two folders under Users show that no further profile was made from a refused name.
    std::size_t users = 0;
    for (const auto& entry : std::filesystem::directory_iterator(machine / "C" / "Users"))
      users += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(users, 2u) << "Public and the profile";
  }
  // Had "../../../x" been followed from <root>/<index>/C/Users, the three ".." steps would reach
  // root() and create root()/x.
  EXPECT_FALSE(std::filesystem::exists(root() / "x")) << "nothing above the machine roots";
  EXPECT_FALSE(std::filesystem::exists("/tmp/abs"));
  // Restores the shared root for the checks of later tests.
  plat::SetMachineRoot(root());
}

// A SID holding ".." is refused, so HKEY_CURRENT_USER lands under the default SID key in
// HKEY_USERS. Nothing appears under HKEY_LOCAL_MACHINE\SOFTWARE, where the climbing name would
// lead.
TEST_F(MachineRecord, AUserSidIsOneKeyNameOrTheDefault) {
  plat::SetMachineSetting("user_sid", "..\\..\\SOFTWARE");
  plat::SetMachineRoot(root());
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Halvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-3623811015-3361044348-30300820-1001\\Software\\Halvex", 0, KEY_READ,
                          key.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Software\\Halvex", 0, KEY_READ, key.put()),
            ERROR_FILE_NOT_FOUND);
}

// A temporary record left by an earlier writer is removed by the next write, and no ".tmp" file
// remains. Reading the root again shows that writing user_name kept computer_name.
TEST_F(MachineRecord, ARecordWrittenIsWholeAndLeavesNoTemporaryFile) {
  plat::SetMachineSetting("computer_name", "BOX");
  const auto folder = root() / "platform";
  std::ofstream(folder / "machine.conf.tmp999999999") << "partial";  // of a writer that is gone
  plat::SetMachineSetting("user_name", "carol");
  EXPECT_FALSE(std::filesystem::exists(folder / "machine.conf.tmp999999999"));
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  plat::SetMachineRoot(root());
  EXPECT_EQ(plat::MachineSetting("computer_name"), "BOX");
  EXPECT_EQ(plat::MachineSetting("user_name"), "carol");
}

}  // namespace
