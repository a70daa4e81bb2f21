// The module object: its 35 subscriptions, its queue and worker, its start and
// uninitialise, and its destruction.
#include "module/tests/facade_double.h"
#include "module/tests/worker/worker_fixture.h"
#include "shared/tests/class_double.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

namespace module_test {
namespace {

using Tavin::MODULE_STATUS_SUCCESS;
using Tavin::MODULE_STATUS_UNSUCCESSFUL;

// The names the module is expected to subscribe to. Tests compare them sorted against the bus
// double's records, so subscription order is not asserted.
const std::vector<std::u16string>& TableNames() { return ModuleMessageNames(); }

// Sorts the copy taken by value, so comparisons ignore order.
std::vector<std::u16string> Sorted(std::vector<std::u16string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class ModuleWorker : public WorkerTestBase {
 protected:
  // The messages of the function `function` that the log holds, once `count` came.
  bool AwaitLines(const std::u16string& function, std::size_t count) {
    // True once the log holds at least `count` lines from `function`.
    return ptxtest::Eventually([&] { return log_.LinesOf(function).size() >= count; });
  }
  std::vector<std::string> MessagesOf(const std::u16string& function) const {
    std::vector<std::string> messages;
    for (const auto& line : log_.LinesOf(function)) messages.push_back(line.message);
    return messages;
  }
  // The handler's first lines (level 1), without what its work logged after them.
  std::vector<std::string> FirstLinesOf(const std::u16string& function) const {
    std::vector<std::string> messages;
    // Level 1 marks a handler's opening line; deeper levels are left out.
    for (const auto& line : log_.LinesOf(function))
      if (line.level == 1) messages.push_back(line.message);
    return messages;
  }
  bool AwaitFirstLines(const std::u16string& function, std::size_t count) {
    return ptxtest::Eventually([&] { return FirstLinesOf(function).size() >= count; });
  }

  // Captures every log line of the test, grouped by the function that logged it.
  ptxtest::LogCapture log_;
};

TEST_F(ModuleWorker, InitializeSubscribesTheThirtyFiveNamesAndWantsTheSettingsFacade) {
  // No settings facade is registered: the names are subscribed all the same.
  EXPECT_EQ(Initialize(), MODULE_STATUS_UNSUCCESSFUL);
  // The full set of names is subscribed even though initialize fails.
  EXPECT_EQ(Sorted(bus_->SubscribedNames()), Sorted(TableNames()));
  EXPECT_EQ(module_->handlers().size(), 35u);
  // Exactly one facade-creation line, at level 4. rfind(..., 0) == 0 is a starts-with test, since
  // the hr value varies.
  const auto created = log_.LinesOf(u"Tavin::PtxModuleImpl::CreateFirewallInstance");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].level, 4);
  EXPECT_EQ(created[0].message.rfind("HvPersonalFirewallSetting create failed: hr 0x", 0), 0u) << created[0].message;
  EXPECT_EQ(MessagesOf(u"Tavin::PtxModuleImpl::initialize").front(), "PTXModule CoFreeUnusedLibraries");

  // The worker runs all the same.
  bus_->Deliver(u"Core.Firewall.SetState");
  // The worker still handles a delivered message after the failed initialize.
  EXPECT_TRUE(AwaitLines(u"Tavin::PtxModuleImpl::SetState", 1));
}

TEST_F(ModuleWorker, InitializeSucceedsWithTheSettingsFacade) {
  auto facade = ptxtest::MakeDouble<FacadeDouble>();
  // Serves the facade double for CLSID_FirewallSettings while `served` lives.
  ptxtest::ScopedClassDouble served(CLSID_FirewallSettings, static_cast<IHvFWSettings*>(facade));
  EXPECT_EQ(Initialize(), MODULE_STATUS_SUCCESS);
  // Initialize creates the facade exactly once.
  EXPECT_EQ(served.Creations(), 1);
}

TEST_F(ModuleWorker, ARefusedSubscriptionEndsInitializeWithItsStatus) {
  // Refusing a single name is enough to fail initialize.
  bus_->refused[u"Core.Firewall.SetHistory"] = true;
  EXPECT_EQ(Initialize(), MODULE_STATUS_UNSUCCESSFUL);
  // Fewer than 35 subscriptions stay on record after the refusal.
  EXPECT_LT(bus_->SubscribedNames().size(), 35u);
  const auto messages = MessagesOf(u"Tavin::PtxModuleImpl::initialize");
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Subscription to 'Core.Firewall.SetHistory' failed. Status: 0x80000002"),
            messages.end());
  // After the refusal, initialize logs no attempt to create the facade.
  EXPECT_TRUE(log_.LinesOf(u"Tavin::PtxModuleImpl::CreateFirewallInstance").empty()) << "no facade made";
}

// Rows that share a handler, and a name delivered twice: each delivery is handled once,
// in arrival order.
TEST_F(ModuleWorker, SharedRowsReachOneHandlerInArrivalOrder) {
  // The status is ignored: with no facade it fails, but the worker still runs, as the first test
  // shows.
  Initialize();
  const std::pair<const char16_t*, const char16_t*> shared[] = {
      {u"Core.Firewall.RefreshState", u"Tavin::PtxModuleImpl::refresh_state"},
      {u"Core.Firewall.ProtectionStatusChange", u"Tavin::PtxModuleImpl::refresh_state"},
      {u"UI_CONTAINER.DESTROY_WINDOW", u"Tavin::PtxModuleImpl::UnloadFWModule"},
      {u"Core.Firewall.UIClosed", u"Tavin::PtxModuleImpl::UnloadFWModule"},
  };
  // Two names per handler, delivered in table order.
  for (const auto& [name, function] : shared) bus_->Deliver(name);
  ASSERT_TRUE(AwaitFirstLines(u"Tavin::PtxModuleImpl::refresh_state", 2));
  ASSERT_TRUE(AwaitFirstLines(u"Tavin::PtxModuleImpl::UnloadFWModule", 2));
  // The handler's opening lines follow delivery order.
  EXPECT_EQ(FirstLinesOf(u"Tavin::PtxModuleImpl::refresh_state"),
            (std::vector<std::string>{"Processing: Core.Firewall.RefreshState",
                                      "Processing: Core.Firewall.ProtectionStatusChange"}));

  for (const char16_t* name : {u"Core.Firewall.SetLinkward", u"Core.Firewall.EditLinkward"}) Record(name);
  // The same name delivered twice is recorded twice, in place.
  for (const char16_t* name : {u"Core.Firewall.SetLinkward", u"Core.Firewall.EditLinkward", u"Core.Firewall.SetLinkward"})
    bus_->Deliver(name);
  ASSERT_TRUE(handled_.AwaitCount(3));
  EXPECT_EQ(handled_.Names(), (std::vector<std::u16string>{u"Core.Firewall.SetLinkward", u"Core.Firewall.EditLinkward",
                                                           u"Core.Firewall.SetLinkward"}));
}

TEST_F(ModuleWorker, TheIgnoreFirewallRowReadsItsPropertyNotTheMessage) {
  Initialize();
  // The body is not JSON, yet the handler still runs and logs the property name.
  bus_->Deliver(u"Core.Protection.IgnoreFirewall", u"not even json");
  ASSERT_TRUE(AwaitFirstLines(u"Tavin::PtxModuleImpl::onPropertyIgnoreFirewallAlert", 1));
  EXPECT_EQ(FirstLinesOf(u"Tavin::PtxModuleImpl::onPropertyIgnoreFirewallAlert"),
            std::vector<std::string>{"Processing property: Core.Protection.IgnoreFirewall"});
}

// A failing handler, one that throws, a message without a row and an empty message: each
// is logged and dropped, and the worker goes on with the next.
TEST_F(ModuleWorker, TheWorkerOutlivesEveryFailureOfAHandler) {
  Initialize();
  // A recorder that reports failure still records the name, so SetHistory shows up in `handled_`.
  Record(u"Core.Firewall.SetHistory", MODULE_STATUS_UNSUCCESSFUL);
  module_->handlers()[u"Core.Firewall.SetLinkward"] = [](const std::shared_ptr<Tavin::Message>&) -> DWORD {
    throw std::runtime_error("malformed list");
  };
  module_->handlers()[u"Core.Firewall.EditLinkward"] = [](const std::shared_ptr<Tavin::Message>&) -> DWORD {
    throw std::out_of_range("row");
  };
  Record(u"Core.Firewall.UIOpened");
  bus_->Deliver(u"Core.Firewall.SetHistory");
  bus_->Deliver(u"Core.Firewall.SetLinkward");
  bus_->Deliver(u"Core.Firewall.EditLinkward");
  // These two skip the bus and go straight onto the work queue: one name without a row, then a
  // null message.
  module_->callback_enqueue_message(Tavin::createMessage(u"Core.Firewall.NoSuchRow", u"Test", u"{}"));
  module_->callback_enqueue_message(nullptr);
  bus_->Deliver(u"Core.Firewall.UIOpened");
  // Only the two recorders record; the throwing handlers and the two queue-only entries leave no
  // name.
  ASSERT_TRUE(handled_.AwaitCount(2));
  EXPECT_EQ(handled_.Names(), (std::vector<std::u16string>{u"Core.Firewall.SetHistory", u"Core.Firewall.UIOpened"}));

  std::vector<std::pair<int, std::string>> worker;
  // Keeps the worker loop's error lines and drops its level-1 lines.
  for (const auto& line : log_.LinesOf(u"Tavin::PtxModuleImpl::process_message_queue"))
    if (line.level != 1) worker.emplace_back(line.level, line.message);
  const std::string unregistered =
      "PTX Module tried to use a worker method that is not registerd. This should never happen.";
  // 2147483650 is 0x80000002, the status the refused-subscription test logs in hex. EditLinkward's
  // out_of_range is logged with the same text as the name that has no row, so that line appears
  // twice.
  EXPECT_EQ(worker, (std::vector<std::pair<int, std::string>>{
                        {4, "Encountered error 2147483650l processing message Core.Firewall.SetHistory"},
                        {4, "Handler of Core.Firewall.SetLinkward failed: malformed list"},
                        {4, unregistered},
                        {4, unregistered},
                        {2, "Received an empty message on the work queue."}}));
}

// Destruction lets the worker finish what is queued (the running handler included) and
// drops what is delivered meanwhile.
TEST_F(ModuleWorker, DestructionDrainsTheQueueAndDropsLateMessages) {
  Initialize();
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Blocks the worker inside this handler until the gate opens, or at most kPatience, so the two
  // SetHistory messages wait in the queue.
  module_->handlers()[u"Core.Firewall.SetState"] = [this, opened](const std::shared_ptr<Tavin::Message>& message) {
    opened.wait_for(ptxtest::kPatience);
    handled_.Add(message->name());
    return DWORD{0};
  };
  Record(u"Core.Firewall.SetHistory");
  Record(u"Core.Firewall.UIOpened");
  bus_->Deliver(u"Core.Firewall.SetState");
  bus_->Deliver(u"Core.Firewall.SetHistory");
  bus_->Deliver(u"Core.Firewall.SetHistory");

  // Raw pointer kept so the test can poll accepting() while reset runs on the other thread.
  Tavin::PtxModuleImpl* module = module_.get();
  std::thread destroyer([&] { module_.reset(); });
  // Once the module stops accepting, destruction has begun while the worker is still held in
  // SetState.
  ASSERT_TRUE(ptxtest::Eventually([&] { return !module->accepting(); }));
  bus_->Deliver(u"Core.Firewall.UIOpened");  // late: dropped
  // Opening the gate lets the worker drain the queue, so the destroyer can finish.
  gate.set_value();
  destroyer.join();
  // All three messages queued before destruction are handled; UIOpened is not.
  EXPECT_EQ(handled_.Names(), (std::vector<std::u16string>{u"Core.Firewall.SetState", u"Core.Firewall.SetHistory",
                                                           u"Core.Firewall.SetHistory"}));
  EXPECT_EQ(Sorted(bus_->unsubscribed), Sorted(TableNames())) << "the bus lets go of the module's callables";
}

TEST_F(ModuleWorker, UninitializeTriesEveryNameAndReportsAFailure) {
  Initialize();
  // Makes every unsubscribe fail.
  bus_->unsubscribeStatus = MODULE_STATUS_UNSUCCESSFUL;
  EXPECT_EQ(module_->uninitialize(), MODULE_STATUS_UNSUCCESSFUL);
  // Every name is still tried after the first failure.
  EXPECT_EQ(Sorted(bus_->unsubscribed), Sorted(TableNames()));
  // One log line per failed name, 35 in all.
  EXPECT_EQ(MessagesOf(u"Tavin::PtxModuleImpl::uninitialize").size(), 35u);
  EXPECT_EQ(MessagesOf(u"Tavin::PtxModuleImpl::uninitialize").front().rfind("Failed unsubscribe(", 0), 0u);
  bus_->unsubscribeStatus = MODULE_STATUS_SUCCESS;
  bus_->unsubscribed.clear();
  module_.reset();
  // After uninitialize, destruction unsubscribes nothing further.
  EXPECT_TRUE(bus_->unsubscribed.empty()) << "nothing left to let go of";
}

TEST_F(ModuleWorker, StartFollowsTheIgnoreFirewallPropertyThroughTheSettingsClient) {
  struct Case {
    const char* what;
    bool registered;
    bool refused;
    DWORD status;
    const char* logged;
  };
  const Case cases[] = {
      {"no client", false, false, MODULE_STATUS_UNSUCCESSFUL, "Error getting the settings Mgr"},
      {"subscription refused", true, true, MODULE_STATUS_UNSUCCESSFUL, "Error susbscribing for setting."},
      {"following; the first read refused", true, false, MODULE_STATUS_SUCCESS,
       "It was not possible to get initial Ignore Firewall Alert value"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto settingsBus = std::make_shared<BusDouble>();
    // The refused case fails the subscription to the property-set notice.
    settingsBus->refused[u"SETTINGS_MANAGER_PROPERTY_SET"] = test.refused;
    // Every read of the property is refused at once (the first in start, then one per notice).
    for (int read = 0; read < 3; ++read) settingsBus->scripts.push_back({std::nullopt, Tavin::MODULE_STATUS_NO_SUBSCRIBERS});
    auto container = std::make_shared<Fennrock::IOCContainer>();
    // Only registered cases find a settings client in the container.
    if (test.registered)
      container->registerInstance<Tavin::SettingsManagerClient>(
          Fennrock::kUnnamedRegistration, std::make_shared<Tavin::SettingsManagerClient>(settingsBus));
    // The log accumulates across cases, so only lines added by this case are counted.
    const std::size_t before = log_.LinesOf(u"Tavin::PtxModuleImpl::start").size();
    // Built directly on the container, with no initialize, so only start is exercised.
    Tavin::PtxModuleImpl module(container);
    EXPECT_EQ(module.start(), test.status);
    const auto lines = log_.LinesOf(u"Tavin::PtxModuleImpl::start");
    // Each case adds exactly one start line.
    EXPECT_EQ(lines.size() - before, test.logged != nullptr ? 1u : 0u);
    // Guards back() in case the expected line never came.
    if (test.logged != nullptr && lines.size() > before) {
      EXPECT_EQ(lines.back().message, test.logged);
    }
    if (test.status == MODULE_STATUS_SUCCESS) {
      // Start subscribes to the single property-set notice.
      EXPECT_EQ(settingsBus->SubscribedNames(), std::vector<std::u16string>{u"SETTINGS_MANAGER_PROPERTY_SET"});
      // A change notice of the property runs the handler; one of another property does not.
      const std::size_t handled = FirstLinesOf(u"Tavin::PtxModuleImpl::onPropertyIgnoreFirewallAlert").size();
      settingsBus->Deliver(u"SETTINGS_MANAGER_PROPERTY_SET", u"{\"name\":\"Core.Other\"}");
      settingsBus->Deliver(u"SETTINGS_MANAGER_PROPERTY_SET", u"{\"name\":\"Core.Protection.IgnoreFirewall\"}");
      // Only the notice naming Core.Protection.IgnoreFirewall adds a handler line; the Core.Other
      // notice adds none.
      EXPECT_EQ(FirstLinesOf(u"Tavin::PtxModuleImpl::onPropertyIgnoreFirewallAlert").size(), handled + 1);
    }
  }
}

}  // namespace
}  // namespace module_test
