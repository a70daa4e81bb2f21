// The module host's entry points: their handle checks, the catch-all frame, the host's
// parameters, the two initialisations and direct messages, with modules made for the test.
#include "messagebus/client/message_bus_client.h"
#include "module/framework/base_module.h"
#include "module/framework/module_functions.h"
#include "module/settings/settings_manager_client.h"
#include "module/tests/module_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>

#include <stdexcept>

namespace module_test {
namespace {

using Tavin::ModuleHandle;
using Tavin::MODULE_STATUS_INVALID_PARAMETER;
using Tavin::MODULE_STATUS_INVALID_STATE;
using Tavin::MODULE_STATUS_UNKNOWN_EXCEPTION;

// Fetched on each use and dereferenced unchecked, so the library must always return a table.
const Tavin::ModuleFunctions& Table() { return *Tavin::GetModuleFunctions(); }

// A module on the module base that records what the host made of it.
class RecordingModule : public Tavin::BaseModule {
 public:
  // Constructed with a null argument; manager and bus reach it only through the initialisation
  // entries or baseInitialize.
  RecordingModule() : BaseModule(nullptr) {}
  // Counts each call and returns the scripted status, so a test sees both whether the host reached
  // initialize and whether its status comes back unchanged.
  DWORD initialize() override {
    ++initializations;
    return initializeStatus;
  }
  // Throws on request so StartModule's catch-all frame can be exercised.
  DWORD start() override {
    if (throwOnStart) throw std::runtime_error("start");
    return 0;
  }
  int initializations = 0;
  DWORD initializeStatus = 0;
  bool throwOnStart = false;
};

// A module that is not on the module base.
class PlainModule : public Tavin::Module {
 public:
  // A status no other module in the file returns, so a test can tell the entry's result came
  // straight from here.
  DWORD initialize() override { return 0x80000004; }
  DWORD start() override { return 0; }
  DWORD stop() override { return 0; }
  DWORD uninitialize() override { return 0; }
  // Fails the test if the host ever calls it for a module that is not a BaseModule.
  DWORD baseInitialize(const std::u16string&, const std::u16string&, const Tavin::HostParameters&,
                       std::shared_ptr<Tavin::internal::ModuleManagerShim>,
                       std::shared_ptr<Tavin::MessageBus>) override {
    ADD_FAILURE() << "the base part is skipped";
    return 0;
  }
};

// A handle the host owns until DestroyModule frees it.
template <class T>
ModuleHandle* HandleOf(std::unique_ptr<T> module) {
  // Ownership passes to the handle with DeleteModule as its deleter, so only DestroyModule frees
  // it; an empty pointer gives a handle whose module is null.
  auto handle = std::make_unique<ModuleHandle>();
  handle->deleter = &Tavin::DeleteModule;
  handle->module = module.release();
  return handle.release();
}

class ModuleFunctions : public ptxtest::MachineTest {
 protected:
  // Only the messages at level 4 that the capture attributes to `entry` are kept, in log order.
  std::vector<std::string> ErrorsOf(const char16_t* entry) const {
    std::vector<std::string> messages;
    for (const auto& line : log_.LinesOf(entry))
      if (line.level == 4) messages.push_back(line.message);
    return messages;
  }

  ptxtest::LogCapture log_;
};

// Each entry must refuse a null handle before touching any other argument, and log exactly one
// message under its own name.
TEST_F(ModuleFunctions, EveryEntryRefusesAMissingHandle) {
  struct Case {
    const char16_t* entry;
    std::function<DWORD(ModuleHandle*)> call;
  };
  // A null table of another type, cast only to fit the last parameter of InitializeModuleV2.
  const msgbus::FunctionTable* noBus = nullptr;
  const Case cases[] = {
      {u"DestroyModule", [](ModuleHandle* h) { return Table().DestroyModule(h); }},
      {u"InitializeModule",
       [](ModuleHandle* h) { return Table().InitializeModule(h, u"m", u"", 0, nullptr, nullptr, nullptr, nullptr); }},
      {u"StartModule", [](ModuleHandle* h) { return Table().StartModule(h); }},
      {u"StopModule", [](ModuleHandle* h) { return Table().StopModule(h); }},
      {u"UninitializeModule", [](ModuleHandle* h) { return Table().UninitializeModule(h); }},
      {u"DirectMessage", [](ModuleHandle* h) { return Table().DirectMessage(h, nullptr, u"n", u"s", u"{}"); }},
      {u"InitializeModuleV2",
       [&](ModuleHandle* h) {
         return Table().InitializeModuleV2(h, u"m", u"", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           reinterpret_cast<const Tavin::MessageBusFunctions*>(noBus));
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(test.entry));
    EXPECT_EQ(test.call(nullptr), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ErrorsOf(test.entry), std::vector<std::string>{"Invalid handle."});
  }
  // A null handle address is refused with a message of its own, distinct from the one for a null
  // handle.
  EXPECT_EQ(Table().NewModule(nullptr, u"PtxModule"), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ErrorsOf(u"NewModule"), std::vector<std::string>{"Invalid handle address."});
}

// The entry refuses a module-less handle, but DestroyModule still frees it and reports 0.
TEST_F(ModuleFunctions, AHandleWithoutAModuleIsRefusedButFreed) {
  ModuleHandle* handle = HandleOf(std::unique_ptr<Tavin::Module>());
  EXPECT_EQ(Table().StartModule(handle), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Table().DestroyModule(handle), 0u);  // the leak check sees the handle freed
}

// Count 3 with null arrays is not refused here: for a module off the base the parameters are never
// read, and initialize's own status is returned. DirectMessage reports 0 and delivers nothing.
TEST_F(ModuleFunctions, AModuleOffTheBaseSkipsTheBasePartAndDropsDirectMessages) {
  ModuleHandle* handle = HandleOf(std::make_unique<PlainModule>());
  EXPECT_EQ(Table().InitializeModule(handle, u"m", u"", 3, nullptr, nullptr, nullptr, nullptr), 0x80000004u)
      << "its own initialize, the parameters not read";
  EXPECT_EQ(Table().DirectMessage(handle, nullptr, u"n", u"s", u"{}"), 0u);
  EXPECT_EQ(Table().DestroyModule(handle), 0u);
}

// Parameter rules: count 0 with null arrays is accepted; a repeated name keeps its first value; a
// null name or value becomes empty text; a non-zero count with null arrays is refused. Example:
// names {a,a}, values {1,2} give {a:1}.
TEST_F(ModuleFunctions, HostParametersKeepTheFirstValueOfAName) {
  struct Case {
    const char* what;
    DWORD count;
    std::vector<LPCWSTR> names;
    std::vector<LPCWSTR> values;
    bool nullArrays;
    DWORD status;
    Tavin::HostParameters expected;
  };
  const Case cases[] = {
      {"none, no arrays", 0, {}, {}, true, 0, {}},
      {"a repeated name", 2, {u"a", u"a"}, {u"1", u"2"}, false, 0, {{u"a", u"1"}}},
      {"null texts are empty", 2, {u"a", nullptr}, {nullptr, u"2"}, false, 0, {{u"a", u""}, {u"", u"2"}}},
      {"no arrays for two", 2, {}, {}, true, MODULE_STATUS_INVALID_PARAMETER, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto owned = std::make_unique<RecordingModule>();
    RecordingModule* module = owned.get();
    ModuleHandle* handle = HandleOf(std::move(owned));
    // Without a bus, a valid case ends in UNKNOWN_EXCEPTION before initialize runs, while bad
    // parameters are refused first with their own status and log line; null name and text are
    // accepted.
    const DWORD status =
        Table().InitializeModule(handle, nullptr, nullptr, test.count, test.nullArrays ? nullptr : test.names.data(),
                                 test.nullArrays ? nullptr : test.values.data(), nullptr, nullptr);
    // The module's own bus cannot be had without the bus installed: the frame answers.
    if (test.status == 0) {
      EXPECT_EQ(status, MODULE_STATUS_UNKNOWN_EXCEPTION);
      EXPECT_EQ(module->initializations, 0);
    } else {
      EXPECT_EQ(status, test.status);
      EXPECT_EQ(ErrorsOf(u"InitializeModule").back(), "Invalid module parameters.");
    }
    Table().DestroyModule(handle);
  }
  // With a bus: what the base part stored.
  ptxtest::InProcessBus inProcess;
  // From here the bus is installed in-process, and its handle and function table feed
  // InitializeModuleV2.
  OpenedBus bus(ptxtest::InstallBuiltMessageBus());
  ASSERT_TRUE(bus.Ready());
  const msgbus::BusHandle busHandle = bus.handle();
  const auto* functions = bus.functions();
  for (const Case& test : cases) {
    // Refused cases were covered in the first pass and cannot reach the stored state.
    if (test.status != 0) continue;
    SCOPED_TRACE(test.what);
    auto owned = std::make_unique<RecordingModule>();
    RecordingModule* module = owned.get();
    ModuleHandle* handle = HandleOf(std::move(owned));
    // The address of a local stands for the host's manager handle; it is only compared, never
    // used.
    int manager = 0;
    EXPECT_EQ(Table().InitializeModuleV2(handle, u"PtxModule", u"second", test.count,
                                         test.nullArrays ? nullptr : test.names.data(),
                                         test.nullArrays ? nullptr : test.values.data(), &manager, nullptr, busHandle,
                                         functions),
              0u);
    EXPECT_EQ(module->hostParameters(), test.expected);
    EXPECT_EQ(module->moduleName(), u"PtxModule");
    EXPECT_EQ(module->moduleText(), u"second");
    EXPECT_EQ(module->moduleManager()->handle, &manager);
    EXPECT_EQ(module->initializations, 1);
    // The bus registered in the module's container must be the same object as messageBus(), and a
    // MessageBusClient.
    EXPECT_EQ(module->container()->resolve<Tavin::MessageBus>(), module->messageBus());
    EXPECT_NE(dynamic_cast<Tavin::MessageBusClient*>(module->messageBus().get()), nullptr);
    Table().DestroyModule(handle);
  }
}

// InitializeModuleV2 needs both the bus handle and the table: missing either ends in
// UNKNOWN_EXCEPTION before initialize runs. With both given, a failing initialize has its status
// returned unchanged and leaves the bus registered.
TEST_F(ModuleFunctions, TheSecondInitialisationTakesTheHostsBusOrFails) {
  ptxtest::InProcessBus inProcess;
  OpenedBus bus(ptxtest::InstallBuiltMessageBus());
  ASSERT_TRUE(bus.Ready());
  const msgbus::BusHandle busHandle = bus.handle();
  const auto* functions = bus.functions();

  struct Case {
    const char* what;
    bool handle;
    bool table;
    DWORD initializeStatus;
    DWORD expected;
    int initializations;
  };
  const Case cases[] = {
      {"no bus table", true, false, 0, MODULE_STATUS_UNKNOWN_EXCEPTION, 0},
      {"no bus handle", false, true, 0, MODULE_STATUS_UNKNOWN_EXCEPTION, 0},
      {"initialize fails", true, true, 0x80000002, 0x80000002, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto owned = std::make_unique<RecordingModule>();
    owned->initializeStatus = test.initializeStatus;
    RecordingModule* module = owned.get();
    ModuleHandle* handle = HandleOf(std::move(owned));
    EXPECT_EQ(Table().InitializeModuleV2(handle, u"m", u"", 0, nullptr, nullptr, nullptr, nullptr,
                                         test.handle ? busHandle : nullptr, test.table ? functions : nullptr),
              test.expected);
    EXPECT_EQ(module->initializations, test.initializations);
    if (test.initializations == 1) {
      EXPECT_TRUE(module->container()->isRegistered<Tavin::MessageBus>(Fennrock::kUnnamedRegistration))
          << "the bus stays registered";
    }
    Table().DestroyModule(handle);
  }
}

// A throw from start becomes UNKNOWN_EXCEPTION, and the module stays usable: it stops and is
// destroyed with status 0.
TEST_F(ModuleFunctions, AnExceptionOfAnEntryBecomesItsStatus) {
  auto owned = std::make_unique<RecordingModule>();
  owned->throwOnStart = true;
  ModuleHandle* handle = HandleOf(std::move(owned));
  EXPECT_EQ(Table().StartModule(handle), MODULE_STATUS_UNKNOWN_EXCEPTION);
  EXPECT_EQ(Table().StopModule(handle), 0u);
  EXPECT_EQ(Table().DestroyModule(handle), 0u);
}

// Direct messages reach the module's own subscriptions on the host's thread, through its
// bus client; a module whose bus is not the client refuses them.
TEST_F(ModuleFunctions, DirectMessagesReachTheModulesOwnSubscriptions) {
  ptxtest::InProcessBus inProcess;
  OpenedBus bus(ptxtest::InstallBuiltMessageBus());
  ASSERT_TRUE(bus.Ready());
  const msgbus::BusHandle busHandle = bus.handle();
  auto owned = std::make_unique<RecordingModule>();
  RecordingModule* module = owned.get();
  ModuleHandle* handle = HandleOf(std::move(owned));
  ASSERT_EQ(Table().InitializeModuleV2(handle, u"PtxModule", u"", 0, nullptr, nullptr, nullptr, nullptr, busHandle,
                                       bus.functions()),
            0u);
  std::vector<std::u16string> seen;
  const auto caller = std::this_thread::get_id();
  // Delivery must be synchronous on the calling thread with a version-2 header; each message is
  // recorded as name|source|payload.
  const auto record = [&](std::shared_ptr<Tavin::Message> message) -> DWORD {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(message->header()->version(), 2u);
    seen.push_back(message->name() + u"|" + message->source() + u"|" + message->payload());
    return 0x80000002;  // ignored
  };
  // Both the exact name and the regular-expression filter match UIOpened, so one direct message is
  // seen twice. Core.Firewall.Unknown matches neither, since the filter needs "UI" after
  // "Core.Firewall.", yet its DirectMessage still reports 0.
  ASSERT_EQ(module->subscribeSimple(u"Core.Firewall.UIOpened", record), 0u);
  ASSERT_EQ(module->subscribeFilterSimple(u"Core\\.Firewall\\.UI.*", record), 0u);
  EXPECT_EQ(Table().DirectMessage(handle, nullptr, u"Core.Firewall.UIOpened", u"Host", u"{}"), 0u);
  EXPECT_EQ(Table().DirectMessage(handle, nullptr, u"Core.Firewall.Unknown", u"Host", u"{}"), 0u);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Core.Firewall.UIOpened|Host|{}", u"Core.Firewall.UIOpened|Host|{}"}));
  Table().DestroyModule(handle);

  // Initialised with a BusDouble rather than a MessageBusClient: baseInitialize succeeds, but
  // directMessage refuses with INVALID_STATE and logs.
  RecordingModule offTheClient;
  ASSERT_EQ(offTheClient.baseInitialize(u"m", u"", {}, std::make_shared<Tavin::internal::ModuleManagerShim>(nullptr, nullptr),
                                        std::make_shared<BusDouble>()),
            0u);
  EXPECT_EQ(offTheClient.directMessage(Tavin::createMessage(u"n", u"s", u"{}")), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(log_.LinesOf(u"Tavin::BaseModule::directMessage").back().message,
            "Failed to process direct message. Invalid message bus client.");
}

// Before a successful baseInitialize, publish, subscribe and unsubscribe each answer INVALID_STATE
// without forwarding.
TEST_F(ModuleFunctions, TheBaseRefusesAMissingManagerOrBusAndForwardsNothingBefore) {
  RecordingModule module;
  EXPECT_EQ(module.publish(Tavin::createMessage(u"n", u"s", u"{}")), MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(module.subscribeSimple(u"n", [](std::shared_ptr<Tavin::Message>) { return DWORD{0}; }),
            MODULE_STATUS_INVALID_STATE);
  EXPECT_EQ(module.unsubscribe(u"n"), MODULE_STATUS_INVALID_STATE);

  // A null manager is checked before a null bus; each refusal logs its own message, in that order.
  EXPECT_EQ(module.baseInitialize(u"m", u"", {}, nullptr, std::make_shared<BusDouble>()),
            MODULE_STATUS_INVALID_PARAMETER);
  auto manager = std::make_shared<Tavin::internal::ModuleManagerShim>(nullptr, nullptr);
  // The manager is stored before the bus check fails, so it remains after the refusal.
  EXPECT_EQ(module.baseInitialize(u"m", u"", {}, manager, nullptr), MODULE_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(module.moduleManager(), manager) << "the manager stays stored";
  EXPECT_EQ(ErrorsOf(u"Tavin::BaseModule::baseInitialize"),
            (std::vector<std::string>{"Invalid module manager object passed to base initialize.",
                                      "Invalid message bus object passed to base initialize."}));

  auto bus = std::make_shared<BusDouble>();
  // Once initialised, publish reaches the bus double's published list.
  EXPECT_EQ(module.baseInitialize(u"m", u"", {{u"k", u"v"}}, manager, bus), 0u);
  EXPECT_EQ(module.publish(Tavin::createMessage(u"n", u"s", u"{}")), 0u);
  EXPECT_EQ(bus->published.size(), 1u);
  // Initialised again: everything replaced, the new bus registered.
  auto second = std::make_shared<BusDouble>();
  // A second baseInitialize replaces the earlier name, parameters and bus, and registers the new
  // bus.
  EXPECT_EQ(module.baseInitialize(u"m2", u"", {}, manager, second), 0u);
  EXPECT_EQ(module.container()->resolve<Tavin::MessageBus>(), second);
  EXPECT_TRUE(module.hostParameters().empty());
}

// resolve without a name returns the registration first in name order, so "a" wins over "b"
// whatever order they were added in. A name registered again is replaced, a null pointer still
// counts as registered, and unregistering an unknown name does nothing.
TEST(ServiceRegistry, RegistrationsAreByTypeAndName) {
  Fennrock::IOCContainer registry;
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  EXPECT_EQ(registry.resolve<int>(), nullptr);
  registry.registerInstance<int>(u"b", second);
  registry.registerInstance<int>(u"a", first);
  EXPECT_EQ(registry.resolve<int>(), first) << "the first registration in name order";
  registry.registerInstance<int>(u"a", second);
  EXPECT_EQ(registry.resolve<int>(), second) << "replaced";
  registry.registerInstance<long>(u"a", nullptr);
  EXPECT_TRUE(registry.isRegistered<long>(u"a")) << "an empty pointer is registered too";
  EXPECT_FALSE(registry.isRegistered<long>(u"b"));
  EXPECT_EQ(registry.resolve<long>(), nullptr);
  registry.unregister<int>(u"a");
  registry.unregister<int>(u"zzz");
  // Removing "a" leaves "b", which holds second.
  EXPECT_EQ(registry.resolve<int>(), second);
  EXPECT_FALSE(registry.isRegistered<int>(u"a"));
}

// ---- the module of the library -----------------------------------------------------------
TEST_F(ModuleFunctions, EachNewModuleHasItsOwnRegistryAndSettingsClient) {
  // With the bus installed, each NewModule gets its own container and settings client, and that
  // client is also registered as the SettingsManager, as the same object. A null module name is
  // accepted as well.
  ptxtest::InProcessBus inProcess;
  ptxtest::InstallBuiltMessageBus();
  ModuleHandle* first = nullptr;
  ModuleHandle* second = nullptr;
  ASSERT_EQ(Table().NewModule(&first, u"PtxModule"), 0u);
  ASSERT_EQ(Table().NewModule(&second, nullptr), 0u);
  auto* one = dynamic_cast<Tavin::BaseModule*>(first->module);
  auto* two = dynamic_cast<Tavin::BaseModule*>(second->module);
  ASSERT_TRUE(one != nullptr && two != nullptr);
  EXPECT_NE(one->container(), two->container());
  const auto client = one->container()->resolve<Tavin::SettingsManagerClient>();
  ASSERT_NE(client, nullptr);
  EXPECT_NE(client, two->container()->resolve<Tavin::SettingsManagerClient>());
  EXPECT_EQ(one->container()->resolve<Tavin::SettingsManager>(),
            std::static_pointer_cast<Tavin::SettingsManager>(client));
  EXPECT_EQ(Table().DestroyModule(first), 0u);
  EXPECT_EQ(Table().DestroyModule(second), 0u);
}

TEST_F(ModuleFunctions, WithoutTheBusTheModuleIsMadeButCannotStart) {
  ModuleHandle* handle = nullptr;
  // Without the bus, NewModule still succeeds: the settings-client slot is registered but holds
  // null, after one logged failure of getInstance.
  ASSERT_EQ(Table().NewModule(&handle, u""), 0u);
  auto* module = dynamic_cast<Tavin::BaseModule*>(handle->module);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->container()->isRegistered<Tavin::SettingsManagerClient>(Fennrock::kUnnamedRegistration));
  EXPECT_EQ(module->container()->resolve<Tavin::SettingsManagerClient>(), nullptr);
  const auto made = log_.LinesOf(u"Tavin::SettingsManagerClient::getInstance");
  ASSERT_EQ(made.size(), 1u);
  // rfind from position 0 returns 0 only when the message starts with the given text.
  EXPECT_EQ(made[0].message.rfind("Failed to create settings manager client. Caught ModuleException - what: ", 0), 0u);
  // start finds no settings client, logs under PtxModuleImpl::start and returns this status;
  // DestroyModule still succeeds.
  EXPECT_EQ(Table().StartModule(handle), 0x80000002u);
  EXPECT_EQ(log_.LinesOf(u"Tavin::PtxModuleImpl::start").back().message, "Error getting the settings Mgr");
  EXPECT_EQ(Table().DestroyModule(handle), 0u);
}

}  // namespace
}  // namespace module_test
