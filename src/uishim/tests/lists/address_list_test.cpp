// The trusted and banned address list: rows of the address rules (reputation entries left
// out), rules the firewall made described by the connections behind their gateway, the
// failure that delivers no partial list, and two listings at once.
#include "shared/os/localized_string.h"
#include "uishim/facade/rule_dates.h"
#include "uishim/tests/lists/list_fixture.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <net/machine_network.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/network.h>

#include <string>
#include <vector>

namespace {

using namespace shim_test;
using lists_test::Answer;
using lists_test::CComVariant;

// NotifyIPAddresses's array elements.
enum AddressElement {
  // The values are positions in the NotifyIPAddresses answer array: element 0 carries the result
  // code and element 1 the error text, and kAddrNotes = 15 makes the 16 elements the tests expect.
  kAddrWireless = 3, kAddrDescriptions, kAddrConnections, kAddrNetwork, kAddrModified, kAddrAutoCreated, kAddrId, kAddrDays, kAddrTrust, kAddrEnd, kAddrStart,
  kAddrType, kAddrNotes
};

// The note that every auto-created row gets in place of its own description.
constexpr char kAddrAutoNotes[] = "Added automatically for a network you connected to";
// The same identifier as the first adapter's name string; kAddrHome's network lists only this
// adapter.
constexpr GUID kAddrFirstAdapter = {0x0B1C0005, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kAddrHome = {0x0B1C00F5, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// All adapters built here share one gateway. A rule whose MAC matches that gateway's neighbour
// entry is therefore described by every such adapter, numbered when there are several.
plat::net::AdapterRecord GatewayAdapter(const char* id, const char* description, const char16_t* connection,
                                 const char* address, bool wireless) {
  plat::net::AdapterRecord adapter;
  adapter.name = id;
  adapter.description = description;
  adapter.addresses = {{address, "255.255.255.0"}};
  adapter.gateways = {"192.168.5.1"};
  adapter.connectionName = connection;
  adapter.wireless = wireless;
  return adapter;
}

// Installs the localisation and network libraries, then describes the machine's network before any
// listing runs.
class AddressList : public ShimTest {
 protected:
  AddressList() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    ResetLocalizedStringsForTesting();
    ptxtest::InstallNetworkListManager(ptxtest::BuildFile(PTX_NETPROFM_LIBRARY));
    ptxtest::InstallNetworkConnections(ptxtest::BuildFile(PTX_WLANAPI_LIBRARY), ptxtest::BuildFile(PTX_NETSHELL_LIBRARY));
    // Two connections behind one gateway, the first on the network "Home".
    plat::net::MachineNetwork machine;
    machine.adapters = {GatewayAdapter("{0B1C0005-0000-0000-0000-000000000001}", "Wired", u"a", "192.168.5.20", false),
                        GatewayAdapter("{0B1C0005-0000-0000-0000-000000000002}", "Radio", u"b", "192.168.5.30", true)};
    // This neighbour's hardware address is the one each Rule is given by default, which ties those
    // rules to the gateway.
    machine.neighbours = {{"192.168.5.1", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}, true}};
    machine.networks = {{kAddrHome, u"Home", {kAddrFirstAdapter}}};
    ptxtest::SetMachineNetwork(machine);
    // Answers are captured by recorder_ instead of going out on the bus.
    Facade().SetCallback(recorder_.Dispatch());
  }
  // The runner is let go idle before the strings are reset, so that no listing still in flight
  // reads them.
  ~AddressList() override {
    lists_test::RunnerIdle();
    ResetLocalizedStringsForTesting();
  }

  static DATE Now() {
    CComVariant now;
    // DateAfterDays(0) gives today as a DATE, the base for the expiration values in the tests.
    uishim::DateAfterDays(0, &now);
    return now.date;
  }
  // A rule as the automation API answers it; `values` replace or add properties.
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> Rule(LONG flag, const CComVariant& autoCreated, const char16_t* from,
                                                      const char16_t* to, LONG level, DATE expiration) {
    auto rule = ptxtest::MakeDouble<CategoryDouble>();
    rule->values = {{HVFW_IPRULE_SOLVIQUE_FLAG, CComVariant(flag)},
                    {HVFW_IPRULE_AUTO_CREATED, autoCreated},
                    {HVFW_IPRULE_MAC, CComVariant(u"001A2B3C4DFE")},
                    {HVFW_IPRULE_DESCRIPTION, CComVariant(u"")},
                    {HVFW_IPRULE_FROM, CComVariant(from)},
                    {HVFW_IPRULE_TO, CComVariant(to)},
                    {HVFW_IPRULE_ACCESS_LEVEL, CComVariant(level)},
                    {HVFW_IPRULE_EXPIRATION, CComVariant(expiration, VT_DATE)},
                    {HVFW_IPRULE_DATE_MODIFIED, CComVariant(0.0, VT_DATE)}};
    List(HVFWCONFIG_IP_RULES).items.push_back(rule);
    return rule;
  }

  // Empty if no answer reaches the recorder.
  std::optional<Answer> Listed() {
    return lists_test::RunAndWait(recorder_, [&](const CComVariant& disp, LONG* result) {
      return Facade().as_GetIPAddresses(disp, result);
    });
  }

  ptxtest::CallbackRecorder recorder_;
};

TEST_F(AddressList, RowsOfUserRulesAndOfRulesMadeForANetwork) {
  const DATE now = Now();
  auto user = Rule(0, CComVariant(false), u"10.0.0.1", u"10.0.0.1", 2, -1.0);
  user->values[HVFW_IPRULE_DESCRIPTION] = CComVariant(u"Office");
  user->values[HVFW_IPRULE_DATE_MODIFIED] = CComVariant(46023.25, VT_DATE);  // 2026-01-01 06:00
  Rule(1, CComVariant(false), u"1.2.3.4", u"1.2.3.4", 3, -1.0);  // the reputation list's alone
  Rule(2, CComVariant(false), u"192.168.0.1", u"192.168.0.9", 4, now + 1.5);
  auto network = Rule(0, CComVariant(true), u"192.168.5.0", u"192.168.5.255", 5, now + 0.5);
  network->values[HVFW_IPRULE_DATE_MODIFIED] = CComVariant(-3.0, VT_DATE);
  auto unknown = Rule(0, CComVariant(true), u"172.16.0.1", u"172.16.0.1", 0, now - 1.0);
  unknown->values[HVFW_IPRULE_MAC] = CComVariant(u"FFFFFFFFFFFF");
  unknown->values.erase(HVFW_IPRULE_DESCRIPTION);  // not read for a rule the firewall made
  Rule(0, CComVariant(1), u"192.168.5.7", u"192.168.5.7", 3, -1.0);  // auto-created as a number

  auto answer = Listed();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, u"NotifyIPAddresses");
  // Six rules, but the one with flag 1 gives no row, so each column below has five entries.
  ASSERT_EQ(answer->Size(), 16u);
  ASSERT_TRUE(answer->Succeeded()) << answer->Text(1);
  EXPECT_EQ(answer->Element(0), CComVariant(HVERROR_SUCCESS));
  const std::vector<std::string> none(5, "");
  EXPECT_EQ(answer->Numbers(kAddrId), (std::vector<LONG>{1, 2, 3, 4, 5}));
  EXPECT_EQ(answer->Texts(kAddrStart),
            (std::vector<std::string>{"10.0.0.1", "192.168.0.1", "192.168.5.0", "172.16.0.1", "192.168.5.7"}));
  // Type is 1 where the start and end addresses differ.
  EXPECT_EQ(answer->Numbers(kAddrType), (std::vector<LONG>{0, 1, 1, 0, 0}));
  EXPECT_EQ(answer->Numbers(kAddrTrust), (std::vector<LONG>{2, 1, 1, 0, 3}));
  // -1 means no expiration. A day and a half ahead counts as 2, half a day as 1, and a date
  // already past as 0.
  EXPECT_EQ(answer->Numbers(kAddrDays), (std::vector<LONG>{-1, 2, 1, 0, -1}));
  // Only a positive modification date is shown; the 0.0 and -3.0 dates give empty text.
  EXPECT_EQ(answer->Texts(kAddrModified), (std::vector<std::string>{"1/1/2026", "", "", "", ""}));
  // The auto-created value keeps the variant type the rule answered with, so the number stays
  // VT_I4.
  EXPECT_EQ(answer->Types(kAddrAutoCreated), (std::vector<VARTYPE>{VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL, VT_I4}));
  EXPECT_EQ(answer->Texts(kAddrNotes), (std::vector<std::string>{"Office", "", kAddrAutoNotes, kAddrAutoNotes, kAddrAutoNotes}));
  // The rule with the unknown MAC matches no gateway, so it gets no connection, description or
  // network.
  EXPECT_EQ(answer->Texts(kAddrConnections), (std::vector<std::string>{"", "", "1> a 2> b ", "", "1> a 2> b "}));
  EXPECT_EQ(answer->Texts(kAddrDescriptions),
            (std::vector<std::string>{"", "", "1> Wired 2> Radio ", "", "1> Wired 2> Radio "}));
  EXPECT_EQ(answer->Texts(kAddrNetwork), (std::vector<std::string>{"", "", "Home", "", "Home"}));
  EXPECT_EQ(answer->Numbers(kAddrWireless), (std::vector<LONG>{0, 0, -1, 0, -1})) << "the last record's flag";

  // One connection behind the gateway: its own texts, without numbers.
  auto machine = plat::net::MachineNetwork{};
  // A single connection is shown as its bare name, with no number and no trailing space.
  machine.adapters = {GatewayAdapter("{0B1C0005-0000-0000-0000-000000000002}", "Radio", u"b", "192.168.5.30", true)};
  machine.neighbours = {{"192.168.5.1", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}, true}};
  ptxtest::SetMachineNetwork(machine);
  answer = Listed();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Texts(kAddrConnections), (std::vector<std::string>{"", "", "b", "", "b"}));
  EXPECT_EQ(answer->Texts(kAddrDescriptions), (std::vector<std::string>{"", "", "Radio", "", "Radio"}));

  // No adapters to be had: every rule the firewall made shows no connection.
  ptxtest::SetMachineNetwork({});
  answer = Listed();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->Succeeded());
  EXPECT_EQ(answer->Texts(kAddrConnections), none);
  EXPECT_EQ(answer->Texts(kAddrNetwork), none);
  EXPECT_EQ(answer->Numbers(kAddrWireless), (std::vector<LONG>{0, 0, 0, 0, 0}));
  // Notes depend only on the rule, so they stay the same without adapters.
  EXPECT_EQ(answer->Texts(kAddrNotes), (std::vector<std::string>{"Office", "", kAddrAutoNotes, kAddrAutoNotes, kAddrAutoNotes}));
}

TEST_F(AddressList, AFailingReadDeliversNoPartOfTheList) {
  Rule(0, CComVariant(false), u"10.0.0.1", u"10.0.0.1", 2, -1.0);
  Rule(0, CComVariant(false), u"10.0.0.2", u"10.0.0.2", 2, -1.0);
  auto broken = Rule(0, CComVariant(false), u"10.0.0.3", u"10.0.0.3", 2, -1.0);
  // Without this property the third rule's read fails.
  broken->values.erase(HVFW_IPRULE_ACCESS_LEVEL);
  const auto answer = Listed();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Size(), 16u);
  EXPECT_FALSE(answer->Succeeded());
  EXPECT_EQ(answer->Element(0), CComVariant(HVERROR_UNKNOWN_PROPERTY));
  EXPECT_EQ(answer->Text(1), "Error occurred, functionID=34, hr=0x0, hrHv=0x6020006");
  // Every list element is left empty, so the rows read before the failure are not delivered.
  for (std::size_t k = kAddrWireless; k <= kAddrNotes; ++k) EXPECT_EQ(answer->Element(k).vt, VT_EMPTY) << k;
  // The rows read before the failure keep their ids.
  uishim::ListCache& cache = Facade().Cache(ShimList::IPAddresses);
  EXPECT_EQ(cache.LastId(), 2u);
  EXPECT_NE(cache.Find(2), nullptr);
}

TEST_F(AddressList, TwoListingsAtOnceBothDeliverAndTheFirstsIdsGoWithTheRebuild) {
  for (const char16_t* address : {u"10.0.0.1", u"10.0.0.2", u"10.0.0.3"})
    Rule(0, CComVariant(false), address, address, 2, -1.0);
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  // Each call returns at once; both answers then arrive through the callback, and WaitForCalls
  // collects them.
  ASSERT_EQ(Facade().as_GetIPAddresses(result.AsVariant(), &plResult), S_OK);
  ASSERT_EQ(Facade().as_GetIPAddresses(result.AsVariant(), &plResult), S_OK);
  ASSERT_TRUE(recorder_.WaitForCalls(2, ptxtest::kPatience));
  ASSERT_TRUE(lists_test::RunnerIdle());
  for (const auto& call : recorder_.Calls()) {
    const Answer answer{call.name, call.arguments};
    // Each listing numbers its rows from 1 on its own, so both answers carry the same ids.
    EXPECT_EQ(answer.Numbers(kAddrId), (std::vector<LONG>{1, 2, 3}));
  }
  // The list shrinks; the next listing numbers what is left, and the first listings' last
  // id names no row any more.
  List(HVFWCONFIG_IP_RULES).items.pop_back();
  ASSERT_TRUE(Listed());
  ptxtest::ScriptResult edit({u"successful", u"bstrErrorMessage"});
  ASSERT_EQ(Facade().EditIPAddress(CComVariant(3), CComVariant(u""), CComVariant(0), CComVariant(u"10.0.0.9"),
                                   CComVariant(u"10.0.0.9"), CComVariant(2), CComVariant(-1), edit.AsVariant(),
                                   &plResult),
            S_OK);
  // Id 3 belonged to the listing before the rebuild and names no row now, so the edit reports
  // failure.
  EXPECT_EQ(plResult, 0x06000057);
  EXPECT_EQ(edit.Value(u"successful"), CComVariant(false));
}

TEST_F(AddressList, WithoutACallbackTheListGoesOnTheBus) {
  lists_test::BusWatch bus;
  ASSERT_TRUE(bus.Ready());
  auto user = Rule(0, CComVariant(false), u"10.0.0.1", u"10.0.0.1", 2, -1.0);
  user->values[HVFW_IPRULE_DESCRIPTION] = CComVariant(u"Office");
  user->values[HVFW_IPRULE_DATE_MODIFIED] = CComVariant(46023.25, VT_DATE);
  Rule(0, CComVariant(true), u"192.168.5.0", u"192.168.5.255", 3, -1.0);
  // Without a callback the same answer is published on the bus as JSON, with field names of its
  // own.
  Facade().SetCallback(nullptr);
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  ASSERT_EQ(Facade().as_GetIPAddresses(result.AsVariant(), &plResult), S_OK);
  const auto payloads = bus.Payloads(1);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(bus.Names(), (std::vector<std::u16string>{u"Core.Firewall.NetworkConnection"}));
  EXPECT_EQ(plat::Utf16ToUtf8(payloads[0]),
            std::string("{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"connections\":["
                        "{\"notes\":\"Office\",\"StartAddress\":\"10.0.0.1\",\"EndAddress\":\"10.0.0.1\","
                        "\"dateModified\":\"1/1/2026\",\"networkName\":\"\",\"connectionName\":\"\","
                        "\"adapterDesc\":\"\",\"uniqueID\":1,\"IPType\":0,\"network_type\":2,\"ExpiresIn\":-1,"
                        "\"isWireless\":false,\"autoCreated\":false},"
                        "{\"notes\":\"") +
                kAddrAutoNotes +
                "\",\"StartAddress\":\"192.168.5.0\",\"EndAddress\":\"192.168.5.255\",\"dateModified\":\"\","
                "\"networkName\":\"Home\",\"connectionName\":\"1> a 2> b \",\"adapterDesc\":\"1> Wired 2> Radio "
                "\",\"uniqueID\":2,\"IPType\":1,\"network_type\":3,\"ExpiresIn\":-1,\"isWireless\":true,"
                "\"autoCreated\":true}]}");
}

}  // namespace
