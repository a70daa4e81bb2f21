/*
 * Checks what the engine derives from its settings and how a settings reload behaves. The derived
 * data covers two things: the packed port ranges exempt from logging, parsed from the user's text,
 * and the map of blocked programs built from the application rules. `SettingsReload` saves a user
 * rule to the runtime file, then reloads it, damages the file or marks the settings dirty. It
 * checks the returned change mask, the rules kept in memory, and whether the engine's wake event
 * and its other request events are signalled.
 */
#include "engine/tests/engine_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace engine_test {
namespace {

using SettingsCaches = EngineTest;

// Takes the settings lock through `guard` for the whole read and unpacks each cached range. The
// high 16 bits hold the first port and the low 16 bits the last; for example, 1000-2000 is stored
// as 1000 << 16 | 2000.
std::vector<std::pair<DWORD, DWORD>> Ranges(RecordingEngine& engine) {
  CSettingsGuard guard;
  engine.LockSettings(guard, TRUE);
  std::vector<std::pair<DWORD, DWORD>> ranges;
  for (DWORD range : engine.NoLogPortRanges()) ranges.emplace_back(range >> 16, range & 0xFFFF);
  return ranges;
}

TEST_F(SettingsCaches, PortRangesNotToLogComeFromTheUsersText) {
  using Ranges_ = std::vector<std::pair<DWORD, DWORD>>;
  struct Case {
    const char16_t* text;
    DWORD enabled;
    Ranges_ expected;
    bool dropped;
  };
  // "-100" means 0 to 100 and "5000-" means 5000 to 65535. A disabled setting yields no ranges
  // even with valid text. An invalid item is dropped with a level-4 line while the valid items
  // around it are kept. Spaces around numbers and empty items are accepted with no warning.
  const Case cases[] = {
      {u"80,1000-2000,-100,5000-", 1, {{80, 80}, {1000, 2000}, {0, 100}, {5000, 65535}}, false},
      {u"80,1000-2000", 0, {}, false},
      {u"", 1, {}, false},
      {u"70000", 1, {}, true},               // above 65535: not cut to 16 bits
      {u"1-x,443", 1, {{443, 443}}, true},   // a side that is no number
      {u"65535, 21 - 22,,", 1, {{65535, 65535}, {21, 22}}, false},
  };
  for (const Case& c : cases) {
    // The log length is noted so that only lines written for this case count toward `warned`.
    const std::size_t linesBefore = engine.Lines().size();
    engine.Edit([&](CPTXSettings& settings) {
      settings.logIgnoredPorts = c.enabled;
      settings.userIgnoredPorts = c.text;
    });
    EXPECT_EQ(Ranges(engine), c.expected) << plat::Utf16ToUtf8(c.text);
    bool warned = false;
    const auto lines = engine.Lines();
    for (std::size_t i = linesBefore; i < lines.size(); ++i) warned = warned || lines[i].level == 4;
    EXPECT_EQ(warned, c.dropped) << plat::Utf16ToUtf8(c.text);
  }
  EXPECT_TRUE(engine.Logged(4, u"[PTXCore] Port range \"70000\" of userigoredports is not valid and was dropped"));
}

TEST_F(SettingsCaches, OnlyRulesOfPermissionExactlyZeroAreBlockedPrograms) {
  engine.Edit([](CPTXSettings& settings) {
    settings.appRules.clear();
    settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\blocked.exe", 0, 0, Hash(1)));
    // The low byte of 0x100 is zero, yet this rule is not in the blocked map, so the whole
    // permission value must be zero.
    settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\forced.exe", 0x100, 0, Hash(2)));
    settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\full.exe", 2, 0, Hash(3)));
  });
  // The lock is held while `BlockedApps` is read; the map is keyed by the rule's hash and points
  // to the rule.
  CSettingsGuard guard;
  engine.LockSettings(guard, TRUE);
  ASSERT_EQ(engine.BlockedApps().size(), 1u);
  EXPECT_EQ(engine.BlockedApps().begin()->first, Hash(1));
  EXPECT_EQ(engine.BlockedApps().begin()->second->path, u"C:\\blocked.exe");
}

class SettingsReload : public EngineTest {
 protected:
  static constexpr char kRuntimeFile[] = "C/ProgramData/Halvex/PTX/ptx.dat";

  // The user's rule, saved with the change mask given.
  void SaveUserRule(DWORD mask) {
    engine.Edit([&](CPTXSettings& settings) {
      settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\user.exe", 2, 0, Hash(7)));
      // The mask is cleared before the save, so the file holds only the mask passed in, which
      // `ReloadSettings` later returns.
      settings.dirtyMask = 0;
      ASSERT_EQ(settings.Save(mask, 0, FALSE), S_OK);
    });
  }
  bool HasUserRule() {
    return engine.Read([](CPTXSettings& settings) {
      for (const auto& rule : settings.appRules) {
        if (rule->path == u"C:\\user.exe") return true;
      }
      return false;
    });
  }
  // Truncates the file and writes 200 'x' bytes, so it can no longer be read as settings.
  void Damage(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << std::string(200, 'x');
  }
};

TEST_F(SettingsReload, ReturnsTheFilesChangeMaskAndWakesOnlyWhenAsked) {
  SaveUserRule(PTX_SETTINGS_DIRTY_IP);
  // Only the in-memory list is cleared, so finding the rule again proves that the reload read it
  // back from the file.
  engine.Edit([](CPTXSettings& settings) { settings.appRules.clear(); });
  EXPECT_EQ(engine.ReloadSettings(FALSE), PTX_SETTINGS_DIRTY_IP);
  EXPECT_TRUE(HasUserRule());
  // A zero timeout polls the event: with FALSE the reload leaves the wake event unsignalled.
  EXPECT_EQ(WaitForSingleObject(engine.Wake(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  engine.ReloadSettings(TRUE);
  EXPECT_EQ(WaitForSingleObject(engine.Wake(), 0), WAIT_OBJECT_0);
}

TEST_F(SettingsReload, ADamagedFileKeepsTheRulesInMemory) {
  SaveUserRule(0);
  // Both the file and its backup are beyond repair.
  Damage(HostPath(kRuntimeFile));
  // The ".TMP" file next to the runtime file is the backup mentioned above; both are damaged so
  // that neither can be loaded.
  Damage(HostPath(std::string(kRuntimeFile) + ".TMP"));
  // With nothing readable, the reload returns an empty mask, keeps the rules in memory and ends
  // with a level-4 line.
  EXPECT_EQ(engine.ReloadSettings(TRUE), 0u);
  EXPECT_TRUE(HasUserRule());
  ASSERT_FALSE(engine.Lines().empty());
  EXPECT_EQ(engine.Lines().back().level, 4u);
}

TEST_F(SettingsReload, MarkingDirtyAddsToTheMaskAndWakesTheEngine) {
  engine.Edit([](CPTXSettings& settings) { settings.dirtyMask = PTX_SETTINGS_DIRTY_IP; });
  // With FALSE the engine is woken but the mask is not touched; `DIRTY_APPLICATION` shows up in
  // the mask only after the TRUE call below ORs it in.
  engine.MarkSettingsDirty(FALSE, PTX_SETTINGS_DIRTY_APPLICATION);
  EXPECT_EQ(WaitForSingleObject(engine.Wake(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.dirtyMask; }), PTX_SETTINGS_DIRTY_IP);
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.dirtyMask; }),
            PTX_SETTINGS_DIRTY_IP | PTX_SETTINGS_DIRTY_APPLICATION);
}

TEST_F(SettingsReload, RequestsSignalTheirEvents) {
  engine.RequestResetDefaults(u"");
  EXPECT_EQ(WaitForSingleObject(engine.ResetDefaultsEvent(), 0), WAIT_OBJECT_0);
  // An empty browser path is stored as given; the next call shows that a non-empty path replaces
  // it.
  EXPECT_EQ(engine.Read([&](CPTXSettings&) { return engine.DefaultBrowserPath(); }), u"");
  engine.RequestResetDefaults(u"C:\\browser.exe");
  EXPECT_EQ(engine.Read([&](CPTXSettings&) { return engine.DefaultBrowserPath(); }), u"C:\\browser.exe");
  engine.RequestNetworkCheck();
  EXPECT_EQ(WaitForSingleObject(engine.NetworkCheckEvent(), 0), WAIT_OBJECT_0);
  engine.RequestPostScanMerge();
  EXPECT_EQ(WaitForSingleObject(engine.PostScanEvent(), 0), WAIT_OBJECT_0);
  // None of the requests signals the threads' stop event.
  EXPECT_EQ(WaitForSingleObject(engine.ThreadsStopEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace engine_test
