// The engine's part of host-intrusion prevention: the on/off decision applied to the
// bridge (with the boot gate), the HIPS settings file, and the content files restored
// from the product's backup as one set.
#include "engine/tests/engine_fixture.h"

#include "shared/settings/hv_xml_base.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace engine_test {
namespace {

// Deleted between cases in the install-path test, so that a DisableBop of 1 afterwards shows that
// HIPS was applied again in that case.
constexpr WCHAR kBehaviourBlockingKey[] = u"SOFTWARE\\Halvex\\Karvell\\QvCore\\On Access Scanner\\BehaviourBlocking";

// The value "disableBOP4HIPS"; -1 when it is not there.
long long DisableBop() {
  // -1 covers both a missing key and a missing value; the result is a long long, so it cannot be
  // mistaken for any stored DWORD.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBehaviourBlockingKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD value = 0;
  DWORD size = sizeof value;
  // The value's type is not checked; size limits the read to the four bytes of value.
  const LONG read = RegQueryValueExW(key, u"disableBOP4HIPS", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS ? static_cast<long long>(value) : -1;
}

// Also sets level 5 every time, which the switch test expects back as levelFlags whatever the
// decision.
void SetHipsSwitches(RecordingEngine& engine, DWORD hipsEnabled, DWORD firewall) {
  engine.Edit([&](CPTXSettings& settings) {
    settings.hipsEnabled = hipsEnabled;
    settings.hipsLevel = 5;
    settings.enableFirewall = firewall;
  });
}

CHipsAppRule Rule(const std::u16string& path) {
  CHipsAppRule rule;
  rule.path = path;
  rule.active = 1;
  return rule;
}

class HipsApplyTest : public EngineTest {};

// The rows work as examples. With rules and the firewall on, override -1 leaves the result at
// hipsEnabled and logs no reason, override 1 turns HIPS on (0,1,1) and override 0 turns it off
// (1,1,0). Row (1,0,1) ends off because the firewall is off. Without rules, both (1,1,-1) and
// (0,1,1) end off.
TEST_F(HipsApplyTest, OverrideFirewallAndRulesDecideTheSwitch) {
  struct Case {
    DWORD hipsEnabled;
    DWORD firewall;
    LONG overwrite;
    bool rules;
    LONG expected;
    const char16_t* line;  // the last reason logged; null when none
  };
  const Case cases[] = {
      {0, 1, -1, true, 0, nullptr},
      {1, 1, -1, true, 1, nullptr},
      {0, 1, 1, true, 1, u"[PTXCore] Hips will be set to ON because of value of m_hips_settings.m_dwOverwriteEnabled is 1"},
      {0, 0, 1, true, 1, u"[PTXCore] Hips will be set to ON because of value of m_hips_settings.m_dwOverwriteEnabled is 1"},
      {1, 1, 0, true, 0, u"[PTXCore] Hips will be set to OFF because of value of m_hips_settings.m_dwOverwriteEnabled is 0"},
      {1, 0, 1, true, 0, u"[PTXCore] Hips will be set to OFF because Firewall is OFF"},
      {1, 0, -1, true, 0, u"[PTXCore] Hips will be set to OFF because Firewall is OFF"},
      {1, 1, -1, false, 0, u"[PTXCore] Hips will be set to OFF because no default rule has been read"},
      {0, 1, 1, false, 0, u"[PTXCore] Hips will be set to OFF because no default rule has been read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hips " << c.hipsEnabled << " firewall " << c.firewall << " override "
                                    << c.overwrite << " rules " << c.rules);
    // Every switch and the rule list are set anew in each row, since the engine keeps its settings
    // from the previous row.
    SetHipsSwitches(engine, c.hipsEnabled, c.firewall);
    engine.Settings().overwriteOnOff = c.overwrite;
    engine.Settings().appRules.clear();
    if (c.rules) engine.Settings().appRules.push_back(Rule(u"C:\\a.exe"));
    // The engine's log grows across the rows, so only lines logged after this mark belong to this
    // row.
    const std::size_t before = engine.Lines().size();
    engine.ApplyHipsSettings();
    EXPECT_EQ(engine.Settings().enabled, c.expected);
    EXPECT_EQ(engine.Settings().levelFlags, 5u);
    EXPECT_EQ(DisableBop(), c.expected);
    // The last reason logged is the one that decided.
    const auto lines = engine.Lines();
    std::u16string reason;
    // A later match overwrites an earlier one, so the last reason is kept.
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].text.starts_with(u"[PTXCore] Hips will be set to")) reason = lines[i].text;
    }
    // A null line means the row expects no reason at all, compared here as an empty string.
    EXPECT_EQ(reason, c.line != nullptr ? c.line : u"");
    // Adds the expected 0 or 1 to u'0', so an expected 1 looks for "Setting disableBOP4HIPS to 1"
    // at level 3.
    EXPECT_TRUE(engine.Logged(3, u"Setting disableBOP4HIPS to " + std::u16string(1, char16_t(u'0' + c.expected))));
  }
}

// The machine came up 29,999 ms ago.
class HipsBootGateTest : public EngineTest {
 protected:
  // The fixture's clock starts 29,999 ms after boot, one millisecond short of the point at which
  // the test below sees the apply go ahead.
  HipsBootGateTest() : EngineTest(std::chrono::milliseconds(29999)) {}
};

TEST_F(HipsBootGateTest, ApplyWithinThirtySecondsOfBootChangesAndWritesNothing) {
  SetHipsSwitches(engine, 1, 1);
  engine.Settings().appRules.push_back(Rule(u"C:\\a.exe"));
  engine.ApplyHipsSettings();
  EXPECT_TRUE(engine.Logged(3, u"[PTXCore] Postpone HIPS init because there are only 29999 ms since startup"));
  EXPECT_EQ(engine.Settings().enabled, 0);
  // -1 shows that the registry value was not written while the init was postponed.
  EXPECT_EQ(DisableBop(), -1);

  // At 30,000 ms the same call with the same settings goes ahead.
  clock().Advance(std::chrono::milliseconds(1));
  engine.ApplyHipsSettings();
  EXPECT_EQ(engine.Settings().enabled, 1);
  EXPECT_EQ(DisableBop(), 1);
}

// The HIPS and product folders with their registry values, the backup content and the
// content installed before.
class HipsContentTest : public EngineTest {
 protected:
  static constexpr const char* kBackup = "C/Program Files/Halvex/PTX/HipsBkup/";
  static constexpr const char* kHips = "C/Program Files/Halvex/HIP/";
  static constexpr const char* kHips32 = "C/Program Files (x86)/Halvex/HIP/";
  // The backup's files and where they go (host paths below the root).
  static constexpr std::pair<const char*, const char*> kFiles[] = {
      {"content.bin", "C/Program Files/Halvex/HIP/content.bin"},
      {"hiphandlers.dat", "C/Program Files/Halvex/HIP/hiphandlers.dat"},
      {"hiphandlers.dll", "C/Program Files/Halvex/HIP/hiphandlers.dll"},
      {"hipscont.inf", "C/Program Files/Halvex/HIP/hipscont.inf"},
      {"hiphandlers32.dat", "C/Program Files (x86)/Halvex/HIP/hiphandlers.dat"},
      {"hiphandlers32.dll", "C/Program Files (x86)/Halvex/HIP/hiphandlers.dll"},
  };

  // Each backup file holds "new " plus its own name, so a target shows which source reached it,
  // and each target starts as "old". The switches are turned on so that a reapply can turn HIPS
  // on.
  void SetUp() override {
    WriteInstallFolders();
    for (const auto& [source, target] : kFiles) {
      Write(std::string(kBackup) + source, std::string("new ") + source);
      Write(target, "old");
    }
    SetHipsSwitches(engine, 1, 1);
  }

  // The HIPS install folders and the product's, in the registry.
  void WriteInstallFolders() {
    // Both HIP values go to the 32-bit registry view, while Install Dir goes to the default view.
    WriteHipValue(u"INSTALLPATH", u"C:\\Program Files\\Halvex\\HIP");
    WriteHipValue(u"INSTALLPATH32", u"C:\\Program Files (x86)\\Halvex\\HIP");
    ptxtest::UniqueKey ptx;
    // An ASSERT inside this helper ends only the helper, not the test that calls it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_WRITE, nullptr,
                              ptx.put(), nullptr),
              ERROR_SUCCESS);
    const std::u16string dir = u"C:\\Program Files\\Halvex\\PTX";
    // The byte size includes the terminating null: the folder's 27 characters give 56 bytes.
    ASSERT_EQ(RegSetValueExW(ptx.get(), u"Install Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                             static_cast<DWORD>((dir.size() + 1) * 2)),
              ERROR_SUCCESS);
  }

  // Creates any missing parent folders and writes in binary mode, so the text is stored byte for
  // byte.
  void Write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories(HostPath(relative).parent_path());
    std::ofstream(HostPath(relative), std::ios::binary) << text;
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(HostPath(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened reads as "(missing)", which matches neither "old" nor any
    // "new " content.
    return in ? text.str() : "(missing)";
  }
  static void WriteHipValue(LPCWSTR name, const std::u16string& text) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\HIP", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  static void SetFlag(DWORD value) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\HIP", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), u"UpdateHipsContent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
  }
  // Checks only that the value exists, not its data, so a flag of 0 still counts as present.
  static bool FlagPresent() {
    ptxtest::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\HIP", 0, KEY_READ | KEY_WOW64_32KEY, key.put()) !=
        ERROR_SUCCESS)
      return false;
    return RegQueryValueExW(key.get(), u"UpdateHipsContent", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // The HIPS settings file with one program and the override given.
  void WriteHipsSettings(int overwrite) {
    // One active rule for C:\a.exe, with overwrite_onoff as given; -1 leaves the on/off decision
    // to the switches.
    const std::u16string xml = u"<hips><settings overwrite_onoff=\"" + plat::FormatW(u"%d", overwrite) +
                               u"\"/><apps><app policyitemid=\"p\" active=\"1\" admin=\"0\" readonly=\"0\" "
                               u"markformerge=\"0\" markfordelete=\"0\" path=\"C:\\a.exe\" desc=\"d\" sdn=\"s\" "
                               u"hash=\"00\"/></apps></hips>";
    // Creates the data folder, which may not exist yet, then saves the file enciphered at the path
    // the engine's settings reader opens.
    std::filesystem::create_directories(HostPath("C/Program Files/Halvex/PTX/data"));
    CHvXMLBase* document = nullptr;
    ASSERT_TRUE(CHvXMLBase::Create(&document));
    EXPECT_EQ(document->Load(xml.c_str(), false), 0u);
    EXPECT_EQ(document->SaveEncipheredFile(u"C:\\Program Files\\Halvex\\PTX\\data\\Hips.dat"), 0u);
    document->Release();
  }
};

TEST_F(HipsContentTest, WithoutTheFlagNothingIsCopied) {
  // The first call runs with no flag value at all and the second with the flag set to 0; both
  // succeed and leave every target as it was.
  EXPECT_EQ(engine.UpdateHipsContent(), S_OK);
  SetFlag(0);
  EXPECT_EQ(engine.UpdateHipsContent(), S_OK);
  EXPECT_EQ(Read(kFiles[0].second), "old");
  EXPECT_TRUE(engine.Logged(1, u"[PTXCore] UpdateHipsContent flag was not set, stop update"));
  // The absence of a DeinitHips line shows HIPS was not torn down while the flag was unset.
  EXPECT_FALSE(engine.Logged(3, u"[HIPS] DeinitHips returned 0"));
}

TEST_F(HipsContentTest, AllSixFilesAreInstalledAndTheSettingsReadAndApplied) {
  // With the switches on, override -1 and the file's one rule, the reapply after the copy turns
  // HIPS on.
  WriteHipsSettings(-1);
  SetFlag(1);
  EXPECT_EQ(engine.UpdateHipsContent(), S_OK);
  for (const auto& [source, target] : kFiles) EXPECT_EQ(Read(target), std::string("new ") + source) << target;
  // A finished update removes its flag, so it does not run again.
  EXPECT_FALSE(FlagPresent());
  EXPECT_TRUE(engine.Logged(3, u"[PTXCore] file copied from C:\\Program Files\\Halvex\\PTX\\HipsBkup\\hiphandlers32.dll "
                               u"to C:\\Program Files (x86)\\Halvex\\HIP\\hiphandlers.dll"));
  EXPECT_TRUE(engine.Logged(3, u"[HIPS] finish updating hips content"));
  ASSERT_EQ(engine.Settings().appRules.size(), 1u);
  EXPECT_EQ(engine.Settings().enabled, 1);
  EXPECT_EQ(DisableBop(), 1);
  // The installed content.bin must have no sibling left with a .new or .old suffix.
  EXPECT_FALSE(std::filesystem::exists(HostPath(std::string(kHips) + "content.bin.new")));
  EXPECT_FALSE(std::filesystem::exists(HostPath(std::string(kHips) + "content.bin.old")));
}

TEST_F(HipsContentTest, AFailedCopyKeepsEveryOldFileAndAppliesHipsAgain) {
  // With one of the six backup files missing, each of the six targets, whether listed before or
  // after it in kFiles, must still read "old".
  std::filesystem::remove(HostPath(std::string(kBackup) + "hipscont.inf"));
  SetFlag(1);
  // The log's error=2 is ERROR_FILE_NOT_FOUND, returned here as an HRESULT.
  EXPECT_EQ(engine.UpdateHipsContent(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  for (const auto& [source, target] : kFiles) EXPECT_EQ(Read(target), "old") << target;
  EXPECT_TRUE(engine.Logged(4, u"[PTXCore] failed to copy from C:\\Program Files\\Halvex\\PTX\\HipsBkup\\hipscont.inf "
                               u"to C:\\Program Files\\Halvex\\HIP\\hipscont.inf , error=2"));
  EXPECT_FALSE(engine.Logged(3, u"[HIPS] finish updating hips content"));
  EXPECT_TRUE(engine.Logged(3, u"Setting disableBOP4HIPS to 0"));  // no rules read: applied, and off
  EXPECT_TRUE(FlagPresent()) << "the update is tried again";
  for (const char* folder : {kHips, kHips32}) {
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(folder))) {
      EXPECT_NE(entry.path().extension(), ".new") << entry.path();  // no staged copy left behind
      EXPECT_NE(entry.path().extension(), ".old") << entry.path();
    }
  }
}

// The update is tried again while its flag stays, and HIPS runs on with the old content.
TEST_F(HipsContentTest, AMissingInstallPathEndsTheUpdateWithItsErrorKeepingTheFlagAndHips) {
  // Each case deletes one of the three values that WriteInstallFolders writes, using the key and
  // registry view it was written in.
  const struct {
    const char16_t* key;
    REGSAM view;
    const char16_t* value;
    std::u16string line;
  } cases[] = {
      {u"Software\\Halvex\\HIP", KEY_WOW64_32KEY, u"INSTALLPATH", u"[PTXCore] cannot get hips installpath, error=2"},
      {u"Software\\Halvex\\HIP", KEY_WOW64_32KEY, u"INSTALLPATH32",
       u"[PTXCore] cannot get 32 bit hips installpath, error=2"},
      {u"SOFTWARE\\Halvex\\PTX", 0, u"Install Dir", u"[PTXCore] cannot get ptx installpath, error=2"},
  };
  // No settings file exists in this test, so this rule, which a failed read keeps, is what lets
  // the reapply turn HIPS on.
  engine.Settings().appRules.push_back(Rule(u"C:\\a.exe"));
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.value));
    // Rewrites all three values, restoring the one the previous case deleted.
    WriteInstallFolders();
    {
      ptxtest::UniqueKey key;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.key, 0, KEY_WRITE | c.view, key.put()), ERROR_SUCCESS);
      ASSERT_EQ(RegDeleteValueW(key.get(), c.value), ERROR_SUCCESS);
    }
    // Without this key DisableBop gives -1, so a 1 afterwards can only come from this case's
    // reapply.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBehaviourBlockingKey);
    SetFlag(1);
    EXPECT_EQ(engine.UpdateHipsContent(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(engine.Logged(4, c.line));
    EXPECT_EQ(Read(kFiles[0].second), "old");
    EXPECT_TRUE(FlagPresent());
    EXPECT_EQ(DisableBop(), 1) << "HIPS applied again";
  }
}

TEST_F(HipsContentTest, AMissingSettingsFileIsReportedAndKeepsTheRules) {
  engine.Settings().appRules.push_back(Rule(u"C:\\kept.exe"));
  // With no Hips.dat yet, the read fails with ERROR_FILE_NOT_FOUND and leaves the rule list as it
  // was.
  EXPECT_EQ(engine.ReadHipsSettings(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(engine.Logged(
      4, u"[PTXCore] Hips setting file (C:\\Program Files\\Halvex\\PTX\\data\\Hips.dat) is not present."));
  EXPECT_EQ(engine.Settings().appRules.size(), 1u);
  WriteHipsSettings(1);
  EXPECT_EQ(engine.ReadHipsSettings(), S_OK);
  EXPECT_EQ(engine.Settings().overwriteOnOff, 1);
  // A successful read replaces the list: kept.exe is gone and only the file's C:\a.exe remains.
  ASSERT_EQ(engine.Settings().appRules.size(), 1u);
  EXPECT_EQ(engine.Settings().appRules[0].path, u"C:\\a.exe");
}

}  // namespace
}  // namespace engine_test
