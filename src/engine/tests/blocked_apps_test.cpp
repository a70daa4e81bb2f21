/*
 * Tests how CheckBlockedApplication treats a network event that matches an application rule
 * created for a path and hash: whether the event is handled, whether the rule's stored process id
 * is replaced, saved and announced, and which log it feeds. The fixture starts the network events
 * thread, installs one rule for hash 5 with stored process 100 and logging of blocked programs on,
 * and builds an inbound event that matches it. Each test changes the settings or the event, then
 * calls the check. The destructor stops the thread the constructor started.
 */
#include "engine/tests/engine_fixture.h"

#include <ptxtest/patience.h>

#include <gtest/gtest.h>

namespace engine_test {
namespace {

class BlockedApps : public EngineTest {
 protected:
  BlockedApps() {
    engine.NetworkEvents().Start(nullptr);
    engine.Edit([](CPTXSettings& settings) {
      settings.enableFirewall = 1;
      settings.enableLogging = 1;
      settings.logBlockedApp = 1;
      auto rule = CPTXAppRule::CreateForPathAndHash(u"C:\\blocked.exe", 0, 0, Hash(5));
      rule->blockedProcessId = 100;
      settings.appRules.push_back(std::move(rule));
      // Cleared so each test starts with no pending change;
      // AChangeWaitingForItsPushSurvivesTheSave then sees only the bits set after this point.
      settings.dirtyMask = 0;
    });
    // Built from the same hash as the rule, which makes the event match it; the first test swaps
    // in Hash(6) so that it misses.
    event.ruleUid = AsGuid(Hash(5));
    event.processId = 100;
    event.direction = FW_DIRECTION_INBOUND;
    event.source = V4(10, 0, 0, 1);
    event.destination = V4(10, 0, 0, 2);
    event.imagePath = u"C:\\blocked.exe";
    event.destinationPort = 0x5000;  // 80 in network order
  }
  ~BlockedApps() override { engine.NetworkEvents().Stop(); }

  // The fixture's rule is the last one in the list, so this reads its stored id through the
  // engine's settings read.
  DWORD StoredProcessId() {
    return engine.Read([](CPTXSettings& s) { return s.appRules.back()->blockedProcessId; });
  }

  FakeEvent event;
};

TEST_F(BlockedApps, AProgramWithoutABlockingRuleIsNotHandled) {
  event.ruleUid = AsGuid(Hash(6));
  EXPECT_FALSE(engine.CheckBlockedApplication(&event, u"rule"));
  EXPECT_TRUE(engine.NetworkEvents().ApplicationLogger().Entries().empty());
}

// A stored id of 0xFFFFFFFF is not taken as a different process: nothing is saved or announced,
// one entry is queued with processChanged false, and the log shows the id as -1.
TEST_F(BlockedApps, AStoredProcessIdOfMinusOneIsKeptAndNothingFires) {
  engine.Edit([](CPTXSettings& settings) { settings.appRules.back()->blockedProcessId = 0xFFFFFFFF; });
  event.direction = FW_DIRECTION_OUTBOUND;
  EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"rule"));
  EXPECT_EQ(StoredProcessId(), 0xFFFFFFFFu);
  EXPECT_TRUE(engine.Changes().empty());
  ASSERT_EQ(engine.NetworkEvents().ApplicationLogger().Entries().size(), 1u);
  EXPECT_FALSE(engine.NetworkEvents().ApplicationLogger().Entries()[0].processChanged);
  EXPECT_TRUE(engine.Logged(3, u"Application (C:\\blocked.exe) is blocked, BlockedProcessId = -1, current process "
                               u"id = 100"));
}

TEST_F(BlockedApps, ACopyRunFromAnotherPlaceIsQueuedAsItsEventGivesIt) {
  // The blocked program's bytes (the rule's hash) run from another folder: both roads
  // into the outbound log take the event's process, traffic, path and hash, not the rule's.
  event.imagePath = u"C:\\Users\\Public\\blocked-copy.exe";
  event.hasMd5 = true;
  event.md5 = Hash(5);
  event.protocol = 17;
  event.source = V4(203, 0, 113, 7);
  event.sourcePort = 0x3500;  // 53 in network order
  event.destination = V4(198, 51, 100, 9);
  event.destinationPort = 0xBB01;  // 443 in network order
  const struct {
    const char* what;
    DWORD logBlockedApp;
    DWORD direction;
    ULONGLONG processId;
    bool processChanged;
  } roads[] = {
      {"logged, outbound, the rule's process", 1, FW_DIRECTION_OUTBOUND, 100, false},
      {"not logged, inbound, a new process", 0, FW_DIRECTION_INBOUND, 200, true},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.what);
    engine.Edit([&](CPTXSettings& settings) { settings.logBlockedApp = r.logBlockedApp; });
    event.direction = r.direction;
    event.processId = r.processId;
    const std::size_t before = engine.NetworkEvents().ApplicationLogger().Entries().size();
    EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"rule"));
    const auto queued = engine.NetworkEvents().ApplicationLogger().Entries();
    ASSERT_EQ(queued.size(), before + 1);
    const BlockedAppEntry& entry = queued.back();
    EXPECT_EQ(plat::Utf16ToUtf8(entry.path), "C:\\Users\\Public\\blocked-copy.exe");
    EXPECT_EQ(entry.processId, r.processId);
    EXPECT_EQ(entry.protocol, 17);
    EXPECT_EQ(entry.direction, r.direction);
    const bool inbound = r.direction == FW_DIRECTION_INBOUND;
    // Inbound takes the source port and outbound the destination port, so the outbound road
    // expects 0xBB01 (443).
    EXPECT_EQ(entry.port, inbound ? 0x3500 : 0xBB01) << "the remote port";
    const FireAddress remote = inbound ? event.source : event.destination;
    EXPECT_TRUE(FireAddressEquals(&entry.address, &remote)) << "the remote address";
    EXPECT_EQ(entry.hash, Hash(5));
    EXPECT_EQ(entry.processChanged != FALSE, r.processChanged);
  }
}

// The stored id becomes 0xFFFFFFFF, not the event's 200. settingsLockHeld false shows the change
// was announced only after the settings lock was released.
TEST_F(BlockedApps, ANewProcessSavesAnnouncesAfterTheLockAndIsQueued) {
  event.processId = 200;
  EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"rule"));
  EXPECT_EQ(StoredProcessId(), 0xFFFFFFFFu);
  const auto changes = engine.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].mask, PTX_SETTINGS_DIRTY_APPLICATION);
  EXPECT_FALSE(changes[0].settingsLockHeld);
  const auto queued = engine.NetworkEvents().ApplicationLogger().Entries();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(queued[0].processChanged);
  EXPECT_EQ(queued[0].processId, 200u);
  EXPECT_TRUE(engine.NetworkEvents().PacketLogger().Records().empty());
  // The save went to the file: a reload finds the new process id.
  engine.ReloadSettings(FALSE);
  EXPECT_EQ(StoredProcessId(), 0xFFFFFFFFu);
}

TEST_F(BlockedApps, AChangeWaitingForItsPushSurvivesTheSave) {
  engine.Edit([](CPTXSettings& settings) { settings.dirtyMask = PTX_SETTINGS_DIRTY_IP; });
  event.processId = 200;
  EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"rule"));
  // The application bit is added by OR, so the IP bit still waiting for its push is kept.
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.dirtyMask; }),
            PTX_SETTINGS_DIRTY_IP | PTX_SETTINGS_DIRTY_APPLICATION);
}

// The event keeps the rule's process 100, so this is not a new process: with logUnknownPorts set
// it gives one packet record, reason 3 with the rule name appended to the reason text, and no
// application entry.
TEST_F(BlockedApps, InboundTrafficOfTheSameProcessIsLoggedAsTraffic) {
  engine.Edit([](CPTXSettings& settings) { settings.logUnknownPorts = 1; });
  EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"My rule"));
  const auto traffic = engine.NetworkEvents().PacketLogger().Records();
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_EQ(traffic[0].reason, 3u);
  EXPECT_TRUE(traffic[0].inbound);
  EXPECT_EQ(traffic[0].reasonText, u"PTXP_RULE_MADE_DECISION_BY_APPLICATION_RULE:My rule");
  EXPECT_EQ(traffic[0].processPath, u"C:\\blocked.exe");
  EXPECT_TRUE(engine.NetworkEvents().ApplicationLogger().Entries().empty());
  // Without addresses nothing is logged, but the event is still handled.
  event.source = FireAddress{};
  EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"My rule"));
  EXPECT_EQ(engine.NetworkEvents().PacketLogger().Records().size(), 1u);
}

// With logging off, the rule's own process 100 is not handled. Process 300 differs from the stored
// id, so it is handled and queues exactly one entry.
TEST_F(BlockedApps, WithoutLoggingOnlyANewProcessIsHandled) {
  engine.Edit([](CPTXSettings& settings) { settings.logBlockedApp = 0; });
  EXPECT_FALSE(engine.CheckBlockedApplication(&event, u"rule"));
  event.processId = 300;
  EXPECT_TRUE(engine.CheckBlockedApplication(&event, u"rule"));
  EXPECT_EQ(engine.NetworkEvents().ApplicationLogger().Entries().size(), 1u);
}

}  // namespace
}  // namespace engine_test
