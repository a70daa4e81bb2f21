/*
 * Tests the folder lookups and token checks of the suite: the platform's common folder, the
 * suite's folder, a class's module path, and the process's built-in group membership. Each table
 * case opens its own ScopedMachineRoot and arranges only what it needs, so a lookup that falls
 * through shows which source answered. Folder sources are checked in order: the registry value,
 * then (for the suite) its class's server keys, then the shell's folder. The group checks set a
 * machine record per group through plat::SetMachineSetting and read it back through the token
 * calls.
 */
#include "shared/suite/process_administrator.h"
#include "shared/suite/suite_folders.h"
#include "shared/tests/suite/suite_machine.h"

#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shared_test {
namespace {

// The suite's class, whose server keys are the second source of the suite's folder.
constexpr char16_t kSuiteClass[] = u"CLSID\\{7323885B-407F-4839-9695-96F545FF6286}";

class SuiteFolders : public ptxtest::MachineTest {
 protected:
  // A folder below the current machine root (a case's own).
  static void MakeFolder(const char* hostRelative) {
    // Paths use forward slashes with the drive as a plain first folder: "C/Shared" gives the
    // machine's C:\Shared.
    std::filesystem::create_directories(plat::MachineRoot() / hostRelative);
  }

  // The folder a getter gives, or its error as "error N".
  static std::u16string Folder(DWORD (*get)(LPWSTR, DWORD, BOOL), BOOL trailingBackslash) {
    // The buffer is zeroed, and only ERROR_SUCCESS returns its text; any other result becomes
    // "error N", e.g. 3 gives "error 3".
    WCHAR path[MAX_PATH] = {};
    const DWORD result = get(path, MAX_PATH, trailingBackslash);
    return result == ERROR_SUCCESS ? std::u16string(path) : u"error " + plat::Utf8ToUtf16(std::to_string(result));
  }
};

TEST_F(SuiteFolders, ThePlatformsCommonFolderFromTheRegistryElseTheShell) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    BOOL trailingBackslash;
    std::u16string folder;
  };
  // The recorded value wins only when its folder exists; the last case makes no folder, so the
  // lookup ends in error 3.
  const Case cases[] = {
      {"the recorded folder, a backslash added", [] {
         MakeFolder("C/Shared");
         SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform", u"CommonFiles Dir", u"C:\\Shared");
       },
       TRUE, u"C:\\Shared\\"},
      {"the recorded folder without its backslashes and leading quote", [] {
         MakeFolder("C/Shared");
         // A leading quote and two trailing backslashes are stripped; with FALSE none is added
         // back, giving C:\Shared.
         SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform", u"CommonFiles Dir", u"\"C:\\Shared\\\\");
       },
       FALSE, u"C:\\Shared"},
      {"a value that is no string counts as none", [] {
         MakeFolder("C/Program Files/Common Files/Halvex/Platform");
         // The value is REG_EXPAND_SZ, so it is skipped like a missing one and the shell's folder
         // answers.
         SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform", u"CommonFiles Dir", u"C:\\Shared", 0,
                 REG_EXPAND_SZ);
       },
       TRUE, u"C:\\Program Files\\Common Files\\Halvex\\Platform\\"},
      {"the shell's folder", [] { MakeFolder("C/Program Files/Common Files/Halvex/Platform"); }, FALSE,
       u"C:\\Program Files\\Common Files\\Halvex\\Platform"},
      {"a folder that does not exist has no short form", [] {}, FALSE, u"error 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::ScopedMachineRoot machine;
    c.arrange();
    EXPECT_EQ(Folder(&GetPlatformCommonFilesDir, c.trailingBackslash), c.folder);
  }
  // A null buffer and a zero size are both rejected with ERROR_INVALID_PARAMETER.
  WCHAR path[4] = {};
  EXPECT_EQ(GetPlatformCommonFilesDir(nullptr, MAX_PATH, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetPlatformCommonFilesDir(path, 0, TRUE), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The folder is made outside any case's scoped root, so the four-character call gets past the
  // lookup and fails only on size with ERROR_INSUFFICIENT_BUFFER.
  MakeFolder("C/Program Files/Common Files/Halvex/Platform");
  EXPECT_EQ(GetPlatformCommonFilesDir(path, 4, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(SuiteFolders, TheSuitesFolderFromTheRegistryElseItsClassElseTheShell) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::u16string folder;
  };
  const Case cases[] = {
      {"the recorded folder", [] {
         MakeFolder("C/Vesc");
         MakeFolder("C/Suite");
         SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Vesc", u"Install Dir", u"C:\\Vesc");
         // The class also points at an existing folder, yet the Install Dir value wins.
         SetText(HKEY_CLASSES_ROOT, std::u16string(kSuiteClass) + u"\\InprocServer32", nullptr, u"C:\\Suite\\x.dll");
       },
       u"C:\\Vesc\\"},
      {"the folder of the suite's class", [] {
         MakeFolder("C/Suite");
         // The quoted server path gives its folder, C:\Suite\, with the quote and the file name
         // dropped.
         SetText(HKEY_CLASSES_ROOT, std::u16string(kSuiteClass) + u"\\LocalServer32", nullptr,
                 u"\"C:\\Suite\\server.exe\"");
       },
       u"C:\\Suite\\"},
      {"the shell's folder", [] { MakeFolder("C/Program Files/Halvex/Vesc"); }, u"C:\\Program Files\\Halvex\\Vesc\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::ScopedMachineRoot machine;
    c.arrange();
    // TRUE in every case, so each expected folder ends in a backslash.
    EXPECT_EQ(Folder(&GetSuiteInstallDir, TRUE), c.folder);
  }
}

TEST_F(SuiteFolders, AClassModuleIsLookedUpInEveryViewInProcessFirst) {
  const std::u16string clsid = u"{11111111-2222-3333-4444-555555555555}";
  const std::u16string key = u"CLSID\\" + clsid;
  WCHAR path[MAX_PATH] = {};
  // No key yet, so the lookup fails.
  EXPECT_FALSE(GetModulePathFromCLSID(clsid.c_str(), path, MAX_PATH));

  SetText(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", nullptr, u"\"C:\\Server\\server.exe\"");
  // An id without braces is taken too; the braces are added before the CLSID key is built.
  ASSERT_TRUE(GetModulePathFromCLSID(u"11111111-2222-3333-4444-555555555555", path, MAX_PATH)) << "braces added";
  EXPECT_EQ(std::u16string(path), u"C:\\Server\\server.exe");

  // Written to the 32-bit view, InprocServer32 is found ahead of the LocalServer32 written
  // earlier.
  SetText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, u"C:\\Lib32\\in.dll", KEY_WOW64_32KEY);
  ASSERT_TRUE(GetModulePathFromCLSID(clsid.c_str(), path, MAX_PATH));
  EXPECT_EQ(std::u16string(path), u"C:\\Lib32\\in.dll");
  // A buffer of 5 cannot hold C:\Lib32\in.dll, so the call answers false.
  EXPECT_FALSE(GetModulePathFromCLSID(clsid.c_str(), path, 5)) << "a path that does not fit";

  SetText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, u"C:\\Lib64\\in.dll", KEY_WOW64_64KEY);
  ASSERT_TRUE(GetModulePathFromCLSID(clsid.c_str(), path, MAX_PATH)) << "the process's own view comes first";
  EXPECT_EQ(std::u16string(path), u"C:\\Lib64\\in.dll");
  // An empty value in the first view that opens gives false instead of falling back to the 32-bit
  // view's path.
  SetText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, u"", KEY_WOW64_64KEY);
  EXPECT_FALSE(GetModulePathFromCLSID(clsid.c_str(), path, MAX_PATH)) << "the first key that opens decides";
}

TEST_F(SuiteFolders, AnAdministratorHasTheGroupEnabled) {
  const struct {
    const char* record;
    bool administrator;
    BOOL notEnabled;
  } cases[] = {{"enabled", true, FALSE}, {"disabled", false, TRUE}, {"absent", false, FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    plat::SetMachineSetting("administrators", c.record);
    BOOL notEnabled = FALSE;
    EXPECT_EQ(IsProcessAdministrator(&notEnabled), c.administrator);
    EXPECT_EQ(notEnabled, c.notEnabled);
    // The overload without an out-parameter gives the same answer.
    EXPECT_EQ(IsProcessAdministrator(), c.administrator);
  }
}

// One reader serves every built-in group: the Guests group shows up with the machine's
// record, beside the Administrators entry.
TEST_F(SuiteFolders, TheBuiltinGroupsOfTheTokenAreReadByTheirAlias) {
  const struct {
    const char* guests;
    BuiltinGroupMembership::Outcome outcome;
  } cases[] = {{"enabled", BuiltinGroupMembership::kPresent}, {nullptr, BuiltinGroupMembership::kAbsent}};
  plat::SetMachineSetting("administrators", "enabled");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guests != nullptr ? c.guests : "no record");
    // A null record removes the guests entry, so the group reads as absent.
    plat::SetMachineSetting("guests", c.guests != nullptr ? std::optional<std::string_view>(c.guests) : std::nullopt);
    EXPECT_EQ(ReadBuiltinGroupMembership(DOMAIN_ALIAS_RID_GUESTS).outcome, c.outcome);
    const BuiltinGroupMembership administrators = ReadBuiltinGroupMembership(DOMAIN_ALIAS_RID_ADMINS);
    EXPECT_EQ(administrators.outcome, BuiltinGroupMembership::kPresent);
    // The administrators record is enabled, so SE_GROUP_ENABLED is set in the attributes.
    EXPECT_NE(administrators.attributes & SE_GROUP_ENABLED, 0u);
  }
  // An alias with no record reads as absent.
  EXPECT_EQ(ReadBuiltinGroupMembership(DOMAIN_ALIAS_RID_USERS + 1000).outcome, BuiltinGroupMembership::kAbsent);
}

}  // namespace
}  // namespace shared_test
