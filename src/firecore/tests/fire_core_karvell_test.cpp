// The maker's shared install folder: where it is read from, and how it joins "path".
#include "bridge_fixture.h"

#include "shared/os/file_system.h"
#include "shared/tests/logging/log_capture.h"

#include <win32/files/path.h>

#include <gmock/gmock.h>

#include <fstream>
#include <optional>
#include <string>

namespace firecore_test {
namespace {

constexpr char16_t kCommonKarvell[] = u"C:\\Program Files\\Common Files\\Halvex\\Karvell";
// A path with no trailing separator, so the cases can show the entry joined after a ";" that
// SetKarvellEnvironmentPath adds itself.
constexpr char16_t kSystemPath[] = u"C:\\Windows\\system32;C:\\Windows";

class KarvellFolder : public BridgeTest {
 protected:
  // Reads the process's path variable; nullopt means it is not set, the state the "an empty path"
  // case starts from.
  static std::optional<std::u16string> Path() { return plat::EnvironmentValue(u"path"); }
  static void MakeFolder(const char16_t* folder) {
    DWORD error = 0;
    // The Win32 error code is streamed into the failure message when the tree cannot be created.
    ASSERT_TRUE(Fennrock::CreateDirectoryTree(folder, &error)) << error;
  }
  // Keeps only the lines SetKarvellEnvironmentPath logged, each as "level message", so one string
  // per line can be compared with a case's logged text.
  static std::vector<std::string> Lines(const ptxtest::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.LinesOf(u"CFireCore::SetKarvellEnvironmentPath"))
      lines.push_back(std::to_string(line.level) + " " + line.message);
    return lines;
  }
};

TEST_F(KarvellFolder, IsReadInThe32BitViewElseTakenFromTheCommonProgramFiles) {
  WCHAR folder[260] = {};
  EXPECT_TRUE(CFireCore::GetKarvellInstallPath(folder, 260));
  EXPECT_EQ(std::u16string(folder), kKarvellFolder);

  // With no key and the value present only in the 64-bit view, the read fails: the call returns
  // false yet still fills the buffer with the common folder, which does not exist yet.
  DeleteKarvellKey();
  SetKarvellFolder(kKarvellFolder, KEY_WOW64_64KEY);  // where the value is not looked for
  ptxtest::LogCapture log;
  EXPECT_FALSE(CFireCore::GetKarvellInstallPath(folder, 260));
  EXPECT_EQ(std::u16string(folder), kCommonKarvell);
  const auto lines = log.LinesOf(u"CFireCore::GetKarvellInstallPath");
  // Exactly one level-4 line, naming the value read and Win32 error 2; the text from the
  // parenthesis on is left unchecked.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_THAT(lines[0].message,
              ::testing::StartsWith("Failed to read Karvell path from HKLM\\SOFTWARE\\Halvex\\Karvell@szInstallDir64: 2 ("));

  // Once the common folder exists, the same fallback counts as a success.
  MakeFolder(kCommonKarvell);
  EXPECT_TRUE(CFireCore::GetKarvellInstallPath(folder, 260));
  EXPECT_EQ(std::u16string(folder), kCommonKarvell);

  SetKarvellFolder(u"C:\\Nowhere");  // read, but missing
  // A folder the registry names but that does not exist also falls back to the common folder, and
  // the call still succeeds.
  EXPECT_TRUE(CFireCore::GetKarvellInstallPath(folder, 260));
  EXPECT_EQ(std::u16string(folder), kCommonKarvell);
}

TEST_F(KarvellFolder, JoinsPathAtTheEndOnlyAsAnExistingAbsoluteFolderNotThereYet) {
  const std::u16string entry = std::u16string(kKarvellFolder) + u";";
  // A file inside the Karvell folder for the "a file" case: it exists but is no folder, and the
  // logged line names the file itself rather than the fallback.
  std::ofstream(plat::HostPathOf(std::u16string(kKarvellFolder) + u"\\readme.txt").value()) << "not a folder";
  const struct {
    const char* name;
    std::optional<std::u16string> path;  // before; nothing: not set
    std::u16string registry;             // the folder the registry names; empty: no key
    const char16_t* currentFolder;       // null: as it is
    std::optional<std::u16string> expected;
    const char* logged;  // the level 4 line; null: "Karvell path: ..." at level 1
  } cases[] = {
      {"appended", kSystemPath, kKarvellFolder, nullptr, std::u16string(kSystemPath) + u";" + entry, nullptr},
      {"after a final separator", std::u16string(kSystemPath) + u";", kKarvellFolder, nullptr,
       std::u16string(kSystemPath) + u";" + entry, nullptr},
      {"an empty path", std::nullopt, kKarvellFolder, nullptr, entry, nullptr},
      {"there already", entry + kSystemPath, kKarvellFolder, nullptr, entry + kSystemPath, nullptr},
      {"relative", kSystemPath, u"Halvex\\Karvell", u"C:\\Program Files (x86)", kSystemPath,
       "4 Halvex\\Karvell is not an absolute path"},
      {"missing", kSystemPath, u"C:\\Nowhere", nullptr, kSystemPath,
       "4 C:\\Program Files\\Common Files\\Halvex\\Karvell doesn't exist"},
      {"a file", kSystemPath, std::u16string(kKarvellFolder) + u"\\readme.txt", nullptr, kSystemPath,
       "4 C:\\Program Files (x86)\\Halvex\\Karvell\\readme.txt doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null value removes the variable, giving the unset path the "an empty path" case needs.
    SetEnvironmentVariableW(u"path", c.path ? c.path->c_str() : nullptr);
    SetKarvellFolder(c.registry);
    // In the relative case this current folder makes Halvex\Karvell resolve to the real Karvell
    // folder, so only the absolute-path rule rejects it.
    if (c.currentFolder != nullptr) {
      ASSERT_TRUE(SetCurrentDirectoryW(c.currentFolder));
    }
    ptxtest::LogCapture log;
    CFireCore::SetKarvellEnvironmentPath();
    EXPECT_EQ(Path(), c.expected);
    // Success, including a path that already holds the entry, logs the entry with its trailing
    // separator at level 1; a rejection logs only its level-4 reason and leaves path as it was.
    const std::string expectedLine =
        c.logged != nullptr ? c.logged : "1 Karvell path: " + plat::Utf16ToUtf8(entry);
    EXPECT_THAT(Lines(log), ::testing::ElementsAre(expectedLine));
  }
}

TEST_F(KarvellFolder, InitPutsTheFolderIntoPathOnce) {
  // The hook makes the core's factory fail with ERROR_MOD_NOT_FOUND, yet Init still joins the
  // folder into path.
  ScopedHooks hooks([](HvxFire::IRegisterPointProduct**) -> DWORD { return ERROR_MOD_NOT_FOUND; }, nullptr);
  SetEnvironmentVariableW(u"path", kSystemPath);
  EngineDouble bridge;
  bridge.Init();
  // The second Init must not add the entry again: path holds it once.
  bridge.Init();
  EXPECT_EQ(Path(), std::u16string(kSystemPath) + u";" + kKarvellFolder + u";");
}

}  // namespace
}  // namespace firecore_test
