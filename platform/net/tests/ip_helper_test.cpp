/*
 * Tests the IP Helper functions and the state file they read, each test running on its own machine
 * root from MachineTest. TwoAdapters builds a state with one full adapter whose texts hold tabs
 * and a backslash, one adapter with nothing set, two cached neighbours and one uncached neighbour.
 * The tests cover storage round trips, the adapter chain in the caller's buffer, ARP table content
 * and order, and SendARP's caching and time-out measured on the test clock.
 */
#include <iphlpapi.h>

#include <net/machine_network.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <ptxtest/patience.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

using plat::net::AdapterRecord;
using plat::net::MachineNetwork;

// Lays out the bytes the same way the library's AsIpAddr does, so the results compare directly
// with dwAddr.
IPAddr Ip(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE bytes[4] = {a, b, c, d};
  IPAddr address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

MachineNetwork TwoAdapters() {
  MachineNetwork network;
  AdapterRecord wired;
  wired.name = "{6A1C7B2E-0000-4000-8000-000000000001}";
  // The tab and backslash exercise escaping in the state file and reach AdapterName unchanged.
  wired.description = "Wired\tadapter \\ one";
  wired.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  wired.index = 7;
  wired.dhcpEnabled = true;
  wired.dhcpServer = "192.168.1.1";
  wired.addresses = {{"10.0.0.5", "255.0.0.0"}, {"192.168.1.20", "255.255.255.0"}};
  wired.gateways = {"192.168.1.1"};
  wired.wireless = true;
  // The tab and the non-ASCII letter exercise escaping and the UTF-16 to UTF-8 round trip.
  wired.connectionName = u"Wi-Fi\t\u00E9 2";
  AdapterRecord loose;
  // With no addresses, gateways or MAC, this adapter gets the all-zero placeholder entries.
  loose.name = "loose";
  loose.index = 9;
  network.adapters = {wired, loose};
  network.neighbours = {{"192.168.1.1", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, true},
                        {"10.0.0.1", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, true},
                        {"192.168.1.9", {0x09, 0x09, 0x09, 0x09, 0x09, 0x09}, false}};
  return network;
}

class IpHelper : public ptxtest::MachineTest {};

TEST_F(IpHelper, TheStateIsKeptPerMachineAndReadBackWhole) {
  // Before anything is written, the machine has an empty state.
  EXPECT_EQ(plat::net::ReadMachineNetwork(), MachineNetwork{});
  MachineNetwork network = TwoAdapters();
  // The second network has no adapters, which gives an empty field that must read back as an empty
  // list.
  network.networks = {{{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}},
                       u"Home\nnetwork",
                       {{0x6A1C7B2E, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}}, {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}}},
                      {{0x11223345, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}}, u"Cafe", {}}};
  ptxtest::SetMachineNetwork(network);
  EXPECT_EQ(plat::net::ReadMachineNetwork(), network);
  // Nine bytes is one more than the 8-byte limit.
  network.adapters[0].mac.assign(9, 0);
  EXPECT_FALSE(plat::net::WriteMachineNetwork(network)) << "a link-layer address of more than 8 bytes";
  // The refused write left the stored six-byte MAC in place.
  EXPECT_EQ(plat::net::ReadMachineNetwork().adapters[0].mac.size(), 6u);
  // Another machine root sees none of this state.
  ptxtest::ScopedMachineRoot other;
  EXPECT_EQ(plat::net::ReadMachineNetwork(), MachineNetwork{});
}

TEST_F(IpHelper, TheAdapterTableIsChainedInTheCallersBuffer) {
  ULONG size = 0;
  // With no adapters, even a size query gets ERROR_NO_DATA.
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<ULONG>(ERROR_NO_DATA));
  EXPECT_EQ(GetAdaptersInfo(nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  ptxtest::SetMachineNetwork(TwoAdapters());
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  std::vector<BYTE> buffer(size);
  // One byte short fails, and the needed size is written back.
  ULONG shorter = size - 1;
  EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &shorter),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(shorter, size);
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size), static_cast<ULONG>(NO_ERROR));

  const auto* first = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
  EXPECT_STREQ(first->AdapterName, "{6A1C7B2E-0000-4000-8000-000000000001}");
  EXPECT_STREQ(first->Description, "Wired\tadapter \\ one");
  EXPECT_EQ(first->AddressLength, 6u);
  EXPECT_EQ(first->Address[5], 0x55);
  EXPECT_EQ(first->Index, 7u);
  EXPECT_EQ(first->DhcpEnabled, 1u);
  EXPECT_STREQ(first->DhcpServer.IpAddress.String, "192.168.1.1");
  EXPECT_STREQ(first->GatewayList.IpAddress.String, "192.168.1.1");
  // One gateway means no second entry.
  EXPECT_EQ(first->GatewayList.Next, nullptr);
  EXPECT_STREQ(first->IpAddressList.IpAddress.String, "10.0.0.5");
  EXPECT_STREQ(first->IpAddressList.IpMask.String, "255.0.0.0");
  ASSERT_NE(first->IpAddressList.Next, nullptr);
  EXPECT_STREQ(first->IpAddressList.Next->IpAddress.String, "192.168.1.20");
  EXPECT_STREQ(first->IpAddressList.Next->IpMask.String, "255.255.255.0");
  EXPECT_EQ(first->IpAddressList.Next->Next, nullptr);

  const IP_ADAPTER_INFO* second = first->Next;
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->AdapterName, "loose");
  // The placeholder entry for an adapter that has no addresses.
  EXPECT_STREQ(second->IpAddressList.IpAddress.String, "0.0.0.0") << "an adapter without addresses";
  EXPECT_STREQ(second->GatewayList.IpAddress.String, "0.0.0.0");
  EXPECT_EQ(second->Next, nullptr);
}

TEST_F(IpHelper, TheArpTableHoldsTheCachedNeighbours) {
  ULONG size = 0;
  // With no neighbours, even a size query gets ERROR_NO_DATA.
  EXPECT_EQ(GetIpNetTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_NO_DATA));
  ptxtest::SetMachineNetwork(TwoAdapters());
  ASSERT_EQ(GetIpNetTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PMIB_IPNETTABLE>(buffer.data());
  ASSERT_EQ(GetIpNetTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  // Only two of the three neighbours are cached.
  ASSERT_EQ(table->dwNumEntries, 2u);
  MIB_IPNETROW* rows = table->table;
  EXPECT_EQ(rows[0].dwAddr, Ip(10, 0, 0, 1)) << "sorted by address";
  EXPECT_EQ(rows[1].dwAddr, Ip(192, 168, 1, 1));
  EXPECT_EQ(rows[1].dwPhysAddrLen, 6u);
  EXPECT_EQ(rows[1].bPhysAddr[0], 0xAA);
  EXPECT_EQ(rows[1].dwType, static_cast<DWORD>(MIB_IPNET_TYPE_DYNAMIC));
}

TEST_F(IpHelper, AnAnsweredRequestEntersTheArpTableAnUnansweredOneCostsItsTimeOut) {
  ptxtest::SetMachineNetwork(TwoAdapters());
  BYTE mac[8] = {};
  ULONG length = sizeof mac;
  // The uncached neighbour answers and is then stored as cached.
  ASSERT_EQ(SendARP(Ip(192, 168, 1, 9), 0, mac, &length), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(mac[0], 0x09);
  EXPECT_TRUE(plat::net::ReadMachineNetwork().neighbours[2].cached);
  // Four bytes is below the six-byte minimum.
  length = 4;
  EXPECT_EQ(SendARP(Ip(192, 168, 1, 9), 0, mac, &length), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  length = 8;
  // A zero destination and a null MAC buffer are both rejected.
  EXPECT_EQ(SendARP(0, 0, mac, &length), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SendARP(Ip(192, 168, 1, 9), 0, nullptr, &length), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The clock is moved in small steps until the request ends: however late its thread
  // starts to wait, it cannot end before its time-out has passed on the clock.
  const std::uint64_t asked = clock().MonotonicNanos();
  auto unanswered = std::async(std::launch::async, [&] {
    ULONG size = sizeof mac;
    return SendARP(Ip(192, 168, 1, 77), 0, mac, &size);
  });
  // Without any clock movement, the request is still waiting after 50 ms of real time.
  EXPECT_EQ(unanswered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // At most 1000 steps of 100 ms each, or 100 s of test clock time.
  for (int step = 0; step < 1000 && unanswered.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready;
       ++step)
    clock().Advance(std::chrono::milliseconds(100));
  const auto waited = std::chrono::nanoseconds(clock().MonotonicNanos() - asked);
  if (unanswered.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    clock().Advance(std::chrono::hours(1));  // so that the thread ends whatever happened
  ASSERT_EQ(unanswered.wait_for(ptxtest::kPatience), std::future_status::ready);
  // The request ended only after the clock had moved by at least the time-out.
  EXPECT_GE(waited, std::chrono::milliseconds(plat::net::kSendArpTimeoutMs));
  EXPECT_EQ(unanswered.get(), static_cast<DWORD>(ERROR_BAD_NET_NAME));
}

}  // namespace
