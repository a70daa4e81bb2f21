// The system-service and intrusion-detection lists: texts named by resource ids, the
// port lists as text, the network type, intrusion names from the attack table, and what
// each list tells without a callback.
#include "shared/os/localized_string.h"
#include "uishim/tests/lists/list_fixture.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>

#include <string>
#include <vector>

namespace {

using namespace shim_test;
using lists_test::Answer;
using lists_test::CComVariant;

// NotifySystemServices's array elements.
enum ServiceElement {
  // Elements run from 3 (kSvcServiceId) to 13 (kSvcName), so the answer has 14 elements.
  kSvcServiceId = 3, kSvcForward, kSvcNetworkType, kSvcDescription, kSvcUdpRemote, kSvcTcpRemote, kSvcUdpLocal, kSvcTcpLocal, kSvcCategory,
  kSvcEnabled, kSvcName
};
// NotifyIntrusionDetections's.
enum IntrusionElement { kSvcIntrusionId = 3, kSvcIntrusionDescription, kSvcDetect, kSvcIntrusionName };

// Fixture for both lists: Service and Intrusion add config doubles, and Services and Intrusions
// ask the facade and wait for recorder_ to catch the notification.
class ServiceLists : public ShimTest {
 protected:
  ServiceLists() {
    // The localisation library supplies the texts that resource ids name.
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    ResetLocalizedStringsForTesting();
    Facade().SetCallback(recorder_.Dispatch());
  }
  ~ServiceLists() override {
    lists_test::RunnerIdle();
    ResetLocalizedStringsForTesting();
  }

  // A port list: a collection of ranges, each an item with its first and last port.
  static CComVariant Ports(std::vector<std::pair<LONG, LONG>> ranges) {
    // Each range is a category double whose item 0 is the first port and item 1 the last. The
    // first test expects a one-port range as a single number and ranges joined by commas, so
    // {{139,139},{445,445}} shows as "139,445", {{137,138}} as "137-138", and an empty list as "".
    auto list = ptxtest::MakeDouble<CollectionDouble>();
    for (const auto& [first, last] : ranges) {
      auto range = ptxtest::MakeDouble<CategoryDouble>();
      range->values = {{0, CComVariant(first)}, {1, CComVariant(last)}};
      list->items.push_back(range);
    }
    return CComVariant(static_cast<IDispatch*>(list));
  }
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> Service(const char16_t* name, const char16_t* resourceIds,
                                                         bool standardOnly) {
    // Every service gets the same category, description, ports, enabled true and forward false;
    // only the name, the resource ids and the standard-only flag differ between calls.
    auto service = ptxtest::MakeDouble<CategoryDouble>();
    service->values = {{HVFW_SYSSERVICE_NAME, CComVariant(name)},
                       {HVFW_SYSSERVICE_CATEGORY, CComVariant(u"Sharing")},
                       {HVFW_SYSSERVICE_DESCRIPTION, CComVariant(u"Stored description")},
                       {HVFW_SYSSERVICE_ENABLED, CComVariant(true)},
                       {HVFW_SYSSERVICE_UDP_LOCAL_PORTS, Ports({{137, 138}})},
                       {HVFW_SYSSERVICE_UDP_REMOTE_PORTS, Ports({})},
                       {HVFW_SYSSERVICE_TCP_LOCAL_PORTS, Ports({{139, 139}, {445, 445}})},
                       {HVFW_SYSSERVICE_TCP_REMOTE_PORTS, Ports({{1024, 65535}})},
                       {HVFW_SYSSERVICE_FORWARD, CComVariant(false)},
                       {HVFW_SYSSERVICE_STANDARD_ONLY, CComVariant(standardOnly)}};
    // Without resource ids the value is left out altogether, not stored as an empty text.
    if (resourceIds != nullptr) service->values[HVFW_SYSSERVICE_RESOURCE_ID] = CComVariant(resourceIds);
    List(HVFWCONFIG_SYSTEM_SERVICES).items.push_back(service);
    return service;
  }
  void Intrusion(LONG id, LONG value) {
    auto rule = ptxtest::MakeDouble<CategoryDouble>();
    // The test expects the value to set the detect column: 1 and 7 both give -1, and 0 gives 0.
    rule->values = {{HVFW_IDS_ID, CComVariant(id)}, {HVFW_IDS_VALUE, CComVariant(value)}};
    List(HVFWCONFIG_IDS_SETTINGS).items.push_back(rule);
  }

  std::optional<Answer> Services() {
    return lists_test::RunAndWait(recorder_, [&](const CComVariant& disp, LONG* result) {
      return Facade().as_GetSystemServices(disp, result);
    });
  }
  std::optional<Answer> Intrusions() {
    return lists_test::RunAndWait(recorder_, [&](const CComVariant& disp, LONG* result) {
      return Facade().as_GetIntrusionDetection(disp, result);
    });
  }

  ptxtest::CallbackRecorder recorder_;
};

TEST_F(ServiceLists, ServicesShowTheirLocalisedTextsPortsAndNetworkType) {
  // name=1234 and desc=99 replace the stored name and description with localised texts, while the
  // empty cate= leaves the stored category.
  Service(u"File sharing", u"name=1234;cate=;desc=99", true);
  // cate=1071x still gives a localised category, so trailing characters after the number do not
  // stop the lookup; the empty name= keeps "Printing".
  Service(u"Printing", u"name=;cate=1071x;junk=1072", false);  // a bare key is ignored
  // An id the library lacks leaves the stored name.
  Service(u"Remote desktop", u"name=55555", false);             // a text the library lacks
  Service(u"Discovery", nullptr, true);                         // no resource ids at all
  const auto answer = Services();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, u"NotifySystemServices");
  ASSERT_EQ(answer->Size(), 14u);
  ASSERT_TRUE(answer->Succeeded()) << answer->Text(1);
  // Ids are numbered 1 to 4 in the order the services were added.
  EXPECT_EQ(answer->Numbers(kSvcServiceId), (std::vector<LONG>{1, 2, 3, 4}));
  EXPECT_EQ(answer->Texts(kSvcName),
            (std::vector<std::string>{"File and printer sharing", "Printing", "Remote desktop", "Discovery"}));
  EXPECT_EQ(answer->Texts(kSvcCategory),
            (std::vector<std::string>{"Sharing", "Until the computer restarts", "Sharing", "Sharing"}));
  EXPECT_EQ(answer->Texts(kSvcDescription),
            (std::vector<std::string>{"Lets other computers on the network use this computer's shared files and "
                                      "printers.",
                                      "Stored description", "Stored description", "Stored description"}));
  // The network type follows the standard-only flag: true gives 0 and false gives 1.
  EXPECT_EQ(answer->Numbers(kSvcNetworkType), (std::vector<LONG>{0, 1, 1, 0}));
  // All services share one port set, so each port column repeats one text four times.
  EXPECT_EQ(answer->Texts(kSvcTcpLocal), std::vector<std::string>(4, "139,445"));
  EXPECT_EQ(answer->Texts(kSvcUdpLocal), std::vector<std::string>(4, "137-138"));
  EXPECT_EQ(answer->Texts(kSvcTcpRemote), std::vector<std::string>(4, "1024-65535"));
  EXPECT_EQ(answer->Texts(kSvcUdpRemote), std::vector<std::string>(4, ""));
  EXPECT_EQ(answer->Types(kSvcEnabled), std::vector<VARTYPE>(4, VT_BOOL));
  EXPECT_EQ(answer->Types(kSvcForward), std::vector<VARTYPE>(4, VT_BOOL));

  // A failing read ends the list with no part of it.
  List(HVFWCONFIG_SYSTEM_SERVICES).items[2]->values.erase(HVFW_SYSSERVICE_FORWARD);
  // The third service's forward read fails, so the whole list fails.
  const auto failed = Services();
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->Size(), 14u);
  EXPECT_FALSE(failed->Succeeded());
  EXPECT_EQ(failed->Text(1), "Error occurred, functionID=35, hr=0x0, hrHv=0x6020006");
  // Elements 3 to 13 all stay empty.
  for (std::size_t k = kSvcServiceId; k <= kSvcName; ++k) EXPECT_EQ(failed->Element(k).vt, VT_EMPTY) << k;
}

TEST_F(ServiceLists, IntrusionsAreNamedFromTheAttackTable) {
  Intrusion(2, 1);
  // Its name and description are both expected as "ABCD", the same text in both columns, and its
  // value 0 gives detect 0.
  Intrusion(0x41424344, 0);
  Intrusion(21, 7);
  const auto answer = Intrusions();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, u"NotifyIntrusionDetections");
  // Elements 3 to 6 give a size of 7.
  ASSERT_EQ(answer->Size(), 7u);
  ASSERT_TRUE(answer->Succeeded());
  // This notification leaves element 1 empty even on success.
  EXPECT_EQ(answer->Element(1).vt, VT_EMPTY) << "no message slot";
  EXPECT_EQ(answer->Numbers(kSvcIntrusionId), (std::vector<LONG>{1, 2, 3}));
  EXPECT_EQ(answer->Texts(kSvcIntrusionName), (std::vector<std::string>{"Land attack", "ABCD", "Stealth scan"}));
  EXPECT_EQ(answer->Texts(kSvcIntrusionDescription),
            (std::vector<std::string>{
                "A packet whose source and destination are the same computer, sent to make it stop responding.",
                "ABCD", "Packets with unusual flags, sent to learn which ports are open."}));
  EXPECT_EQ(answer->Numbers(kSvcDetect), (std::vector<LONG>{-1, 0, -1}));
}

TEST_F(ServiceLists, WithoutACallbackServicesGoOnTheBusAndIntrusionsNowhere) {
  lists_test::BusWatch bus;
  ASSERT_TRUE(bus.Ready());
  Service(u"File sharing", nullptr, false);
  Intrusion(2, 1);
  // The callback is cleared before both calls, so neither list can reach recorder_.
  Facade().SetCallback(nullptr);
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  ASSERT_EQ(Facade().as_GetIntrusionDetection(result.AsVariant(), &plResult), S_OK);
  // Waiting for idle lets the intrusion task finish before its cache is checked.
  ASSERT_TRUE(lists_test::RunnerIdle());
  // The list is built and numbered even though nobody is told of it.
  EXPECT_EQ(Facade().Cache(ShimList::IntrusionDetection).LastId(), 1u) << "the list was still built";
  ASSERT_EQ(Facade().as_GetSystemServices(result.AsVariant(), &plResult), S_OK);
  const auto payloads = bus.Payloads(1);
  ASSERT_EQ(payloads.size(), 1u) << "the intrusion list told nobody";
  EXPECT_EQ(bus.Names(), (std::vector<std::u16string>{u"Core.Firewall.PortsAndSystemServices"}));
  // The JSON carries only the local port texts, the row id as portsysid, and openportsto 1 for
  // this service made with standardOnly false, the same value the network type column shows for
  // such services.
  EXPECT_EQ(plat::Utf16ToUtf8(payloads[0]),
            "{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"ports\":[{\"name\":\"File sharing\","
            "\"category\":\"Sharing\",\"description\":\"Stored description\",\"portinfo\":[{\"tcp_local\":\"139,445\","
            "\"udp_local\":\"137-138\"}],\"enabled\":true,\"forwardactivity\":false,\"portsysid\":1,"
            "\"openportsto\":1}]}");
  EXPECT_TRUE(recorder_.Calls().empty());
}

}  // namespace
