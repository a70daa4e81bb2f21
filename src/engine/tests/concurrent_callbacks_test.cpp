/*
 * Runs three threads against one engine at once: one feeds blocked-application events from the
 * core, one replaces the network adapters and reads the gateway and local addresses, and one edits
 * the settings and feeds traffic events. After all three are joined, the network-events thread is
 * stopped and the test checks that the application logger kept entries.
 */
#include "engine/tests/engine_fixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace engine_test {
namespace {

// The core calls back on several threads while the engine's own threads change the
// settings and the network information: every path keeps the one lock order (network
// information, settings, queue), which the thread sanitizer run checks.
TEST_F(EngineTest, ConcurrentCallbacksKeepTheLockOrder) {
  // The network-events thread waits on the engine's stop event, so that event must stay unset
  // until every worker has joined.
  engine.NetworkEvents().Start(engine.ThreadsStopEvent());
  engine.Edit([](CPTXSettings& settings) {
    settings.enableFirewall = 1;
    settings.enableLogging = 1;
    settings.logBlockedApp = 1;
    settings.logUnknownPorts = 1;
    // The rule carries Hash(5), whose bytes run 5, 6, …, 20; the events below use the same bytes
    // as their rule id.
    settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\blocked.exe", 0, 0, Hash(5)));
  });
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      FakeEvent event;
      // AsGuid copies Hash(5)'s 16 bytes unchanged, so each event names the blocked rule added
      // above.
      event.ruleUid = AsGuid(Hash(5));
      event.processId = static_cast<ULONGLONG>(i);
      // Even rounds are inbound and odd rounds outbound, so both directions race with the other
      // threads.
      event.direction = i % 2 == 0 ? FW_DIRECTION_INBOUND : FW_DIRECTION_OUTBOUND;
      event.source = V4(10, 0, 0, 1);
      event.destination = V4(10, 0, 0, 2);
      engine.CheckBlockedApplication(&event, u"rule");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      CPtxNetworkAdapter adapter;
      adapter.isPrivate = TRUE;
      adapter.gatewayMacLength = 6;
      adapter.addresses.push_back({4, Record4(192, 168, 1, static_cast<BYTE>(i))});
      adapter.masks.push_back(0xFFFFFF00);
      engine.NetworkInfo().SetNewAdapters({adapter});
      engine.NetworkInfo().CommitAdapters();
      engine.GetGatewayMacAddresses();
      engine.GetLocalAddresses();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
      // The ignored ports flip between "1-100" and "200" each round while traffic events read
      // them.
      engine.Edit([&](CPTXSettings& settings) { settings.userIgnoredPorts = i % 2 == 0 ? u"1-100" : u"200"; });
      FireCoreTrafficEvent record;
      record.protocol = 6;
      // Ports 0 to 99 fall both inside and outside the "1-100" range set on alternate rounds.
      record.destinationPort = static_cast<USHORT>(i);
      record.source = V4(10, 0, 0, 1);
      record.destination = V4(10, 0, 0, 2);
      engine.OnTrafficEvent(&record);
    }
  });
  for (auto& thread : threads) thread.join();
  SetEvent(engine.ThreadsStopEvent());
  engine.NetworkEvents().Stop();
  // Blocked-application logging was switched on at the start, so the blocked events must have left
  // entries.
  EXPECT_FALSE(engine.NetworkEvents().ApplicationLogger().Entries().empty());
}

}  // namespace
}  // namespace engine_test
