/*
 * Tests the engine's filter for traffic log records. ShouldLogTrafficEvent is checked against each
 * logging setting, and OnTrafficEvent is checked to queue only accepted records on the network
 * events' packet logger. The port-name cache is reset before and after each test, and the built
 * port-name library is installed into the install folder, so port names are loaded anew. The
 * fixture turns every logging switch on and sets ports 135-139 as not to be logged.
 */
#include "engine/tests/engine_fixture.h"

#include "firecore/fire_names.h"
#include "shared/net/port_name_resources.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>

#include <gtest/gtest.h>

namespace engine_test {
namespace {

// This swaps the two bytes, so port 80 (0x0050) becomes 0x5000. Records hold the destination port
// in that order.
USHORT NetworkOrder(USHORT port) { return static_cast<USHORT>((port >> 8) | (port << 8)); }

// The port names of a fresh install folder, loaded anew by each test.
class TrafficLogging : public EngineTest {
 protected:
  TrafficLogging() {
    CPortNameResources::ResetForTesting();
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PORTNAME_LIBRARY), u"C:\\Program Files\\Halvex\\PTX",
                            u"PortName.dll");
    engine.Edit([](CPTXSettings& s) {
      AllLoggingOn(s);
      s.userIgnoredPorts = u"135-139";
    });
  }
  ~TrafficLogging() override { CPortNameResources::ResetForTesting(); }

  static void AllLoggingOn(CPTXSettings& s) {
    s.enableFirewall = 1;
    s.enableLogging = 1;
    s.logBannedIp = 1;
    s.logSystemPorts = 1;
    s.logIds = 1;
    s.logIcmp = 1;
    s.logUnknownPorts = 1;
    s.logIgnoredPorts = 1;
  }
  static FireCoreTrafficEvent Record(DWORD reason, BYTE protocol, USHORT port) {
    FireCoreTrafficEvent record;
    record.reason = reason;
    record.protocol = protocol;
    record.destinationPort = NetworkOrder(port);
    record.source = V4(10, 0, 0, 1);
    record.destination = V4(10, 0, 0, 2);
    return record;
  }
};

// Port 0 has no name and counts as unknown. Ports 137 and 139 fall in the 135-139 range for UDP
// and TCP, but ICMP with 137 is still logged.
TEST_F(TrafficLogging, EachSettingGatesItsRecords) {
  using Edit = void (*)(CPTXSettings&);
  struct Case {
    const char* name;
    Edit edit;
    FireCoreTrafficEvent record;
    BOOL logged;
  };
  const Case cases[] = {
      {"all on", [](CPTXSettings&) {}, Record(1, 6, 4000), TRUE},
      {"firewall off", [](CPTXSettings& s) { s.enableFirewall = 0; }, Record(1, 6, 4000), FALSE},
      {"logging off", [](CPTXSettings& s) { s.enableLogging = 0; }, Record(1, 6, 4000), FALSE},
      {"IP rule without logbannedip", [](CPTXSettings& s) { s.logBannedIp = 0; }, Record(4, 6, 4000), FALSE},
      {"port rule without logsystemports", [](CPTXSettings& s) { s.logSystemPorts = 0; }, Record(5, 6, 4000), FALSE},
      {"IDS without logids", [](CPTXSettings& s) { s.logIds = 0; }, Record(32, 6, 4000), FALSE},
      {"ICMP without logicmp", [](CPTXSettings& s) { s.logIcmp = 0; }, Record(1, 1, 0), FALSE},
      {"unknown TCP port without logunknownports", [](CPTXSettings& s) { s.logUnknownPorts = 0; },
       Record(1, 6, 4000), FALSE},
      {"TCP port 0 without logunknownports (no name for 0)", [](CPTXSettings& s) { s.logUnknownPorts = 0; },
       Record(1, 6, 0), FALSE},
      {"named TCP port without logunknownports", [](CPTXSettings& s) { s.logUnknownPorts = 0; }, Record(1, 6, 80),
       TRUE},
      {"other protocol without logunknownports", [](CPTXSettings& s) { s.logUnknownPorts = 0; },
       Record(1, 47, 4000), TRUE},
      {"port in a range not to log", [](CPTXSettings&) {}, Record(1, 17, 137), FALSE},
      {"range edge", [](CPTXSettings&) {}, Record(1, 6, 139), FALSE},
      {"ranges switched off", [](CPTXSettings& s) { s.logIgnoredPorts = 0; }, Record(1, 6, 137), TRUE},
      {"range for another protocol", [](CPTXSettings&) {}, Record(1, 1, 137), TRUE},
  };
  for (const Case& c : cases) {
    // Every case starts from all switches on, so only its own edit differs from the last case.
    engine.Edit([&](CPTXSettings& s) {
      AllLoggingOn(s);
      c.edit(s);
    });
    EXPECT_EQ(engine.ShouldLogTrafficEvent(c.record), c.logged) << c.name;
  }
}

TEST_F(TrafficLogging, AcceptedRecordsAreQueuedOnNetworkEvents) {
  engine.NetworkEvents().Start(nullptr);
  const FireCoreTrafficEvent logged = Record(1, 6, 4000);
  // Port 137 is in the range not to log, so this record is dropped.
  const FireCoreTrafficEvent skipped = Record(1, 6, 137);
  engine.OnTrafficEvent(&logged);
  engine.OnTrafficEvent(&skipped);
  // auto takes a copy of the records before the events are stopped.
  const auto queued = engine.NetworkEvents().PacketLogger().Records();
  engine.NetworkEvents().Stop();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].destinationPort, logged.destinationPort);
}

}  // namespace
}  // namespace engine_test
