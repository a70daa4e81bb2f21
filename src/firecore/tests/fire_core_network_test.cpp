// What the bridge reads from the core and names for its logs: identifiers, connections,
// IP configurations, gateways and existing policies.
#include "bridge_fixture.h"

#include "firecore/fire_names.h"
#include "shared/net/fire_address.h"
#include "shared/tests/logging/log_capture.h"

#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

namespace firecore_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Image path that is compared verbatim: it is the endpoint's process path and the simulated
// process's image.
constexpr char16_t kAppImage[] = u"C:\\Program Files\\Browser\\browser.exe";

// Protocols without a name come back as decimal text, as 58, 0 and 255 show. A reason of 9 is 1
// plus 8, so a combination of two known flags is not split into names and gives the unknown text,
// as 0 does.
TEST(FireNames, ProtocolsReasonsEventsAndBytes) {
  const std::pair<BYTE, const char16_t*> protocols[] = {{1, u"ICMP"}, {6, u"TCP"}, {17, u"UDP"},
                                                        {58, u"58"},  {0, u"0"},   {255, u"255"}};
  for (const auto& [protocol, name] : protocols) EXPECT_EQ(ProtocolName(protocol), name);

  const std::pair<DWORD, const char16_t*> reasons[] = {{1, u"PTXP_RULE_MADE_DECISION_BY_SECURITY_LEVEL"},
                                                       {8, u"PTXP_RULE_MADE_DECISION_BY_MODULES_RULE"},
                                                       {16, u"PTXP_RULE_MADE_DECISION_BY_IPv6_RULE"},
                                                       {32, u"PTXP_RULE_MADE_DECISION_BY_IDS"},
                                                       {0, u"UNKNOWN DECISION"},
                                                       {9, u"UNKNOWN DECISION"}};
  // DecisionReasonName returns a C string, so it is wrapped so that EXPECT_EQ compares text rather
  // than pointers.
  for (const auto& [reason, name] : reasons) EXPECT_EQ(std::u16string(DecisionReasonName(reason)), name);

  EXPECT_EQ(std::u16string(FireCoreEventName(GUID_FIRECORE_EVENT_ENDPOINT_CLOSED)),
            u"GUID_FIRECORE_EVENT_ENDPOINT_CLOSED");
  EXPECT_EQ(std::u16string(FireCoreEventName(GUID_FIRECORE_EVENT_PROCESS_TERMINATED)),
            u"GUID_FIRECORE_EVENT_PROCESS_TERMINATED");
  // The event group uid has no name and gives a null pointer, which must not be wrapped in a
  // std::u16string.
  EXPECT_EQ(FireCoreEventName(GUID_FIRECORE_EVENTS), nullptr);

  const BYTE bytes[] = {0x00, 0x0A, 0xFF, 0x5C};
  // Each byte becomes two uppercase hex digits with no separator: 0x0A gives "0A", so four bytes
  // give eight characters.
  EXPECT_EQ(BytesToHexString(bytes, 4), u"000AFF5C");
}

// Each test gets a bridge that is not initialised; tests that call Init end with Uninit.
class BridgeNetwork : public BridgeTest {
 protected:
  EngineDouble bridge_;
};

// GetIdName looks in the identifier table, then the event names, then ruleTexts. If all three
// miss, it returns the braced uid text, where the lowercase "abcdef" comes back uppercase.
TEST_F(BridgeNetwork, IdentifierNamesFallBackFromTheTableToTheRegistryForm) {
  const GUID described = Uid(u"{50585450-0001-0002-0099-102030405060}");
  // ruleTexts is keyed by the braced uid text, not by the GUID.
  bridge_.ruleTexts[u"{50585450-0001-0002-0099-102030405060}"] = u"App rule: browser.exe";
  const struct {
    GUID uid;
    const char16_t* name;
  } cases[] = {
      {Uid(u"{50585450-0002-0000-0008-102030405060}"), u"HVXID_TEREDO"},
      {GUID_FIRECORE_EVENT_CONNECTION_OPENED, u"GUID_FIRECORE_EVENT_CONNECTION_OPENED"},
      {described, u"App rule: browser.exe"},
      {Uid(u"{0A1B2C3D-0001-0002-0003-abcdef012345}"), u"{0A1B2C3D-0001-0002-0003-ABCDEF012345}"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_.GetIdName(c.uid), c.name);

  EXPECT_EQ(bridge_.GetHvxId(HVXID_TEREDO), Uid(u"{50585450-0002-0000-0008-102030405060}"));
  // HVXID_COUNT is one past the last index, so it gives the null uid rather than a neighbouring
  // entry.
  EXPECT_EQ(bridge_.GetHvxId(HVXID_COUNT), GUID_NULL);
  EXPECT_EQ(bridge_.FindHvxIdIndex(Uid(u"{50585450-0002-0000-0008-102030405060}")), HVXID_TEREDO);
  // A uid that is not in the table gives index 0 here.
  EXPECT_EQ(bridge_.FindHvxIdIndex(described), 0u);
  EXPECT_EQ(bridge_.GetHvxIdEntry(HVXID_TEREDO).name, u"HVXID_TEREDO");
  // Indexes out of range give an entry with an empty name, and unlisted uids give one with the
  // null uid.
  EXPECT_EQ(bridge_.GetHvxIdEntry(HVXID_COUNT).name, u"");
  EXPECT_EQ(bridge_.FindHvxIdEntry(described).uid, GUID_NULL);
}

// GetConnections lists the connection table first, in table order, and then the endpoints. A TRUE
// second argument includes endpoints and FALSE leaves them out.
TEST_F(BridgeNetwork, ConnectionsAndEndpointsComeInTableOrderWithHostOrderPortsAndPaths) {
  const hvxfwctl::Connection connection = SampleConnection(0);
  hvxfwctl::Connection listening;
  listening.firstPort = 8080;
  // With directionFlag false the entry counts as listening, and it reports firstPort (8080)
  // instead of secondPort.
  listening.secondPort = 1;
  listening.processId = 4;
  listening.connectionId = 9002;
  listening.directionFlag = false;
  control().SetConnections({connection, listening});
  // The endpoint carries port 53, id 7 and its own image path.
  control().SetEndpoints({{53, 0x7FFF0500, 7, kAppImage}});

  std::vector<FireCoreConnectionInfo> records;
  // Before Init the call still succeeds, but it has no tables to read.
  EXPECT_TRUE(bridge_.GetConnections(records, TRUE));
  EXPECT_TRUE(records.empty()) << "no core, no tables";

  ASSERT_TRUE(bridge_.Init());
  EXPECT_TRUE(bridge_.GetConnections(records, TRUE));
  ASSERT_EQ(records.size(), 3u);
  const FireCoreConnectionInfo& first = records[0];
  EXPECT_EQ(first.kind, kFireConnectionKindConnection);
  EXPECT_EQ(first.connectionId, 9001u);
  // Process id 0 is named "System Idle Process" and process id 4 is named "System", without
  // opening either process.
  EXPECT_EQ(first.processPath, u"System Idle Process");
  EXPECT_EQ(first.firstCounter, 10u);
  EXPECT_EQ(first.secondCounter, 20u);
  EXPECT_EQ(first.remoteAddress, u"192.0.2.7");
  EXPECT_EQ(first.port, 443u) << "the second port of a connection";
  EXPECT_FALSE(first.listening);
  EXPECT_EQ(records[1].processPath, u"System");
  EXPECT_EQ(records[1].port, 8080u) << "the first port of a listening entry";
  EXPECT_TRUE(records[1].listening);
  const FireCoreConnectionInfo& endpoint = records[2];
  EXPECT_EQ(endpoint.kind, kFireConnectionKindEndpoint);
  EXPECT_EQ(endpoint.connectionId, 7u);
  EXPECT_EQ(endpoint.processPath, kAppImage);
  EXPECT_EQ(endpoint.port, 53u);
  EXPECT_TRUE(endpoint.listening);
  EXPECT_EQ(endpoint.remoteAddress, u"");
  // Endpoints carry no counters, so the sum checks both counters at once.
  EXPECT_EQ(endpoint.firstCounter + endpoint.secondCounter, 0u);

  records.clear();
  EXPECT_TRUE(bridge_.GetConnections(records, FALSE));
  // Only the two connections remain once endpoints are left out.
  EXPECT_EQ(records.size(), 2u);

  // Makes the next connection-table call fail once with FWSTATUS_RESOURCES.
  control().FailCall("IControl::GetConnectionTable", 1, FWSTATUS_RESOURCES, false);
  records.clear();
  ptxtest::LogCapture log;
  // A table that cannot be read is logged, not reported: the call still succeeds and the endpoints
  // still come.
  EXPECT_TRUE(bridge_.GetConnections(records, TRUE));
  ASSERT_EQ(records.size(), 1u) << "a table that cannot be had gives nothing";
  EXPECT_EQ(records[0].kind, kFireConnectionKindEndpoint);
  const auto lines = log.LinesOf(u"CFireCore::CHvxBase");
  ASSERT_EQ(lines.size(), 1u);
  // The log line names the interface method and gives the status both as hex and by name.
  EXPECT_EQ(lines[0].message, "HvxFire::IHvxControl::GetConnectionTable failed: 0x80000002 [FWSTATUS_RESOURCES]");
  bridge_.Uninit();
}

// GetProcessImagePath keeps each process id's first result in the caller's map, even when that
// result is empty. A process that appears later is therefore seen only with a new map.
TEST_F(BridgeNetwork, ProcessPathsComeFromThePlatformAndAreCachedPerWalk) {
  std::map<ULONGLONG, std::u16string> paths;
  WCHAR program[MAX_PATH] = {};
  // The test process's own image path is the expected answer for its own id.
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  EXPECT_EQ(CFireCore::GetProcessImagePath(GetCurrentProcessId(), paths), program);
  // Nothing answers to this id until it is simulated, so the lookup caches an empty path.
  EXPECT_EQ(CFireCore::GetProcessImagePath(0x7FFF0600, paths), u"") << "a process that cannot be opened";
  ASSERT_TRUE(plat::SetSimulatedProcess(0x7FFF0600, kAppImage));
  EXPECT_EQ(CFireCore::GetProcessImagePath(0x7FFF0600, paths), u"") << "cached";
  std::map<ULONGLONG, std::u16string> fresh;
  EXPECT_EQ(CFireCore::GetProcessImagePath(0x7FFF0600, fresh), kAppImage);
  // Removes the simulated process so that it does not outlive this test.
  plat::RemoveSimulatedProcess(0x7FFF0600);
  EXPECT_EQ(CFireCore::GetProcessImagePath(0, fresh), u"System Idle Process");
  EXPECT_EQ(CFireCore::GetProcessImagePath(4, fresh), u"System");
}

// CheckIpConfiguration passes a configuration on only when it differs from the last one.
// ipConfigurations counts those that were passed on, and each new one refills local addresses and
// gateway MACs once.
TEST_F(BridgeNetwork, TheSameIpConfigurationAgainMakesNoEngineCall) {
  bridge_.ForceUpdateNetworkInformation();
  EXPECT_EQ(bridge_.ipConfigurations.load(), 0) << "only while the core is loaded";
  ASSERT_TRUE(bridge_.Init());
  ptxtest::LogCapture log;
  bridge_.ForceUpdateNetworkInformation();
  bridge_.ForceUpdateNetworkInformation();
  EXPECT_EQ(bridge_.ipConfigurations.load(), 1);
  EXPECT_EQ(bridge_.localAddressRefills.load(), 1);
  EXPECT_EQ(bridge_.gatewayMacRefills.load(), 1);
  // Each forced update logs, even when the configuration is a repeat.
  EXPECT_EQ(log.LinesOf(u"CFireCore::ForceUpdateNetworkInformation").size(), 2u);

  auto adapters = control().Adapters();
  ASSERT_FALSE(adapters.empty());
  FireAddress& first = adapters[0].addresses.at(0).address;
  FireAddress v6{};
  std::copy_n(first.address, 4, v6.address);
  v6.version = 6;
  // Only the version changes, yet this counts as a new configuration, so the comparison covers the
  // version and not just the address bytes.
  first = v6;  // the same bytes as IPv6
  control().SetAdapters(adapters);
  bridge_.ForceUpdateNetworkInformation();
  EXPECT_EQ(bridge_.ipConfigurations.load(), 2);
  bridge_.ForceUpdateNetworkInformation();
  EXPECT_EQ(bridge_.ipConfigurations.load(), 2);

  // A null configuration counts as new after a real one, but it is not counted with an object and
  // triggers no local-address refill.
  bridge_.CheckIpConfiguration(nullptr);  // no configuration: no addresses
  EXPECT_EQ(bridge_.ipConfigurations.load(), 3);
  EXPECT_EQ(bridge_.ipConfigurationsWithObject.load(), 2);
  EXPECT_EQ(bridge_.localAddressRefills.load(), 2) << "nothing to refill from";
  bridge_.CheckIpConfiguration(nullptr);
  EXPECT_EQ(bridge_.ipConfigurations.load(), 3);

  // A failed query is treated as no configuration, which equals the last null one, so nothing is
  // passed on.
  control().FailCall("IControl::GetIpConfigChanged", 1, FWSTATUS_FAILURE, false);
  bridge_.ForceUpdateNetworkInformation();
  EXPECT_EQ(bridge_.ipConfigurations.load(), 3) << "none given is none again";
  bridge_.Uninit();
}

// A MAC is zero-padded or cut to 16 bytes before it is compared with the 16-byte list entries. Six
// bytes of mac match the padded entry, but five bytes drop its last byte and miss. Twenty bytes of
// longMac cut to the sixteen 0xAB entry, while fifteen leave one byte short and miss. A zero
// length is accepted whatever the list holds.
TEST_F(BridgeNetwork, GatewayMacsAreLookedUpPaddedToSixteenBytes) {
  const BYTE mac[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08};
  const BYTE other[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x09};
  const BYTE longMac[20] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                            0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0x01, 0x02, 0x03, 0x04};
  // Before any list is set, any MAC counts as listed.
  EXPECT_TRUE(bridge_.IsGatewayMacListed(other, 6)) << "an empty list accepts any MAC";

  std::array<BYTE, 16> listed{};
  std::copy_n(mac, 6, listed.begin());
  std::array<BYTE, 16> sixteen{};
  sixteen.fill(0xAB);
  bridge_.gatewayMacs = {listed, sixteen};
  bridge_.GetGatewayMacAddresses();
  const struct {
    const BYTE* bytes;
    DWORD length;
    bool listed;
  } cases[] = {
      {mac, 6, true}, {other, 6, false}, {mac, 5, false}, {other, 0, true}, {longMac, 20, true}, {longMac, 15, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_.IsGatewayMacListed(c.bytes, c.length), c.listed) << c.length;
}

// IsPolicyPresent is true only when the core's existing-policy list holds the uid with the same
// type. It is false without a core, for another uid, for another type, and when the list call
// fails.
TEST_F(BridgeNetwork, APolicyIsPresentWhenTheCoreHoldsItsUidWithTheType) {
  const GUID network = Uid(u"{50585450-0002-0000-0000-102030405060}");
  EXPECT_FALSE(bridge_.IsPolicyPresent(network, FW_POLICY_TYPE_DEFAULT)) << "no core";
  std::string error;
  // The match with FW_POLICY_TYPE_DEFAULT below rests on this policy's type=2.
  ASSERT_TRUE(control().LoadSnapshot("policy {50585450-0002-0000-0000-102030405060} \"N\" type=2 default=ALLOW\n", &error))
      << error;
  ASSERT_TRUE(bridge_.Init());
  EXPECT_TRUE(bridge_.IsPolicyPresent(network, FW_POLICY_TYPE_DEFAULT));
  EXPECT_FALSE(bridge_.IsPolicyPresent(Uid(u"{50585450-0001-0000-0000-102030405060}"), FW_POLICY_TYPE_DEFAULT));
  EXPECT_FALSE(bridge_.IsPolicyPresent(network, 3));
  // A failed policy-list call reads as absent, not as an error.
  control().FailCall("IPolicyManager::GetExistingPolicyList", 1, FWSTATUS_FAILURE, false);
  EXPECT_FALSE(bridge_.IsPolicyPresent(network, FW_POLICY_TYPE_DEFAULT));
  bridge_.Uninit();
}

using BridgeCallbacks = BridgeNetwork;

// Four IP configuration changes must each reach the engine and be logged once. Of three events,
// only the two ask events get replies, each allowing without a violation, and none stays open.
TEST_F(BridgeCallbacks, IpConfigurationChangesReachTheEngineAndNoQuestionIsLeftOpen) {
  ASSERT_TRUE(bridge_.Init());
  ptxtest::LogCapture log;
  control().RaiseIpConfigChanged(4, 2);
  hvxfwctl::EventSpec ask;
  ask.ruleUid = Uid(u"{50585450-0001-0000-0006-102030405060}");
  ask.action = FW_ACTION_ASK_POINT_PRODUCT;
  hvxfwctl::EventSpec logged = ask;
  logged.action = FW_ACTION_BLOCK_PACKET;
  const auto ids = control().RaiseEvents({ask, logged, ask}, 2);
  // Waits for every callback before the counters and replies are read, and asserts so that a
  // timeout stops the test here.
  ASSERT_TRUE(control().WaitForCallbacks(60000));
  EXPECT_EQ(bridge_.networkChanges.load(), 4);
  EXPECT_EQ(log.LinesOf(u"CFireCore::OnIpConfigChanged").size(), 4u);
  EXPECT_THAT(control().OpenEvents(), IsEmpty());
  const auto replies = control().Replies();
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.action, FW_ACTION_ALLOW);
    EXPECT_FALSE(reply.violation);
  }
  // An id is returned for each raised event, including the block event that needs no reply.
  EXPECT_THAT(ids, ::testing::SizeIs(3));
  bridge_.Uninit();
}

}  // namespace
}  // namespace firecore_test
