// The firewall's state on the in-process bus, with the settings manager the bus hosts: the
// interface asks and switches, the module answers with replies or new messages (told
// apart by the header's reply flag), and a change of the ignore-firewall property leads
// to exactly one new state message.
#include "messagebus/client/message_bus_client.h"
#include "messagebus/client/reply.h"
#include "module/tests/handlers/handler_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/patience.h>

#include <mutex>

namespace module_test {
namespace {

using Tavin::MessageHeader;
using namespace std::chrono_literals;

constexpr char16_t kIgnoreFirewall[] = u"Core.Protection.IgnoreFirewall";

class StateOnTheBus : public ptxtest::MachineTest {
 protected:
  StateOnTheBus() {
    // The bus hosts the settings manager when it is listed before the first client opens it.
    InstallSettingsManager(ptxtest::BuildFile(PTX_SETTINGS_MANAGER));
    ui_ = Tavin::MessageBusClient::getInstance();
    uiSettings_ = Tavin::SettingsManagerClient::getInstance();
    if (!ui_) return;
    for (const LONG id : {HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFWCONFIG_SECURITY_SETTINGS}) {
      categories_[id] = ptxtest::MakeDouble<api_double::CategoryDouble>();
      root_->categories[id] = {ATL::CComVariant(static_cast<IDispatch*>(categories_[id]))};
    }
    categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values[0] = ATL::CComVariant(true);
    categories_[HVFWCONFIG_SECURITY_SETTINGS]->values[9] = ATL::CComVariant(true);
    EXPECT_EQ(ui_->subscribeSimple(u"Core.Firewall.State",
                                   [this](std::shared_ptr<Tavin::Message> message) {
                                     std::lock_guard guard(lock_);
                                     states_.push_back({message->payload(), message->header()->flags()});
                                     return DWORD{0};
                                   }),
              0u);
  }
  ~StateOnTheBus() override {
    if (module_) {
      module_->uninitialize();
      module_.reset();
    }
    if (ui_) ui_->unsubscribe(u"Core.Firewall.State");
  }

  void StartModule() {
    auto container = std::make_shared<Fennrock::IOCContainer>();
    std::shared_ptr<Tavin::SettingsManagerClient> client = Tavin::SettingsManagerClient::getInstance();
    ASSERT_TRUE(client);
    container->registerInstance<Tavin::SettingsManagerClient>(Fennrock::kUnnamedRegistration, client);
    container->registerInstance<Tavin::SettingsManager>(Fennrock::kUnnamedRegistration, client);
    module_ = std::make_unique<Tavin::PtxModuleImpl>(container);
    std::shared_ptr<Tavin::MessageBus> bus = Tavin::MessageBusClient::getInstance();
    ASSERT_TRUE(bus);
    ASSERT_EQ(module_->baseInitialize(u"PtxModule", u"", {},
                                      std::make_shared<Tavin::internal::ModuleManagerShim>(nullptr, nullptr), bus),
              0u);
    ASSERT_EQ(module_->initialize(), 0u);
    ASSERT_EQ(module_->start(), 0u);
  }

  struct State {
    std::u16string payload;
    DWORD flags = 0;
  };
  std::vector<State> States() {
    std::lock_guard guard(lock_);
    return states_;
  }
  bool AwaitStates(std::size_t count) {
    return ptxtest::Eventually([&] { return States().size() >= count; });
  }
  // A request of the interface and its reply (empty when none came).
  std::shared_ptr<Tavin::Message> Ask(const std::u16string& name) {
    std::shared_ptr<Tavin::Reply> reply;
    if (ui_->request(Tavin::createMessage(name, u"UI", u""), reply, 5000) != 0 || !reply) return nullptr;
    return reply->getStatus() == Tavin::kReplyReceived ? reply->getMessage() : nullptr;
  }
  void Tell(const std::u16string& name, const std::u16string& payload) {
    EXPECT_EQ(ui_->publish(Tavin::createMessage(name, u"UI", payload)), 0u);
  }
  // Everything the module had queued before this is handled once its HIPS answer comes.
  void AwaitQuiet() {
    const auto hips = Ask(u"Core.Firewall.HIPS.State");
    ASSERT_TRUE(hips);
    EXPECT_EQ(hips->payload(), u"{\"hips.enabled\":true}");
  }

  CInitCom com_;
  ptxtest::InProcessBus inProcess_;
  std::u16string busPath_ = ptxtest::InstallBuiltMessageBus();
  ATL::CComPtr<ATL::CComObject<FacadeDouble>> facade_ = ptxtest::MakeDouble<FacadeDouble>();
  ptxtest::ScopedClassDouble facadeClass_{CLSID_FirewallSettings, static_cast<IHvFWSettings*>(facade_)};
  ATL::CComPtr<ATL::CComObject<SwitchRecorder>> root_ = ptxtest::MakeDouble<SwitchRecorder>();
  std::map<LONG, ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>>> categories_;
  ptxtest::ScopedClassDouble rootClass_{CLSID_HvPersonalFirewallConfig, static_cast<IHvFW*>(root_)};
  std::unique_ptr<Tavin::MessageBus> ui_;
  std::unique_ptr<Tavin::SettingsManagerClient> uiSettings_;
  std::mutex lock_;
  std::vector<State> states_;
  std::unique_ptr<Tavin::PtxModuleImpl> module_;
};

TEST_F(StateOnTheBus, TheInterfaceAsksSwitchesAndFollowsTheIgnoreFirewallProperty) {
  ASSERT_TRUE(ui_ && uiSettings_);
  ASSERT_TRUE(uiSettings_->setProperty(kIgnoreFirewall, u"{\"ignore_firewall\":false}", 5000ms));
  ASSERT_NO_FATAL_FAILURE(StartModule());
  // The first read of the property in start leads to one state.
  ASSERT_TRUE(AwaitStates(1));
  EXPECT_EQ(States()[0].payload, u"{\"state\":\"on\",\"off_by_user\":false,\"error\":false}");

  // The property changes: one new state, with "off_by_user" true.
  ASSERT_TRUE(uiSettings_->setProperty(kIgnoreFirewall, u"{\"ignore_firewall\":true}", 5000ms));
  ASSERT_TRUE(AwaitStates(2));
  AwaitQuiet();
  ASSERT_EQ(States().size(), 2u);
  EXPECT_EQ(States()[1].payload, u"{\"state\":\"on\",\"off_by_user\":true,\"error\":false}");
  EXPECT_EQ(States()[1].flags & MessageHeader::kReplyFlag, 0u);

  // Asked for the state: the reply to the request.
  const auto answer = Ask(u"Core.Firewall.RefreshState");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name(), u"Core.Firewall.State");
  EXPECT_EQ(answer->payload(), u"{\"state\":\"on\",\"off_by_user\":true,\"error\":false}");
  EXPECT_NE(answer->header()->flags() & MessageHeader::kReplyFlag, 0u);

  // Switched off ("Off" in any case): announced as a new message. (The bus also hands
  // subscribers a copy of the reply above, so states are counted by their text.)
  const std::u16string off = u"{\"state\":\"off\",\"off_by_user\":true,\"error\":false}";
  const auto offStates = [&] {
    std::vector<State> found;
    for (const State& state : States())
      if (state.payload == off) found.push_back(state);
    return found;
  };
  Tell(u"Core.Firewall.ChangeState", u"{\"state\":\"Off\"}");
  ASSERT_TRUE(ptxtest::Eventually([&] { return !offStates().empty(); }));
  EXPECT_EQ(offStates()[0].flags & MessageHeader::kReplyFlag, 0u);
  // "of" is refused and touches nothing.
  Tell(u"Core.Firewall.ChangeState", u"{\"state\":\"of\"}");
  AwaitQuiet();
  EXPECT_EQ(offStates().size(), 1u);
  EXPECT_EQ(root_->switches, std::vector<bool>{false});
}

}  // namespace
}  // namespace module_test
