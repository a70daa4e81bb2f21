// What the stand-in core reports besides the tree: its global configuration, the
// connection and endpoint tables, and the IP configuration.
#include "stand_in_core.h"

#include <cstring>
#include <optional>
#include <string>

namespace firecore_test {
namespace {

// Binds a registered point product before each test, so the getters below have a control to call.
class StandInData : public StandInCore {
 protected:
  StandInData() : bound_(Bind()) {}

  // This calls an IControl getter through a member pointer with the given iid; on failure the
  // returned Ref is null.
  template <class Interface>
  Ref<Interface> Get(FWSTATUS (HvxFire::IControl::*getter)(Interface**, const IID*), const IID& iid) {
    Interface* object = nullptr;
    EXPECT_EQ((bound_.control.get()->*getter)(&object, &iid), FWSTATUS_SUCCESS);
    return Ref<Interface>(object);
  }

  Bound bound_;
};

TEST_F(StandInData, TheGlobalConfigurationChangesOnApplyAndIsSeenAfterARefresh) {
  const auto info = Get(&HvxFire::IControl::GetGlobalConfigAndStateInfo, IID_HvxFireGlobalConfigAndStateInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetMaxPointProductReplyTime(), hvxfwctl::kDefaultMaxPointProductReplyTime);
  const auto builder = Get(&HvxFire::IControl::GetGlobalConfigBuilder, IID_HvxFireGlobalConfigBuilder);
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->SetMaxPointProductReplyTime(600), FWSTATUS_SUCCESS);
  // Builder settings reach the core only on Apply.
  EXPECT_EQ(control().MaxPointProductReplyTime(), hvxfwctl::kDefaultMaxPointProductReplyTime) << "not before Apply";
  EXPECT_EQ(builder->Apply(), FWSTATUS_SUCCESS);
  EXPECT_EQ(control().MaxPointProductReplyTime(), 600u);
  // An info object already taken keeps its old value until Refresh is called on it.
  EXPECT_EQ(info->GetMaxPointProductReplyTime(), hvxfwctl::kDefaultMaxPointProductReplyTime);
  EXPECT_EQ(info->Refresh(), FWSTATUS_SUCCESS);
  EXPECT_EQ(info->GetMaxPointProductReplyTime(), 600u);
  EXPECT_EQ(control().Snapshot(), "config max-point-product-reply-time=600\n") << "the driver keeps it";

  HvxFire::IGlobalConfigBuilder* wrong = nullptr;
  // A mismatched iid is refused, and the output stays null.
  EXPECT_EQ(bound_.control->GetGlobalConfigBuilder(&wrong, &IID_HvxFireConnectionTable), FWSTATUS_INVALID_PARAMETER);
  EXPECT_EQ(wrong, nullptr);
}

TEST_F(StandInData, TablesGiveTheRowsTestsSetWithPortsInNetworkOrder) {
  const hvxfwctl::Connection connection = SampleConnection(300);
  hvxfwctl::Connection listening;
  listening.firstPort = 8080;
  // With directionFlag false, this row reads back false at index 1; the other row reads back true.
  listening.directionFlag = false;
  control().SetConnections({connection, listening});
  // The endpoint fields are port, process id, endpoint id and image; an empty image puts no
  // process on the machine.
  control().SetEndpoints({{53, 400, 7, {}}});

  const auto connections = Get(&HvxFire::IControl::GetConnectionTable, IID_HvxFireConnectionTable);
  ASSERT_NE(connections, nullptr);
  ASSERT_EQ(connections->GetCount(), 2u);
  // The row's address is compared byte for byte with the address SampleConnection set.
  EXPECT_EQ(std::memcmp(connections->GetRemoteAddress(0)->address, "\xC0\x00\x02\x07", 4), 0);
  EXPECT_EQ(connections->GetFirstPort(0), Net(49152));
  EXPECT_EQ(connections->GetSecondPort(0), Net(443));
  EXPECT_EQ(connections->GetProcessId(0), 300u);
  EXPECT_EQ(connections->GetConnectionId(0), 9001u);
  EXPECT_EQ(connections->GetFirstByteCount(0), 10u);
  EXPECT_EQ(connections->GetSecondByteCount(0), 20u);
  EXPECT_TRUE(connections->GetDirectionFlag(0));
  EXPECT_FALSE(connections->GetDirectionFlag(1));
  // An index past the last row returns null or zero rather than failing.
  EXPECT_EQ(connections->GetRemoteAddress(2), nullptr);
  EXPECT_EQ(connections->GetConnectionId(2), 0u);

  control().SetConnections({});
  // The table is a snapshot that only changes when Refresh is called.
  EXPECT_EQ(connections->GetCount(), 2u) << "as it was at the last refresh";
  EXPECT_EQ(connections->Refresh(), FWSTATUS_SUCCESS);
  EXPECT_EQ(connections->GetCount(), 0u);

  const auto endpoints = Get(&HvxFire::IControl::GetOpenedEndpointTable, IID_HvxFireOpenedEndpointTable);
  ASSERT_NE(endpoints, nullptr);
  ASSERT_EQ(endpoints->GetCount(), 1u);
  EXPECT_EQ(endpoints->GetPort(0), Net(53));
  EXPECT_EQ(endpoints->GetProcessId(0), 400u);
  EXPECT_EQ(endpoints->GetEndpointId(0), 7u);
}

// The Windows image path of a process of the machine; nothing when it cannot be opened.
std::optional<std::u16string> ImageOfProcess(DWORD processId) {
  // Limited query access is enough for QueryFullProcessImageNameW.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return std::nullopt;
  WCHAR path[MAX_PATH];
  DWORD size = MAX_PATH;
  const bool read = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  // On success, size holds the number of characters written, so the string takes exactly that
  // length.
  return read ? std::make_optional(std::u16string(path, size)) : std::nullopt;
}

TEST_F(StandInData, RowsThatNameAnImagePutTheirProcessOnTheMachineWhileTheyAreSet) {
  hvxfwctl::Connection named;
  named.processId = 0x7FFF0300;
  named.imagePath = u"C:\\Program Files\\App\\app.exe";
  hvxfwctl::Connection unnamed;
  unnamed.processId = 0x7FFF0301;
  control().SetConnections({named, unnamed});
  control().SetEndpoints({{53, 0x7FFF0400, 7, u"C:\\Windows\\System32\\dns.exe"}});
  EXPECT_EQ(ImageOfProcess(0x7FFF0300), u"C:\\Program Files\\App\\app.exe");
  // A row without an image puts no process on the machine.
  EXPECT_EQ(ImageOfProcess(0x7FFF0301), std::nullopt);
  EXPECT_EQ(ImageOfProcess(0x7FFF0400), u"C:\\Windows\\System32\\dns.exe");

  // Replacing the connections removes the named row's process; the endpoint's process is separate
  // and stays.
  control().SetConnections({unnamed});
  EXPECT_EQ(ImageOfProcess(0x7FFF0300), std::nullopt) << "its rows are gone";
  EXPECT_EQ(ImageOfProcess(0x7FFF0400), u"C:\\Windows\\System32\\dns.exe");
  control().Reset();
  // Reset clears the endpoints as well, so their process goes too.
  EXPECT_EQ(ImageOfProcess(0x7FFF0400), std::nullopt);
}

TEST_F(StandInData, TheMachinesTwoAdaptersAreWalkedInOrder) {
  HvxFire::IIpConfigChanged* taken = nullptr;
  ASSERT_EQ(bound_.control->GetIpConfigChanged(&taken, &GUID_FIRECORE_EVENTS), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IIpConfigChanged> ipConfig(taken);
  const Ref<HvxFire::INetworkAdapterIterator> adapters(ipConfig->GetNetworkAdapterIterator());
  ASSERT_NE(adapters, nullptr);
  ASSERT_EQ(adapters->GetAdapterCount(), 2u);

  const struct {
    BYTE macByte;
    const char* address;
    const char* gateway;
    std::vector<BYTE> gatewayMac;
  } expected[] = {
      {0x01, "\xAC\x10\x13\x61", "\xAC\x10\x13\x01", {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08, 0x00, 0x00}},
      {0x02, "\xC0\xA8\x3F\x01", "\xC0\xA8\x3F\x01", std::vector<BYTE>(8, 0x16)},
  };
  for (const auto& adapter : expected) {
    SCOPED_TRACE(static_cast<int>(adapter.macByte));
    HvxFire::INetworkAdapterInfo* info = adapters->GetNextAdapter();
    ASSERT_NE(info, nullptr);
    BYTE mac[16] = {};
    // A length of 4 is too short: the call fails and sets length to the 8 bytes needed, which the
    // second call then uses.
    DWORD length = 4;
    EXPECT_EQ(info->GetMacAddress(mac, &length), FWSTATUS_INVALID_LENGTH);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(info->GetMacAddress(mac, &length), FWSTATUS_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(mac, mac + length), std::vector<BYTE>(8, adapter.macByte));

    DWORD count = 0;
    const FireAddress* addresses = nullptr;
    ASSERT_EQ(info->GetIpAddressList(&count, &addresses), FWSTATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(info->GetIpAddressCount(), 2u);
    EXPECT_EQ(addresses[0].version, 4u);
    EXPECT_EQ(std::memcmp(addresses[0].address, adapter.address, 4), 0);
    EXPECT_EQ(addresses[1].version, 6u);
    // The prefix length is held at byte 0 of the mask, and the mask bytes start at offset 8.
    EXPECT_EQ(info->GetIpAddressMask(0)->address[0], 24) << "the prefix length first";
    EXPECT_EQ(std::memcmp(info->GetIpAddressMask(0)->address + 8, "\xFF\xFF\xFF\x00", 4), 0);
    EXPECT_EQ(info->GetIpAddressMask(1)->address[0], 64);

    DWORD gateways = 0;
    BYTE gatewayMac[8] = {};
    // This is an in/out length: the buffer size going in, and the bytes written coming out.
    DWORD gatewayMacLength = sizeof(gatewayMac);
    const FireAddress* gateway = info->GetGateway(&gateways, gatewayMac, &gatewayMacLength);
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(gateways, 1u);
    EXPECT_EQ(std::memcmp(gateway->address, adapter.gateway, 4), 0);
    EXPECT_EQ(std::vector<BYTE>(gatewayMac, gatewayMac + gatewayMacLength), adapter.gatewayMac);

    BYTE enabled = 0;
    ULONGLONG value = 0;
    // The server is preset so the test can tell that a call with no server to report leaves it
    // unchanged.
    FireAddress server = V4(1, 2, 3, 4);
    EXPECT_EQ(info->GetDhcpServer(&enabled, &value, &server), FWSTATUS_SUCCESS);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(std::memcmp(server.address, "\x01\x02\x03\x04", 4), 0) << "no server: left as it was";
    const FireAddress* dns = nullptr;
    // The default adapters have no DNS list, so the call fails; contrast this with the adapter a
    // test sets below.
    EXPECT_EQ(info->GetDnsServerList(&count, &dns), FWSTATUS_FAILURE);
    EXPECT_EQ(info->GetPhysicalMedium(), FW_PHYSICAL_MEDIUM_WIRED);
    EXPECT_EQ(std::u16string(info->GetName()), u"Mock Adapter");
    EXPECT_EQ(std::u16string(info->GetDescription()), u"Mock Adapter");
  }
  // After the last adapter the iterator returns null, and Reset starts it again from the first.
  EXPECT_EQ(adapters->GetNextAdapter(), nullptr);
  EXPECT_EQ(adapters->Reset(), FWSTATUS_SUCCESS);
  EXPECT_NE(adapters->GetNextAdapter(), nullptr);

  // The address iterator walks every address, adapter after adapter.
  const Ref<HvxFire::IIpAddressIterator> locals(ipConfig->GetIpAddressIterator());
  // Four addresses: two adapters with two each, walked adapter by adapter, so the versions
  // alternate 4 and 6.
  ASSERT_EQ(locals->GetCount(), 4u);
  std::vector<DWORD> versions;
  while (HvxFire::ILocalIpAddress* local = locals->GetNext()) {
    FireAddress address{};
    EXPECT_EQ(local->GetAddress(&address), FWSTATUS_SUCCESS);
    versions.push_back(address.version);
  }
  EXPECT_EQ(versions, (std::vector<DWORD>{4, 6, 4, 6}));
}

TEST_F(StandInData, AdaptersSetByATestReplaceTheMachinesForNewConfigurations) {
  hvxfwctl::Adapter adapter;
  // The address is given an empty mask.
  adapter.addresses = {{V4(10, 1, 2, 3), {}}};
  adapter.dnsServers = {V4(10, 1, 2, 1)};
  adapter.name = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";
  // Adapters a test sets replace the machine's own for configurations taken after the call.
  control().SetAdapters({adapter});
  HvxFire::IIpConfigChanged* taken = nullptr;
  ASSERT_EQ(bound_.control->GetIpConfigChanged(&taken, &GUID_FIRECORE_EVENTS), FWSTATUS_SUCCESS);
  const Ref<HvxFire::IIpConfigChanged> ipConfig(taken);
  const Ref<HvxFire::INetworkAdapterIterator> adapters(ipConfig->GetNetworkAdapterIterator());
  ASSERT_EQ(adapters->GetAdapterCount(), 1u);
  HvxFire::INetworkAdapterInfo* info = adapters->GetNextAdapter();
  DWORD count = 0;
  const FireAddress* dns = nullptr;
  ASSERT_EQ(info->GetDnsServerList(&count, &dns), FWSTATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  // Index 3 is the last byte of 10.1.2.1.
  EXPECT_EQ(dns[0].address[3], 1);
  // An adapter set without a gateway returns null and a count of 0; null MAC arguments are
  // accepted.
  EXPECT_EQ(info->GetGateway(&count, nullptr, nullptr), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(std::u16string(info->GetName()), u"{4D36E972-E325-11CE-BFC1-08002BE10318}");
}

}  // namespace
}  // namespace firecore_test
