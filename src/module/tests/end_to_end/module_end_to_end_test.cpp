// PtxModule end to end: the product installed on a machine root, the firewall service in
// the console service host and PtxModule in the module host's program (children of the
// test), the settings manager in the bus's broker, and this test the suite's interface on
// the bus. PtxModule's settings facade (PtxShm) and configuration object (PtxApi) reach the
// service through the proxies; the facade publishes the rule lists the module asks for.
#include "messagebus/client/message_bus_client.h"
#include "module/settings/settings_manager_client.h"
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/ptx_util.h"
#include "uishim/json/json_parser.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>
#include <win32/text/utf.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace module_test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstalledPtxModule[] = "C:\\Program Files\\Halvex\\PTX\\PtxModule.dll";

// The interface's side of the bus: what it was sent, by message name.
class InterfaceOnTheBus {
 public:
  InterfaceOnTheBus() : bus_(Tavin::MessageBusClient::getInstance()) {}
  ~InterfaceOnTheBus() {
    for (const auto& name : names_) bus_->unsubscribe(name);
  }
  bool Ready() const { return bus_ != nullptr; }
  bool Follow(const std::u16string& name) {
    names_.push_back(name);
    return bus_->subscribeSimple(name, [this](std::shared_ptr<Tavin::Message> message) {
      std::lock_guard guard(lock_);
      seen_[message->name()].push_back(message->payload());
      return DWORD{0};
    }) == 0;
  }
  void Send(const std::u16string& name, const std::u16string& payload) {
    EXPECT_EQ(bus_->publish(Tavin::createMessage(name, u"UI", payload)), 0u);
  }
  std::vector<std::u16string> Seen(const std::u16string& name) {
    std::lock_guard guard(lock_);
    return seen_[name];
  }
  // The first payload of `name` after the first `after`, for which `wanted` holds.
  std::optional<std::u16string> Await(const std::u16string& name, std::size_t after,
                                      const std::function<bool(const std::u16string&)>& wanted) {
    std::optional<std::u16string> found;
    ptxtest::Eventually([&] {
      const auto payloads = Seen(name);
      for (std::size_t k = after; k < payloads.size(); ++k)
        if (wanted(payloads[k])) {
          found = payloads[k];
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::unique_ptr<Tavin::MessageBus> bus_;
  std::vector<std::u16string> names_;
  std::mutex lock_;
  std::map<std::u16string, std::vector<std::u16string>> seen_;
};

bool Holds(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

// Whether the running service's engine answers: the service reports running first and
// makes its engine after its start delay; until then it refuses a change of the settings,
// and the module announces no new state.
bool EngineAnswers() {
  const CInitCom com;
  ATL::CComBSTR xml;
  return SUCCEEDED(CPTXUtil::ReadSettingsFromService(PTX_SETTINGS_RUNTIME, &xml)) && xml.Length() > 0;
}

// The row of the address `start` in a "Core.Firewall.NetworkConnection" payload: its
// "uniqueID", or nothing when the list has no such row.
std::optional<std::int64_t> AddressRow(const std::u16string& payload, const std::u16string& start) {
  Tavin::JSONParser list;
  std::vector<std::u16string> rows;
  if (!list.parse(payload) || !list.getObjectArray(u"connections", rows)) return std::nullopt;
  for (const std::u16string& text : rows) {
    Tavin::JSONParser row;
    std::u16string address;
    std::int64_t id = 0;
    if (row.parse(text) && row.getString(u"StartAddress", address) && address == start && row.getInt64(u"uniqueID", id))
      return id;
  }
  return std::nullopt;
}

TEST(PtxModuleEndToEnd, TheInterfaceDrivesTheRunningServiceThroughTheModule) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // adopts the bus's broker and what COM starts detached
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  ptxtest::Program service = ptxtest::ConsoleServiceHost(root.path());
  ASSERT_TRUE(service.Says("HvSvHost: HvPTXSvc RUNNING\n")) << service.Output();
  ASSERT_TRUE(ptxtest::Eventually(EngineAnswers)) << service.Output();
  ptxtest::Program host(ptxtest::BuildFile(PTX_MODULE_HOST_PROGRAM), {kInstalledPtxModule, "--name", "PtxModule"},
                        root.path());
  ASSERT_TRUE(host.Says("ModuleHost: StartModule: 0x00000000")) << host.Output();
  EXPECT_TRUE(host.Says("ModuleHost: InitializeModuleV2: 0x00000000")) << "the settings facade was made\n"
                                                                     << host.Output();

  const CInitCom com;
  InterfaceOnTheBus ui;
  ASSERT_TRUE(ui.Ready());
  for (const char16_t* name :
       {u"Core.Firewall.State", u"Core.Firewall.TrafficController", u"Core.Firewall.NetworkConnection"})
    ASSERT_TRUE(ui.Follow(name));
  std::unique_ptr<Tavin::SettingsManagerClient> settings = Tavin::SettingsManagerClient::getInstance();
  ASSERT_TRUE(settings);

  // Switched off: the new state is announced.
  std::size_t states = ui.Seen(u"Core.Firewall.State").size();
  ui.Send(u"Core.Firewall.ChangeState", u"{\"state\":\"off\"}");
  const auto off = ui.Await(u"Core.Firewall.State", states, [](const std::u16string& p) {
    return Holds(p, u"\"state\":\"off\"");
  });
  ASSERT_TRUE(off.has_value()) << host.Output() << service.Output();
  EXPECT_EQ(*off, u"{\"state\":\"off\",\"off_by_user\":false,\"error\":false}");

  // The traffic controller's level: kept as a property and published, the same text.
  ui.Send(u"Core.Firewall.RefreshTrafficController", u"");
  const auto level = ui.Await(u"Core.Firewall.TrafficController", 0, [](const std::u16string&) { return true; });
  ASSERT_TRUE(level.has_value()) << host.Output();
  EXPECT_TRUE(Holds(*level, u"\"traffic_controller\":\"")) << plat::Utf16ToUtf8(*level);
  std::u16string kept;
  EXPECT_TRUE(settings->getProperty(u"Core.Firewall.TrafficController", kept, 5000ms));
  EXPECT_EQ(kept, *level);

  // The suite says the firewall is off on the user's wish: the next state says so.
  states = ui.Seen(u"Core.Firewall.State").size();
  ASSERT_TRUE(settings->setProperty(u"Core.Protection.IgnoreFirewall", u"{\"ignore_firewall\":true}", 5000ms));
  const auto byUser = ui.Await(u"Core.Firewall.State", states, [](const std::u16string& p) {
    return Holds(p, u"\"off_by_user\":true");
  });
  ASSERT_TRUE(byUser.has_value()) << host.Output();
  EXPECT_EQ(*byUser, u"{\"state\":\"off\",\"off_by_user\":true,\"error\":false}");

  // An address rule: the facade publishes the list the module asks for, with the added row,
  // then without it once it is deleted by its row id.
  const auto refreshed = [&](const std::function<bool(const std::u16string&)>& wanted) {
    const std::size_t lists = ui.Seen(u"Core.Firewall.NetworkConnection").size();
    ui.Send(u"Core.Firewall.RefreshNetworkConnection", u"");
    return ui.Await(u"Core.Firewall.NetworkConnection", lists, wanted);
  };
  const std::u16string start = u"10.1.2.3";
  const auto first = refreshed([](const std::u16string&) { return true; });
  ASSERT_TRUE(first.has_value()) << host.Output();
  EXPECT_FALSE(AddressRow(*first, start).has_value()) << plat::Utf16ToUtf8(*first);
  ui.Send(u"Core.Firewall.AddNetworkConnection",
          u"{\"notes\":\"e2e-lan\",\"IPType\":0,\"IsIpV4\":true,\"StartAddress\":\"10.1.2.3\","
          u"\"EndAddress\":\"10.1.2.3\",\"network_type\":1,\"ExpiresIn\":-1}");
  const auto added = refreshed([&](const std::u16string& p) { return AddressRow(p, start).has_value(); });
  ASSERT_TRUE(added.has_value()) << host.Output();
  EXPECT_TRUE(Holds(*added, u"\"notes\":\"e2e-lan\"")) << plat::Utf16ToUtf8(*added);
  const std::int64_t id = *AddressRow(*added, start);
  ui.Send(u"Core.Firewall.DeleteNetworkConnection",
          u"{\"uniqueIDs\":\"" + plat::Utf8ToUtf16(std::to_string(id)) + u"\"}");
  const auto deleted = refreshed([&](const std::u16string& p) { return !AddressRow(p, start).has_value(); });
  EXPECT_TRUE(deleted.has_value()) << host.Output();
}

}  // namespace
}  // namespace module_test
