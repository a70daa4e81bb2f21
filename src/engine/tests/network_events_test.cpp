/*
 * Tests the network-events code: PacketTypeCode's mapping from block reason and protocol, the
 * packet logger's per-address groups with their flood damping and port-scan records, the
 * blocked-application logger's entries keyed by process and hash, and the thread that drives both
 * loggers. A logger is fed by Add and written by Flush, which returns how many records it handed
 * to the fake host. Quiet times run on the fixture's fake clock, so tests advance it instead of
 * sleeping. The thread tests let the real CPtxNetworkEvents thread run, and poll it with
 * Eventually while moving the clock on by one second per poll.
 */
#include "engine/tests/network_events_fixture.h"

#include "firecore/fire_names.h"
#include "shared/net/fire_address.h"

#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace engine_test {
namespace {

using std::chrono::seconds;

constexpr BYTE kTcp = 6;
constexpr BYTE kUdp = 17;

// Swaps the two bytes into network order: 445 (0x01BD) becomes 0xBD01, and swapping twice gives
// the port back.
USHORT NetworkPort(USHORT port) { return static_cast<USHORT>((port >> 8) | (port << 8)); }

FireCoreTrafficEvent Packet(BYTE a, BYTE b, BYTE protocol, USHORT port, DWORD reason = 1) {
  FireCoreTrafficEvent record;
  record.reason = reason;
  record.protocol = protocol;
  record.sourcePort = NetworkPort(40000);
  record.destinationPort = NetworkPort(port);
  record.source = MakeFireAddress(4, {a, b, 0, 1});
  record.destination = MakeFireAddress(4, {10, 0, 0, 2});
  record.processId = 7;
  record.processPath = u"C:\\app.exe";
  record.reasonText = u"PTXP_RULE_MADE_DECISION_BY_SECURITY_LEVEL";
  return record;
}

// Flush writes the type code into each record's reason, so this lists the codes that were written,
// in order.
std::vector<DWORD> Codes(const std::vector<FireCoreTrafficEvent>& records) {
  std::vector<DWORD> codes;
  for (const auto& record : records) codes.push_back(record.reason);
  return codes;
}

TEST(PacketTypeCode, FollowsTheReasonAndProtocolTable) {
  struct Case {
    DWORD reason;
    BYTE icmp, tcp, udp, other;  // expected codes (ICMP tested with 1, 2 and 58)
  };
  // Each row holds a reason and the codes expected for ICMP, TCP, UDP and another protocol; reason
  // 32 gives 128 for every protocol, and the unlisted reason 99 gets the same codes as 2, 8 and
  // 16.
  const Case cases[] = {
      {32, 128, 128, 128, 128}, {1, 100, 44, 83, 0}, {5, 100, 44, 83, 0}, {6, 100, 44, 83, 0},
      {3, 99, 35, 67, 3},       {4, 103, 47, 87, 0}, {7, 96, 40, 80, 0},  {2, 96, 32, 64, 0},
      {8, 96, 32, 64, 0},       {16, 96, 32, 64, 0}, {99, 96, 32, 64, 0},
  };
  for (const Case& c : cases) {
    for (BYTE icmp : {1, 2, 58}) EXPECT_EQ(PacketTypeCode(c.reason, icmp), c.icmp) << c.reason << "/" << int(icmp);
    EXPECT_EQ(PacketTypeCode(c.reason, kTcp), c.tcp) << c.reason;
    EXPECT_EQ(PacketTypeCode(c.reason, kUdp), c.udp) << c.reason;
    // Protocol 47 stands for any protocol other than ICMP, TCP and UDP.
    EXPECT_EQ(PacketTypeCode(c.reason, 47), c.other) << c.reason;
  }
}

class PacketLogger : public ptxtest::MachineTest {
 protected:
  NetworkEventsHost host;
  // The logger is bound to the host declared just above it, which members' order builds first.
  CLogger logger{host};
};

TEST_F(PacketLogger, AFloodToOnePortIsWrittenOnceUntilItWasQuietFor180Seconds) {
  // A hundred identical packets make one record; later packets within the quiet time only refresh
  // the group.
  for (int i = 0; i < 100; ++i) logger.Add(Packet(80, 1, kTcp, 445));
  EXPECT_EQ(logger.Flush(), 1u);
  for (int minute = 0; minute < 5; ++minute) {
    clock().Advance(seconds(60));
    logger.Add(Packet(80, 1, kTcp, 445));
    EXPECT_EQ(logger.Flush(), 0u) << minute;
  }
  // After 181 seconds without a packet the 180-second quiet time is over, so Flush drops the group
  // and the next packet is written as new.
  clock().Advance(seconds(181));
  EXPECT_EQ(logger.Flush(), 0u);
  EXPECT_FALSE(logger.IsTracking());
  logger.Add(Packet(80, 1, kTcp, 445));
  EXPECT_EQ(logger.Flush(), 1u);

  const auto written = host.Inbound();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].reason, 44u);  // the record carries its type code
  EXPECT_TRUE(host.Logged(3, u">>> Packet blocked: 80.1.0.1(40000)-10.0.0.2(445) TCP process(7):[C:\\app.exe] "
                             u"reason:PTXP_RULE_MADE_DECISION_BY_SECURITY_LEVEL"));
  // The telemetry counts the two records written, not the 106 packets added.
  EXPECT_EQ(logger.Telemetry().BlockedCount(), 2u);
}

TEST_F(PacketLogger, TenPortsMakeAScanRecordAfterASecondAndThenNothingUntilQuiet) {
  struct Case {
    BYTE protocol;
    DWORD entryCode;
    DWORD scanCode;
  };
  // Runs once per protocol, each with its own host and logger, so the two runs share only the
  // clock.
  for (const Case& c : {Case{kTcp, 44, kTcpScanTypeCode}, Case{kUdp, 83, kUdpScanTypeCode}}) {
    NetworkEventsHost scanHost;
    CLogger scanLogger(scanHost);
    for (USHORT port = 1; port <= 10; ++port) scanLogger.Add(Packet(80, 2, c.protocol, port));
    EXPECT_EQ(scanLogger.Flush(), 10u);
    clock().Advance(seconds(1));
    EXPECT_EQ(scanLogger.Flush(), 0u);  // not more than a second yet
    clock().Advance(seconds(1));
    // The scan record comes at the first Flush more than a second after the tenth port, and it
    // repeats the first port's record under the scan code.
    EXPECT_EQ(scanLogger.Flush(), 1u);
    EXPECT_EQ(scanHost.Inbound().back().reason, c.scanCode);
    EXPECT_EQ(scanHost.Inbound().back().destinationPort, NetworkPort(1));  // the first port's record
    // Ports written after the scan are not recorded; the packet at 170 seconds restarts the
    // 180-second quiet time, so the group is still tracked 170 seconds later and gone after 181.
    for (USHORT port = 11; port <= 30; ++port) scanLogger.Add(Packet(80, 2, c.protocol, port));
    clock().Advance(seconds(170));
    scanLogger.Add(Packet(80, 2, c.protocol, 31));  // still scanning: only refreshes
    clock().Advance(seconds(170));
    EXPECT_EQ(scanLogger.Flush(), 0u);
    EXPECT_TRUE(scanLogger.IsTracking());
    clock().Advance(seconds(11));
    EXPECT_EQ(scanLogger.Flush(), 0u);
    EXPECT_FALSE(scanLogger.IsTracking());
    scanLogger.Add(Packet(80, 2, c.protocol, 40));
    EXPECT_EQ(scanLogger.Flush(), 1u);
    const auto codes = Codes(scanHost.Inbound());
    // Eleven entry records (ports 1 to 10, then 40) and a single scan record.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), c.entryCode), 11);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), c.scanCode), 1);
  }
}

TEST_F(PacketLogger, IcmpAndIntrusionGroups) {
  // ICMP 1 and 58 make one record with code 100; the IDS packets (reason 32) group by rule number,
  // so rule 5 twice plus rule 6 make two records with code 128.
  logger.Add(Packet(80, 3, 1, 0));
  logger.Add(Packet(80, 3, 58, 0));  // the ICMP family shares one group
  auto ids = Packet(80, 3, kTcp, 80, 32);
  ids.idsRuleNumber = 5;
  logger.Add(ids);
  logger.Add(ids);
  ids.idsRuleNumber = 6;
  logger.Add(ids);
  EXPECT_EQ(logger.Flush(), 3u);
  EXPECT_EQ(Codes(host.Inbound()), (std::vector<DWORD>{100, 128, 128}));
}

TEST_F(PacketLogger, The257thAddressEvictsTheFirstWithItsUnwrittenGroups) {
  // Addresses 80.0 to 80.199, then 81.0 to 81.56, each with an unwritten group.
  for (int i = 0; i < 257; ++i) logger.Add(Packet(static_cast<BYTE>(80 + i / 200), static_cast<BYTE>(i % 200), kTcp, 80));
  // The table holds 256 addresses; the 257th pushes out the oldest, 80.0, together with its
  // unwritten group, so the first record written is from 80.1.
  EXPECT_EQ(logger.TrackedAddresses(), 256u);
  EXPECT_EQ(logger.Flush(), 256u);
  const auto written = host.Inbound();
  EXPECT_EQ(written.front().source.address[1], 1);  // 80.0 went with its group
  EXPECT_EQ(written.back().source.address[0], 81);
  EXPECT_EQ(written.back().source.address[1], 56);
}

TEST_F(PacketLogger, PacketsOfAnUnknownProtocolEvictNothing) {
  for (int i = 0; i < 256; ++i) logger.Add(Packet(80, static_cast<BYTE>(i), kTcp, 80));
  // Packets of protocol 47 are logged at level 1 as unknown and take no address slot, so all 256
  // TCP senders stay.
  for (int i = 0; i < 1000; ++i) logger.Add(Packet(90, static_cast<BYTE>(i), 47, 0));
  EXPECT_EQ(logger.TrackedAddresses(), 256u);
  EXPECT_EQ(logger.Flush(), 256u);
  EXPECT_TRUE(host.Logged(1, u"Packet not logged due to unknown protocol: 47"));
}

TEST_F(PacketLogger, LocalSubnetPacketsAreTrackedButNeverWritten) {
  // The host counts addresses that start with 192 as local: such a packet takes a slot but yields
  // no record and no log line.
  logger.Add(Packet(192, 168, kTcp, 80));
  EXPECT_EQ(logger.TrackedAddresses(), 1u);
  EXPECT_EQ(logger.Flush(), 0u);
  EXPECT_TRUE(host.Inbound().empty());
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(PacketLogger, NothingIsWrittenOnceTheEngineStopped) {
  logger.Add(Packet(80, 1, kTcp, 80));
  // Once the host reports the engine stopped, Flush writes nothing even though the group is still
  // tracked.
  host.running = false;
  EXPECT_EQ(logger.Flush(), 0u);
  EXPECT_TRUE(host.Inbound().empty());
}

class BlockedApplicationLogger : public ptxtest::MachineTest {
 protected:
  // Entries differ by process id and by a hash filled with one repeated byte.
  static BlockedAppEntry Program(ULONGLONG processId, BYTE hashSeed) {
    BlockedAppEntry entry;
    entry.path = u"C:\\blocked.exe";
    entry.processId = processId;
    entry.direction = FW_DIRECTION_OUTBOUND;
    entry.hash.fill(hashSeed);
    return entry;
  }

  NetworkEventsHost host;
  CBlockedApplicationEventLogger logger{host};
};

TEST_F(BlockedApplicationLogger, AProgramIsWrittenOncePerBurstOf60QuietSeconds) {
  // The second argument to Add comes back as the write's extra value.
  logger.Add(Program(100, 1), 1);
  EXPECT_EQ(logger.Flush(), 1u);
  // An event each second keeps refreshing the entry, so nothing more is written; 60 quiet seconds
  // after the last one the entry is dropped, and the next Add is written with the current
  // SolviqueNow time.
  for (int second = 1; second < 60; ++second) {
    clock().Advance(seconds(1));
    logger.Add(Program(100, 1), 0);
    EXPECT_EQ(logger.Flush(), 0u) << second;
  }
  clock().Advance(seconds(60));
  EXPECT_EQ(logger.Flush(), 0u);
  EXPECT_FALSE(logger.IsTracking());
  logger.Add(Program(100, 1), 0);
  EXPECT_EQ(logger.Flush(), 1u);
  const auto writes = host.OutboundWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].extra, 1u);
  EXPECT_EQ(writes[1].extra, 0u);
  EXPECT_EQ(writes[1].time, static_cast<ULONGLONG>(SolviqueNow()));
}

TEST_F(BlockedApplicationLogger, ProcessAndHashKeyTheEntries) {
  logger.Add(Program(100, 1), 0);
  logger.Add(Program(100, 2), 0);  // another file in the same process
  logger.Add(Program(101, 1), 0);  // another process of the same file
  logger.Add(Program(100, 1), 0);
  // Three distinct process and hash pairs; repeating the first pair adds no record.
  EXPECT_EQ(logger.Flush(), 3u);
}

class NetworkEventsThread : public ptxtest::MachineTest {
 protected:
  // The thread starts with the fixture; the destructor sets `release` before Stop, so a write held
  // in the host returns and the thread can end.
  NetworkEventsThread() { events.Start(nullptr); }
  ~NetworkEventsThread() override {
    SetEvent(host.release.get());
    events.Stop();
  }

  // A second of the fake clock, each time a wait is polled: the thread's 2-second wake
  // comes whenever it entered its wait.
  bool PassTime() {
    // Returns true so it can lead a condition inside Eventually, moving the clock on at each poll.
    clock().Advance(seconds(1));
    return true;
  }

  NetworkEventsHost host;
  CPtxNetworkEvents events{host};
};

TEST_F(NetworkEventsThread, NothingIsWrittenWithinTheStartDelayAndAllOfItAfter) {
  host.delayOver = false;
  // Both adds are accepted during the start delay; only the writing waits for it to end.
  ASSERT_TRUE(events.AddTrafficEvent(Packet(80, 1, kTcp, 80)));
  ASSERT_TRUE(events.AddBlockedApplication(CHvxAppEvent{}));
  // The thread keeps waking while it tracks something; it writes nothing yet.
  ASSERT_TRUE(ptxtest::Eventually([&] { return PassTime() && host.delayChecks >= 3; }));
  EXPECT_TRUE(host.Inbound().empty());
  EXPECT_TRUE(host.OutboundWrites().empty());
  // Once the delay is over, its next timed wake writes everything without a new packet.
  host.delayOver = true;
  EXPECT_TRUE(ptxtest::Eventually(
      [&] { return PassTime() && host.Inbound().size() == 1 && host.OutboundWrites().size() == 1; }));
}

TEST_F(NetworkEventsThread, AScanRecordNeedsNoFurtherPacket) {
  // The thread writes all ten port records itself; the scan record then needs only the clock to
  // move, not another packet.
  for (USHORT port = 1; port <= 10; ++port) events.AddTrafficEvent(Packet(80, 1, kTcp, port));
  ASSERT_TRUE(ptxtest::Eventually([&] { return host.Inbound().size() == 10; }));
  ASSERT_TRUE(ptxtest::Eventually([&] { return PassTime() && host.Inbound().size() == 11; }));
  EXPECT_EQ(host.Inbound().back().reason, kTcpScanTypeCode);
}

TEST_F(NetworkEventsThread, AHangingHandlerOfABlockedProgramStallsNoAdd) {
  // The first blocked-program write blocks in the host until `release` is set, for at most 20
  // seconds.
  host.holdOutbound = true;
  CHvxAppEvent program;
  program.pid = 100;
  ASSERT_TRUE(events.AddBlockedApplication(program));
  ASSERT_TRUE(ptxtest::Signalled(host.outboundEntered.get()));
  // The thread is inside the handler: the core's threads still add at once.
  auto adds = std::async(std::launch::async, [&] {
    program.pid = 101;
    return events.AddBlockedApplication(program) && events.AddTrafficEvent(Packet(80, 1, kTcp, 80));
  });
  ASSERT_EQ(adds.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_TRUE(adds.get());
  SetEvent(host.release.get());
  // Once released, both programs and the packet are written.
  EXPECT_TRUE(ptxtest::Eventually([&] { return host.OutboundWrites().size() == 2 && host.Inbound().size() == 1; }));
}

TEST_F(NetworkEventsThread, TheStopLetsTheLogHandlersGoAndLaterAddsAreDropped) {
  // Stop resets the host's log handlers once; any add after that returns false, and the packet
  // logger tracks nothing.
  events.Stop();
  EXPECT_EQ(host.handlerResets, 1);
  EXPECT_FALSE(events.AddTrafficEvent(Packet(80, 1, kTcp, 80)));
  EXPECT_FALSE(events.PacketLogger().IsTracking());
}

}  // namespace
}  // namespace engine_test
