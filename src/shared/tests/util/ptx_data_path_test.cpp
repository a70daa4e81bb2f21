/*
 * Tests GetPtxDataFilePath, which joins a name to one of several base folders chosen by a kind
 * number and creates the folder that will hold the file. A fixture writes the registry's recorded
 * install folder, calls the function into a MAX_PATH buffer and checks the folders on the machine.
 * Each table case first deletes the product key, so no earlier value carries over. The cases cover
 * the install, common-data and user-data kinds, unusable recorded install folders, truncation to
 * the buffer, and a machine where no base folder can be made.
 */
#include "shared/util/ptx_data_path.h"

#include "shared/os/file_system.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Registry key under HKEY_LOCAL_MACHINE that holds the recorded install folder; the whole key is
// deleted before each table case.
constexpr char16_t kProductKey[] = u"SOFTWARE\\Halvex\\PTX";

class ProductDataPath : public ptxtest::MachineTest {
 protected:
  // Creates the product key and stores text, its NUL included, under "Install Dir" with the given
  // registry type; the size is in bytes, so a 16-character text is written as (16 + 1) * 2 = 34
  // bytes.
  static void SetInstallDir(DWORD type, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"Install Dir", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }

  // Expects the function to return the buffer it was given, then reads the result from that buffer
  // up to the first NUL.
  static std::u16string PathOf(const char16_t* name, int kind) {
    WCHAR path[MAX_PATH];
    EXPECT_EQ(GetPtxDataFilePath(path, name, kind), path);
    return path;
  }

  static bool IsFolder(const std::u16string& path) { return Fennrock::IsDirectory(path.c_str()); }
  static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

// Each row sets up the registry, then checks the full path, that the parent folder now exists and,
// for a non-empty name, that no file was created. Kind 0 uses the recorded install folder, or the
// default program folder when the record is missing, empty, not a string or too long; kind 1 is
// common data; 2 and any other value, even -3, is user data.
TEST_F(ProductDataPath, KindsNameTheirBaseFoldersAndMakeTheFolderOfTheFile) {
  enum class InstallDir { None, Set, Empty, NotAString, TooLong };
  const struct {
    const char* what;
    InstallDir installDir;
    int kind;
    const char16_t* name;
    const char16_t* path;
    const char16_t* folder;  // made by the call
  } cases[] = {
      {"install folder, recorded", InstallDir::Set, 0, u"L10N.DLL", u"C:\\Apps\\Firewall\\L10N.DLL",
       u"C:\\Apps\\Firewall"},
      {"install folder, none recorded", InstallDir::None, 0, u"PortName.dll",
       u"C:\\Program Files\\Halvex\\PTX\\PortName.dll", u"C:\\Program Files\\Halvex\\PTX"},
      {"install folder, none recorded, no name", InstallDir::None, 0, u"", u"C:\\Program Files\\Halvex\\PTX",
       u"C:\\Program Files\\Halvex\\PTX"},
      {"install folder, null name", InstallDir::None, 0, nullptr, u"C:\\Program Files\\Halvex\\PTX",
       u"C:\\Program Files\\Halvex\\PTX"},
      {"install folder recorded empty", InstallDir::Empty, 0, u"x.dll", u"C:\\Program Files\\Halvex\\PTX\\x.dll",
       u"C:\\Program Files\\Halvex\\PTX"},
      {"install folder recorded as a number", InstallDir::NotAString, 0, u"x.dll",
       u"C:\\Program Files\\Halvex\\PTX\\x.dll", u"C:\\Program Files\\Halvex\\PTX"},
      {"install folder recorded too long for the buffer", InstallDir::TooLong, 0, u"x.dll",
       u"C:\\Program Files\\Halvex\\PTX\\x.dll", u"C:\\Program Files\\Halvex\\PTX"},
      {"common data, in a sub-folder", InstallDir::Set, 1, u"data\\log.edb",
       u"C:\\ProgramData\\Halvex\\PTX\\data\\log.edb", u"C:\\ProgramData\\Halvex\\PTX\\data"},
      {"user data", InstallDir::Set, 2, u"a\\b\\c.txt", u"C:\\Users\\User\\AppData\\Roaming\\Halvex\\PTX\\a\\b\\c.txt",
       u"C:\\Users\\User\\AppData\\Roaming\\Halvex\\PTX\\a\\b"},
      {"any other kind is user data", InstallDir::None, -3, u"c.txt",
       u"C:\\Users\\User\\AppData\\Roaming\\Halvex\\PTX\\c.txt", u"C:\\Users\\User\\AppData\\Roaming\\Halvex\\PTX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
    if (c.installDir == InstallDir::Set) SetInstallDir(REG_SZ, u"C:\\Apps\\Firewall");
    if (c.installDir == InstallDir::Empty) SetInstallDir(REG_SZ, u"");
    if (c.installDir == InstallDir::NotAString) SetInstallDir(REG_DWORD, u"D:");
    // The record is "C:\" plus MAX_PATH letters, 263 characters, which cannot fit a MAX_PATH
    // buffer, so the default folder is expected.
    if (c.installDir == InstallDir::TooLong) SetInstallDir(REG_SZ, u"C:\\" + std::u16string(MAX_PATH, u'd'));
    EXPECT_EQ(PathOf(c.name, c.kind), c.path);
    EXPECT_TRUE(IsFolder(c.folder));
    // A null or empty name yields the folder itself, which does exist, so the no-file check is
    // skipped for those rows.
    if (c.name != nullptr && *c.name != u'\0') {
      EXPECT_FALSE(Exists(c.path)) << "the file itself is not made";
    }
  }
}

// A 305-character name under common data makes the whole path overflow; the result is its first
// MAX_PATH - 1 characters, leaving room for the terminator, and the logs sub-folder is still
// created.
TEST_F(ProductDataPath, AnOverlongPathIsCutToTheBuffer) {
  const std::u16string name = u"logs\\" + std::u16string(300, u'n');
  const std::u16string path = PathOf(name.c_str(), 1);
  const std::u16string whole = u"C:\\ProgramData\\Halvex\\PTX\\" + name;
  EXPECT_EQ(path, whole.substr(0, MAX_PATH - 1));
  EXPECT_TRUE(IsFolder(u"C:\\ProgramData\\Halvex\\PTX\\logs"));
}

// Replaces the common application-data folder with a plain file so that no base folder can be
// made; the name is then returned alone, and a 400-character name is cut to MAX_PATH - 1
// characters.
TEST_F(ProductDataPath, WithoutABaseFolderTheNameStandsAlone) {
  // The common application-data folder cannot be made where a file stands.
  const auto host = plat::HostPathOf(u"C:\\ProgramData").value();
  std::filesystem::remove_all(host);
  std::ofstream(host) << "not a folder";
  EXPECT_EQ(PathOf(u"data\\log.edb", 1), u"data\\log.edb");
  const std::u16string longName(400, u'x');
  EXPECT_EQ(PathOf(longName.c_str(), 1), longName.substr(0, MAX_PATH - 1));
}

}  // namespace
