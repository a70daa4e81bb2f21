// The engine's bulk rewrites of its settings: the pre-scan's rules, customised files merged
// into a target, the OEM configuration, and the reset to defaults.
#include "engine/tests/engine_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace engine_test {
namespace {

// Paths below the host root: the runtime, post-scan and reputation cache files live under
// ProgramData, and the default and OEM files under Program Files.
constexpr char kRuntimeFile[] = "C/ProgramData/Halvex/PTX/ptx.dat";
constexpr char kPostScanFile[] = "C/ProgramData/Halvex/PTX/postscan.dat";
constexpr char kDefaultFile[] = "C/Program Files/Halvex/PTX/ptx.dat";
constexpr char kOemFile[] = "C/Program Files/Halvex/PTX/ptx_oem.dat";
constexpr char kReputationCacheFile[] = "C/ProgramData/Halvex/PTX/ptxaddr.dat";

// The hash is seeded from the path length, so paths of equal length get the same hash; `One.exe`
// and `ONE.EXE` match this way.
std::unique_ptr<CPTXAppRule> App(const std::u16string& path, DWORD permission) {
  return CPTXAppRule::CreateForPathAndHash(path, permission, 0, Hash(static_cast<BYTE>(path.size())));
}

std::unique_ptr<CSystemServicePort> Port(const std::u16string& resid, const std::u16string& name, bool modified) {
  auto port = std::make_unique<CSystemServicePort>();
  port->resourceId = resid;
  port->name = name;
  port->modified = modified;
  return port;
}

// `ParseTextFields` turns the address texts into the rule's addresses, so ranges given as text can
// be compared by the merge.
std::unique_ptr<CPTXIPRule> Range(const std::u16string& from, const std::u16string& to, const std::u16string& desc) {
  auto rule = std::make_unique<CPTXIPRule>();
  rule->fromText = from;
  rule->toText = to;
  rule->description = desc;
  rule->ParseTextFields();
  return rule;
}

// Writes the settings file of the type with only the rules `fill` puts in.
void WriteSettings(DWORD type, const std::function<void(CPTXSettings&)>& fill) {
  // The lists are cleared so that the file holds only the rules `fill` adds; `Save` writes the
  // file that belongs to `type`.
  CPTXSettings settings(FALSE, type, TRUE);
  settings.appRules.clear();
  settings.ipRules.clear();
  settings.sysPorts.clear();
  fill(settings);
  ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
}

std::vector<std::u16string> AppPaths(CPTXSettings& settings) {
  std::vector<std::u16string> paths;
  for (const auto& rule : settings.appRules) paths.push_back(rule->path);
  return paths;
}

class SettingsMerge : public EngineTest {
 protected:
  // Creates the file, with its own relative path as content, so the program counts as present on
  // disk.
  void Touch(const std::string& relative) {
    std::filesystem::create_directories(HostPath(relative).parent_path());
    std::ofstream(HostPath(relative)) << relative;
  }
  std::vector<std::u16string> RuntimePaths() { return engine.Read(AppPaths); }
  // The first line logged that begins with `start`.
  std::u16string Line(std::u16string_view start) {
    for (const auto& line : engine.Lines()) {
      if (line.text.starts_with(start)) return line.text;
    }
    return {};
  }
};

TEST_F(SettingsMerge, PostScanRulesComeFirstAndReplaceTheSameProgram) {
  Touch("C/Apps/One.exe");
  Touch("C/Apps/Two.exe");
  Touch("C/Apps/Three.exe");
  engine.Edit([](CPTXSettings& settings) {
    settings.appRules.clear();
    settings.appRules.push_back(App(u"C:\\Apps\\One.exe", 1));
    settings.appRules.push_back(App(u"C:\\Apps\\Two.exe", 1));
    settings.appRules.push_back(App(u"C:\\Gone\\Missing.exe", 1));
  });
  WriteSettings(PTX_SETTINGS_POSTSCAN, [](CPTXSettings& settings) {
    settings.appRules.push_back(App(u"c:\\apps\\ONE.EXE", 2));
    settings.appRules.push_back(App(u"C:\\Apps\\Three.exe", 2));
    settings.appRules.push_back(App(u"C:\\Gone\\Other.exe", 2));
  });

  // The post-scan rules come first in their own order. Its `ONE.EXE` replaces the runtime's
  // `One.exe` regardless of case, and the runtime rules it did not replace follow. `Missing.exe`
  // survives: two programs absent from disk are not treated as the same program.
  engine.MergePostScanSettings();
  // A program that is not there is not taken for every other one that is not there.
  const std::vector<std::u16string> expected = {u"c:\\apps\\ONE.EXE", u"C:\\Apps\\Three.exe", u"C:\\Gone\\Other.exe",
                                                u"C:\\Apps\\Two.exe", u"C:\\Gone\\Missing.exe"};
  EXPECT_EQ(RuntimePaths(), expected);
  // The post-scan file is deleted once it has been merged.
  EXPECT_FALSE(std::filesystem::exists(HostPath(kPostScanFile)));
  // The saved runtime file has the same order as memory, and one change with only the application
  // bit is recorded.
  CPTXSettings saved(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
  EXPECT_EQ(AppPaths(saved), expected);
  ASSERT_EQ(engine.Changes().size(), 1u);
  EXPECT_EQ(engine.Changes()[0].mask, static_cast<ULONG>(PTX_SETTINGS_DIRTY_APPLICATION));
}

TEST_F(SettingsMerge, WithoutAPostScanFileNothingChanges) {
  engine.Edit([](CPTXSettings& settings) {
    settings.appRules.clear();
    settings.appRules.push_back(App(u"C:\\Apps\\One.exe", 1));
  });
  engine.MergePostScanSettings();
  EXPECT_EQ(RuntimePaths(), std::vector<std::u16string>{u"C:\\Apps\\One.exe"});
  // Without a post-scan file the rules stay the same and no change is recorded.
  EXPECT_TRUE(engine.Changes().empty());
}

TEST_F(SettingsMerge, CustomisedRulesAreMergedIntoTheRuntimeSettings) {
  Touch("C/Program Files/Halvex/a.exe");
  Touch("C/Apps/Known.exe");
  engine.Edit([](CPTXSettings& settings) {
    settings.appRules.clear();
    settings.appRules.push_back(App(u"C:\\Apps\\Known.exe", 1));
    settings.sysPorts.clear();
    // `name=1;` is marked as changed by the user and `NAME=2;` is not; their ids differ from the
    // customised ones only in case.
    settings.sysPorts.push_back(Port(u"name=1;", u"user's", true));
    settings.sysPorts.push_back(Port(u"NAME=2;", u"old", false));
    settings.ipRules.clear();
    settings.ipRules.push_back(Range(u"10.0.0.0", u"10.0.0.255", u"first"));
    settings.ipRules.push_back(Range(u"10.0.1.0", u"10.0.1.255", u"other"));
    // Two runtime rules cover the same range as the customised one.
    settings.ipRules.push_back(Range(u"10.0.0.0", u"10.0.0.255", u"second"));
    settings.dirtyMask = 0;
  });
  WriteSettings(PTX_SETTINGS_CUSTOM, [](CPTXSettings& settings) {
    settings.appRules.push_back(App(u"%PROGRAMFILES%\\Halvex\\a.exe", 2));
    settings.appRules.push_back(App(u"C:\\missing.exe", 2));
    settings.appRules.push_back(App(u"c:\\apps\\known.exe", 2));
    settings.sysPorts.push_back(Port(u"name=1;", u"customised", false));
    settings.sysPorts.push_back(Port(u"name=2;", u"customised", false));
    settings.sysPorts.push_back(Port(u"name=3;", u"new", false));
    settings.ipRules.push_back(Range(u"10.0.0.0", u"10.0.0.255", u"customised"));
  });

  EXPECT_EQ(engine.MergeCustomizedSettings(PTX_SETTINGS_CUSTOM, PTX_SETTINGS_RUNTIME),
            PTX_SETTINGS_DIRTY_APPLICATION | PTX_SETTINGS_DIRTY_IP | PTX_SETTINGS_DIRTY_SERVICEPORTS);
  engine.Read([](CPTXSettings& settings) {
    EXPECT_EQ(AppPaths(settings),
              (std::vector<std::u16string>{u"C:\\Apps\\Known.exe", u"C:\\Program Files\\Halvex\\a.exe"}));
    std::vector<std::u16string> ports;
    for (const auto& port : settings.sysPorts) ports.push_back(port->resourceId + u" " + port->name);
    EXPECT_EQ(ports, (std::vector<std::u16string>{u"name=1; user's", u"name=2; customised", u"name=3; new"}));
    std::vector<std::u16string> ranges;
    for (const auto& rule : settings.ipRules) ranges.push_back(rule->fromText + u" " + rule->description);
    EXPECT_EQ(ranges, (std::vector<std::u16string>{u"10.0.1.0 other", u"10.0.0.0 customised"}));
    EXPECT_EQ(settings.dirtyMask, PTX_SETTINGS_DIRTY_APPLICATION | PTX_SETTINGS_DIRTY_IP | PTX_SETTINGS_DIRTY_SERVICEPORTS);
    return 0;
  });

  // A port rule the user changed stays as it is, and the ports still count as merged.
  WriteSettings(PTX_SETTINGS_CUSTOM, [](CPTXSettings& settings) {
    settings.sysPorts.push_back(Port(u"name=1;", u"again", false));
  });
  // Only the user-changed port is in the file; the result still carries the service-ports bit,
  // although that rule's name stays.
  EXPECT_EQ(engine.MergeCustomizedSettings(PTX_SETTINGS_CUSTOM, PTX_SETTINGS_RUNTIME), PTX_SETTINGS_DIRTY_SERVICEPORTS);
  EXPECT_EQ(engine.Read([](CPTXSettings& settings) { return settings.sysPorts[0]->name; }), u"user's");

  std::filesystem::remove(HostPath("C/Program Files/Halvex/PTX/ptx_cust.dat"));
  // With the customised file gone, the merge returns 0 and logs that the file is missing.
  EXPECT_EQ(engine.MergeCustomizedSettings(PTX_SETTINGS_CUSTOM, PTX_SETTINGS_RUNTIME), 0u);
  EXPECT_TRUE(engine.Logged(
      3, u"[PTXCore] Customized settings data file (C:\\Program Files\\Halvex\\PTX\\ptx_cust.dat) is not present"));
}

TEST_F(SettingsMerge, OemFileBecomesTheDefaultOnlyWhenItCanBeCopied) {
  Touch("C/Apps/Core.exe");
  WriteSettings(PTX_SETTINGS_DEFAULT, [](CPTXSettings& settings) { settings.appRules.push_back(App(u"C:\\default.exe", 2)); });
  // There is no OEM file yet, so replacing the default fails. The default file and its rule stay,
  // and the failure is logged with the system's message.
  engine.MergeOemSettings();
  EXPECT_TRUE(std::filesystem::exists(HostPath(kDefaultFile)));
  CPTXSettings kept(FALSE, PTX_SETTINGS_DEFAULT, TRUE);
  EXPECT_EQ(AppPaths(kept), std::vector<std::u16string>{u"C:\\default.exe"});
  EXPECT_EQ(Line(u"Failed to replace"), u"Failed to replace C:\\Program Files\\Halvex\\PTX\\ptx.dat with C:\\Program "
                                        u"Files\\Halvex\\PTX\\ptx_oem.dat: 0x80070002 The system cannot find the file "
                                        u"specified.\r\n ");  // the system message ends its line

  // With an OEM file and a core file, the default becomes the OEM rules followed by the core
  // rules. The runtime list receives only `Core.exe`, which exists on disk, and records an
  // application change.
  WriteSettings(PTX_SETTINGS_OEM, [](CPTXSettings& settings) { settings.appRules.push_back(App(u"C:\\oem.exe", 2)); });
  WriteSettings(PTX_SETTINGS_CORE, [](CPTXSettings& settings) { settings.appRules.push_back(App(u"C:\\Apps\\Core.exe", 2)); });
  engine.Edit([](CPTXSettings& settings) { settings.appRules.clear(); });
  engine.MergeOemSettings();
  CPTXSettings replaced(FALSE, PTX_SETTINGS_DEFAULT, TRUE);
  EXPECT_EQ(AppPaths(replaced), (std::vector<std::u16string>{u"C:\\oem.exe", u"C:\\Apps\\Core.exe"}));
  EXPECT_EQ(RuntimePaths(), std::vector<std::u16string>{u"C:\\Apps\\Core.exe"});
  ASSERT_FALSE(engine.Changes().empty());
  EXPECT_EQ(engine.Changes().back().mask, static_cast<ULONG>(PTX_SETTINGS_DIRTY_APPLICATION));
  // The OEM file is still there after the default was replaced from it.
  EXPECT_TRUE(std::filesystem::exists(HostPath(kOemFile)));
}

TEST_F(SettingsMerge, ResetTakesTheDefaultsAndKeepsTheRuntimeFileWithoutThem) {
  engine.Edit([](CPTXSettings& settings) {
    settings.appRules.clear();
    settings.appRules.push_back(App(u"C:\\user.exe", 2));
    settings.autoTrustNetwork = 1;
    // Saved to the runtime file, so the reset below has a file to keep or replace.
    ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
  });
  // Without a default file the user's settings stay, and so does what the reputation
  // service learnt about their addresses.
  Touch(kReputationCacheFile);
  // No default file exists yet, so the reset keeps the runtime file, its rules and the reputation
  // cache, and still logs that it finished.
  engine.ResetDefaults();
  EXPECT_TRUE(std::filesystem::exists(HostPath(kRuntimeFile)));
  EXPECT_EQ(RuntimePaths(), std::vector<std::u16string>{u"C:\\user.exe"});
  EXPECT_TRUE(engine.Logged(3, u"[PTXCore] Reset defaults finished"));
  EXPECT_TRUE(std::filesystem::exists(HostPath(kReputationCacheFile)));

  WriteSettings(PTX_SETTINGS_DEFAULT, [](CPTXSettings& settings) {
    settings.appRules.push_back(App(u"C:\\default.exe", 2));
    settings.autoTrustNetwork = 1;
  });
  // With a default file, the runtime rules become the default's and the reputation cache file is
  // deleted.
  engine.ResetDefaults();
  EXPECT_EQ(RuntimePaths(), std::vector<std::u16string>{u"C:\\default.exe"});
  EXPECT_FALSE(std::filesystem::exists(HostPath(kReputationCacheFile)));
  engine.Read([](CPTXSettings& settings) {
    // `autoTrustNetwork` is 0 after the reset, even though both the old runtime file and the
    // default file set it to 1.
    EXPECT_EQ(settings.autoTrustNetwork, 0u);
    // Every dirty bit is set, and the wake and network-check events are signalled.
    EXPECT_EQ(settings.dirtyMask, PTX_SETTINGS_DIRTY_ALL);
    return 0;
  });
  EXPECT_TRUE(engine.Logged(3, u"Replaced C:\\ProgramData\\Halvex\\PTX\\ptx.dat with C:\\Program Files\\Halvex\\PTX\\ptx.dat"));
  EXPECT_EQ(WaitForSingleObject(engine.Wake(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(engine.NetworkCheckEvent(), 0), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace engine_test
