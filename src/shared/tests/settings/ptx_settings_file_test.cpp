/*
 * Tests how settings files are located, deleted, read and saved on disk. The fixture's helpers
 * write raw bytes or settings documents to the runtime, defaults, post-scan and backup paths, and
 * tests then read them back. Reading is expected to fall back to the shipped defaults, to the
 * backup, or to built-in defaults, depending on which files exist and whether they parse. Saving
 * is expected to clear or extend the change mask, copy the old file to its backup first, and set
 * access entries on the runtime and post-scan files.
 */
#include "shared/settings/ptx_settings.h"
#include "shared/settings/settings_file_path.h"

#include "shared/tests/access_entries.h"
#include "shared/tests/settings/settings_fixture.h"

#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ptxtest::ParsedXml;
using ptxtest::Selected;

using ptxtest::kDefaults;
using ptxtest::kPostScan;
using ptxtest::kRuntime;
using ptxtest::kRuntimeBackup;

using SettingsFile = ptxtest::SettingsFileTest;
using ptxtest::AccessEntries;

// Types 0 to 5 each map to their own file. Type 6 and 0xFFFFFFFF are expected to fall back to the
// runtime path. The backup name is the settings path with ".TMP" appended.
TEST_F(SettingsFile, EachTypeHasItsFileInItsFolder) {
  const struct {
    DWORD type;
    const char16_t* path;
  } cases[] = {
      {0, kRuntime},
      {1, kDefaults},
      {2, kPostScan},
      {3, u"C:\\Program Files\\Halvex\\PTX\\ptx_cust.dat"},
      {4, u"C:\\Program Files\\Halvex\\PTX\\ptx_core.dat"},
      {5, u"C:\\Program Files\\Halvex\\PTX\\ptx_oem.dat"},
      {6, kRuntime},
      {0xFFFFFFFF, kRuntime},
  };
  for (const auto& c : cases) {
    WCHAR path[MAX_PATH];
    // Besides filling the buffer, the call is expected to create the file's parent folder; the
    // next check relies on that.
    GetSettingsFilePath(path, c.type);
    EXPECT_EQ(std::u16string(path), c.path) << c.type;
    EXPECT_TRUE(std::filesystem::is_directory(Host(path).parent_path())) << "the folder is made";
  }
  EXPECT_EQ(SettingsBackupPath(kRuntime), u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat.TMP");
}

TEST_F(SettingsFile, DeleteSettingsFileRemovesTheFileOfTheType) {
  PutSettings(kPostScan, u"x");
  EXPECT_EQ(DeleteSettingsFile(PTX_SETTINGS_POSTSCAN), S_OK);
  EXPECT_FALSE(Exists(kPostScan));
  // Deleting a second time is not silent: the missing file is reported as ERROR_FILE_NOT_FOUND
  // wrapped in an HRESULT.
  EXPECT_EQ(DeleteSettingsFile(PTX_SETTINGS_POSTSCAN), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(SettingsFile, AMissingRuntimeFileReadsTheShippedDefaults) {
  PutSettings(kDefaults, u"shipped");
  // The backup holds bytes that are no settings file at all. The read still succeeding shows that
  // a missing runtime file goes to the defaults file, not to the backup.
  PutBytes(kRuntimeBackup, "never consulted");
  HRESULT hr = E_FAIL;
  const auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(FirstAppPath(*settings), u"shipped");
  EXPECT_EQ(settings->securityLevel, 3u);
  EXPECT_EQ(settings->dirtyMask, 0u);
  EXPECT_NE(std::u16string(settings->GetXml()).find(u"shipped"), std::u16string::npos);
}

// Four damages must each be recovered from the backup: a file too short, a file cut off after its
// header, one flipped bit in the last byte of a large body, and a well-formed document whose
// permission="full" cannot be read as a number.
TEST_F(SettingsFile, ADamagedFileIsRecoveredFromItsBackup) {
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"ten bytes", [] { PutBytes(kRuntime, "0123456789"); }},
      {"cut off after its header", [] { PutBytes(kRuntime, std::string(40, 'x')); }},
      {"one byte changed at the end of a body of many blocks",
       [] {
         // 100,000 characters make the body span many blocks, so the flipped final bit lands in a
         // later block and not in the header.
         PutSettings(kRuntime, std::u16string(100'000, u'p'));
         std::string bytes = Bytes(kRuntime);
         bytes.back() ^= 0x01;
         PutBytes(kRuntime, bytes);
       }},
      {"a well-formed file with a number that is none",
       [] {
         const auto document = ParsedXml(u"<ptx><apps><app path=\"x\" permission=\"full\"/></apps></ptx>");
         EXPECT_EQ(document->SaveEncipheredFile(kRuntime), 0u);
       }},
  };
  for (const auto& c : cases) {
    c.damage();
    // The backup is rewritten on each pass, because a successful recovery copies it over the
    // runtime file. The next case's damage then replaces that copy.
    PutSettings(kRuntimeBackup, u"backed up");
    HRESULT hr = E_FAIL;
    const auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr);
    EXPECT_EQ(hr, S_OK) << c.what;
    EXPECT_EQ(FirstAppPath(*settings), u"backed up") << c.what;
    EXPECT_EQ(Bytes(kRuntime), Bytes(kRuntimeBackup)) << c.what << ": the backup is copied over the file";
  }
}

// With no file present, the runtime and custom types report S_OK, while the post-scan type reports
// the missing file. All three get the built-in defaults, with every dirty bit set and 17
// intrusion-detection rules.
TEST_F(SettingsFile, WithoutAnyFileTheSettingsAreTheDefaults) {
  const struct {
    DWORD type;
    HRESULT result;
  } cases[] = {
      {PTX_SETTINGS_RUNTIME, S_OK},
      {PTX_SETTINGS_CUSTOM, S_OK},
      {PTX_SETTINGS_POSTSCAN, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},  // a missing post-scan file is seen
  };
  for (const auto& c : cases) {
    HRESULT hr = E_FAIL;
    const auto settings = ReadFile(c.type, &hr);
    EXPECT_EQ(hr, c.result) << c.type;
    EXPECT_EQ(settings->dirtyMask, PTX_SETTINGS_DIRTY_ALL) << c.type;
    EXPECT_EQ(settings->disableCtrlFdlChk, 1u) << c.type;
    EXPECT_EQ(settings->idsRules.size(), 17u) << c.type;
    ASSERT_NE(settings->GetXml(), nullptr);
    const auto held = ParsedXml(settings->GetXml());
    // The generated XML carries the all-ones mask as the decimal 4294967295, which is 0xFFFFFFFF.
    EXPECT_EQ(Selected(*held, u"settings/@dirty"), u"4294967295");
    EXPECT_EQ(Selected(*held, u"settings/@prob_disabled"), u"257");
    EXPECT_EQ(Selected(*held, u"idsrules/idsrule[17]/@id"), u"21");
  }
}

// A file that cannot be read, whether or not it has a usable backup, fails with
// ERROR_INVALID_DATA. A bad number fails with DISP_E_TYPEMISMATCH. In both cases the built-in
// defaults are used, and a copy goes to path + ".BAD" while the original stays in place.
TEST_F(SettingsFile, AnUnreadableFileIsReportedAndKeptAsideWhileTheDefaultsRun) {
  const auto badNumber = [] {
    const auto document =
        ParsedXml(u"<ptx><settings kept=\"no\"/><apps><app path=\"x\" permission=\"full\"/></apps></ptx>");
    EXPECT_EQ(document->SaveEncipheredFile(kRuntime), 0u);
  };
  const struct {
    const char* what;
    std::function<void()> damage;
    HRESULT result;
  } cases[] = {
      {"damaged, no backup", [] { PutBytes(kRuntime, "0123456789"); }, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"damaged with its backup",
       [] {
         PutBytes(kRuntime, "0123456789");
         PutBytes(kRuntimeBackup, std::string(64, 'b'));
       },
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"a number that is none", badNumber, DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    // Wiping the folder keeps one case's backup or ".BAD" copy from leaking into the next case.
    std::filesystem::remove_all(Host(u"C:\\ProgramData\\Halvex\\PTX"));
    std::filesystem::create_directories(Host(u"C:\\ProgramData\\Halvex\\PTX"));
    c.damage();
    const std::string damaged = Bytes(kRuntime);
    HRESULT hr = S_OK;
    const auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr);
    EXPECT_EQ(hr, c.result) << c.what;
    EXPECT_TRUE(settings->appRules.empty()) << c.what;
    EXPECT_EQ(settings->dirtyMask, PTX_SETTINGS_DIRTY_ALL) << c.what;
    EXPECT_EQ(std::u16string(settings->GetXml()).find(u"kept"), std::u16string::npos)
        << c.what << ": nothing of the rejected document is kept";
    EXPECT_EQ(Bytes(std::u16string(kRuntime) + u".BAD"), damaged) << c.what;
    EXPECT_EQ(Bytes(kRuntime), damaged) << c.what << ": nothing is deleted";
  }
}

// Save(0) clears the mask. Nonzero bits are OR-ed into it instead: 0x05 | 2 = 7, and 0 | 0x20 =
// 0x20. Rereading shows the saved mask.
TEST_F(SettingsFile, SaveClearsOrAddsToTheChangeMask) {
  PutSettings(kRuntime, u"a");
  const struct {
    DWORD before;
    DWORD bits;
    DWORD after;
  } cases[] = {
      {0x05, 0, 0},
      {0x05, 2, 7},
      {0, 0x20, 0x20},
  };
  for (const auto& c : cases) {
    HRESULT hr = E_FAIL;
    auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr);
    settings->dirtyMask = c.before;
    ASSERT_EQ(settings->Save(c.bits, 0, FALSE), S_OK);
    EXPECT_EQ(settings->dirtyMask, c.after);
    const auto reread = ReadFile(PTX_SETTINGS_RUNTIME, &hr);
    EXPECT_EQ(reread->dirtyMask, settings->dirtyMask) << "the mask travels in the file";
  }
}

TEST_F(SettingsFile, SaveKeepsThePreviousFileAsItsBackup) {
  PutSettings(kRuntime, u"first");
  const std::string first = Bytes(kRuntime);
  HRESULT hr = E_FAIL;
  auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr);
  settings->appRules[0]->path = u"second";
  ASSERT_EQ(settings->Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE), S_OK);
  // Before writing, Save copies the previous file's bytes to the backup path.
  EXPECT_EQ(Bytes(kRuntimeBackup), first);
  EXPECT_EQ(AppPathIn(kRuntime), u"second");

  // A backup that cannot be made fails the save: file and backup stay as they were.
  const std::string second = Bytes(kRuntime);
  // A directory in place of the backup file makes the backup copy fail, which must fail the whole
  // save.
  std::filesystem::remove(Host(kRuntimeBackup));
  std::filesystem::create_directories(Host(kRuntimeBackup));
  settings->appRules[0]->path = u"third";
  EXPECT_TRUE(FAILED(settings->Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE)));
  EXPECT_EQ(Bytes(kRuntime), second);
  EXPECT_TRUE(std::filesystem::is_directory(Host(kRuntimeBackup)));
}

// The save replaces the file, which then has what a new file has, and the runtime and
// post-scan files get Authenticated Users added.
TEST_F(SettingsFile, SavedRuntimeAndPostScanFilesAreAllowedToAuthenticatedUsersAndNotToEveryone) {
  const struct {
    DWORD type;
    std::u16string path;
    bool restricted;
  } cases[] = {
      {PTX_SETTINGS_RUNTIME, kRuntime, true},
      {PTX_SETTINGS_POSTSCAN, kPostScan, true},
      {PTX_SETTINGS_DEFAULT, kDefaults, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PutSettings(c.path, u"C:\\a.exe");
    HRESULT hr = E_FAIL;
    auto settings = ReadFile(c.type, &hr);
    ASSERT_EQ(hr, S_OK);
    // The expected list is the file's entries before the save. Vector equality is order-sensitive,
    // so the added Authenticated Users entry must come last.
    std::vector<std::string> expected = AccessEntries(c.path);
    ASSERT_FALSE(expected.empty());
    if (c.restricted) expected.push_back("Authenticated Users 0 0x101F01FF 0");

    ASSERT_EQ(settings->Save(0, 0, FALSE), S_OK);
    const std::vector<std::string> entries = AccessEntries(c.path);
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("Everyone"); }));
  }
}

TEST_F(SettingsFile, TheFirstSaveNeedsNoBackup) {
  HRESULT hr = E_FAIL;
  // No custom file exists yet, so this save has nothing to back up. Because Save(0) clears the
  // mask, the reread mask is 0.
  auto settings = ReadFile(PTX_SETTINGS_CUSTOM, &hr);
  ASSERT_EQ(settings->Save(0, 0, FALSE), S_OK);
  const std::u16string custom = u"C:\\Program Files\\Halvex\\PTX\\ptx_cust.dat";
  EXPECT_TRUE(Exists(custom));
  EXPECT_FALSE(Exists(SettingsBackupPath(custom)));
  const auto reread = ReadFile(PTX_SETTINGS_CUSTOM, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(reread->dirtyMask, 0u);
}

TEST_F(SettingsFile, SavingSettingsThatWereNeverReadWritesNothing) {
  // This object was never read, so Save refuses with ERROR_INVALID_PARAMETER and creates no file.
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  EXPECT_EQ(settings.Save(0, 0, FALSE), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Exists(kRuntime));
}

TEST_F(SettingsFile, ASettingsObjectMadeFromXmlReadsItWhole) {
  // Constructing from XML parses the whole document at once. Such an object is expected to have
  // pushToService false.
  const CPTXSettings settings(u"<ptx><settings dirty=\"4\" securitylevel=\"2\"/></ptx>", PTX_SETTINGS_RUNTIME);
  EXPECT_FALSE(settings.pushToService);
  EXPECT_EQ(settings.securityLevel, 2u);
  EXPECT_EQ(settings.dirtyMask, 4u);
  EXPECT_EQ(settings.settingsType, PTX_SETTINGS_RUNTIME);
}

}  // namespace
