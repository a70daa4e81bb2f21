// The whole road of a program's question in one process: the engine library started on
// the stand-in firewall core (the main job in-process), its own event handler found
// through the installed event broker's registrations, the alert server's class served
// here, the alert manager stand-in on the in-process bus with its scripted user, and the
// fake clock.
#include "alert/tests/server/server_fixture.h"
#include "engine/tests/alert_double.h"
#include "engine/events/event_ids.h"
#include "engine/tests/in_process_core.h"
#include "shared/base/init_com.h"

#include "idl/ptx_service.h"
#include "shared/settings/ptx_settings.h"

#include <eventbroker/event_broker.h>
#include <gtest/gtest.h>
#include <hvlwapi/stand_in.h>
#include <ptxsetup/setup.h>
#include <ptxtest/build_file.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <ptxtest/variant_array.h>
#include <reportlog/stand_in.h>
#include <win32/files/machine.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char16_t kNewcomer[] = u"C:\\Apps\\newcomer.exe";

// The platform time a step of the road may take (a few seconds here). The clock moves
// 50 ms for every 10 ms of real time or more, so a step that never comes fails by its
// own assertion well before the test's watchdog ends the program.
constexpr auto kRoadStep = 30s;

class EngineRoad : public servertest::AlertServerTest {
 protected:
  EngineRoad() {
    std::ifstream manifest(ptxtest::BuildFile(PTX_SETUP_MANIFEST));
    auto items = ptxsetup::ReadManifest(manifest);
    EXPECT_TRUE(items.has_value());
    if (!items) return;
    const std::set<std::u16string> names{u"HvEventBroker.dll", u"PtxEvt.dll",   u"hvxfwctl.dll", u"FirewallAPI.dll",
                                         u"Powrprof.dll",      u"PortName.dll", u"HvLWAPI.DLL",
                                         u"HvReportLog.dll"};
    std::erase_if(*items, [&](const ptxsetup::Item& item) { return names.count(item.name) == 0; });
    EXPECT_EQ(items->size(), names.size());
    EXPECT_EQ(ptxsetup::Install(*items, {}), std::vector<std::string>{});
    // Held for the rest of the process, as a service host holds what it loaded: what the
    // engine keeps in the process's tables is still known at the leak check.
    for (const char16_t* library : {u"C:\\Program Files\\Halvex\\PTX\\PtxEvt.dll",
                                    u"C:\\Program Files (x86)\\Halvex\\Karvell\\HvEventBroker.dll"})
      EXPECT_NE(LoadLibraryW(library), nullptr);
    lightWeightApi_.reset(LoadLibraryW((std::u16string(ptxsetup::kSuiteFolder) + u"\\HvLWAPI.DLL").c_str()));
    EXPECT_NE(lightWeightApi_, nullptr);
    reportLog_.reset(LoadLibraryW((std::u16string(ptxsetup::kSuiteFolder) + u"\\HvReportLog.dll").c_str()));
    EXPECT_NE(reportLog_, nullptr);
  }
  ~EngineRoad() override {
    if (service_ != nullptr) service_->Stop();
    service_.Release();
    if (control_ != nullptr) control_->Release();
    core_.reset();
  }

  void StartService() {
    ASSERT_NO_FATAL_FAILURE(engine_test::RemoveStartDelay());
    ASSERT_EQ(CoCreateInstance(CLSID_PTXServiceImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IPTXServiceControl,
                               reinterpret_cast<void**>(&service_)),
              S_OK);
    ASSERT_EQ(service_->Start(), S_OK);
    if (control_ == nullptr) engine_test::TakeCoreControl(core_, &control_);
  }
  hvxfwctl::ITestControl& Control() { return *control_; }

  std::vector<hvxfwctl::Reply> RepliesTo(ULONGLONG id) {
    std::vector<hvxfwctl::Reply> replies = Control().Replies();
    std::erase_if(replies, [&](const hvxfwctl::Reply& reply) { return reply.eventId != id; });
    return replies;
  }
  static bool SavedRuleFor(const std::u16string& path, DWORD permission) {
    CPTXSettings saved(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
    return std::any_of(saved.appRules.begin(), saved.appRules.end(), [&](const auto& rule) {
      return plat::EqualsNoCase(rule->path, path) && rule->permission == permission;
    });
  }
  // Starts the service and waits, the clock moving, until the engine pushed its tree.
  void StartAndAwaitPolicy() {
    StartService();
    ASSERT_TRUE(ClockUntil([&] { return Control().Snapshot().find("policy {") != std::string::npos; }, kRoadStep));
    // The service-started event reached the engine's own handler, which told the suite.
    ASSERT_TRUE(ClockUntil([&] { return !Notices().empty(); }, kRoadStep));
  }
  // Raises the question and waits, the clock moving, for the core's one reply.
  std::optional<hvxfwctl::Reply> AskAndAwaitReply(ULONGLONG pid, const std::u16string& path, BYTE md5Seed = 0x40) {
    const std::vector<ULONGLONG> raised = Control().RaiseEvents({engine_test::AskAboutProgram(pid, path, md5Seed)}, 1);
    if (raised.size() != 1) return std::nullopt;
    if (!ClockUntil([&] { return !RepliesTo(raised[0]).empty(); }, kRoadStep)) return std::nullopt;
    return RepliesTo(raised[0])[0];
  }

  // Makes the raiser's `call` on a thread of its own (a call that waits for the user) and
  // moves the clock until it returns; its result.
  template <class Call>
  HRESULT WhileTheClockMoves(Call call) {
    auto running = std::async(std::launch::async, [&] {
      CInitCom com;
      return call();
    });
    EXPECT_TRUE(ClockUntil([&] { return running.wait_for(0s) == std::future_status::ready; }, kRoadStep));
    return running.get();
  }

  // The protection-status notices the lightweight API stand-in received.
  std::vector<std::u16string> Notices() const {
    hvlwapi_stand_in::Record record;
    if (lightWeightApi_ == nullptr) return {};
    reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(lightWeightApi_.get(), hvlwapi_stand_in::kRecordExport))(
        &record);
    return record.notices;
  }

  // The records the report-log stand-in was given.
  std::vector<reportlog_stand_in::Record> Records() const {
    std::vector<reportlog_stand_in::Record> records;
    if (reportLog_ == nullptr) return records;
    reinterpret_cast<reportlog_stand_in::RecordsFn>(
        GetProcAddress(reportLog_.get(), reportlog_stand_in::kRecordsExport))(&records);
    return records;
  }

  ptxtest::UniqueLibrary lightWeightApi_;
  ptxtest::UniqueLibrary reportLog_;
  ATL::CComPtr<IPTXServiceControl> service_;
  ptxtest::UniqueLibrary core_;
  hvxfwctl::ITestControl* control_ = nullptr;
};

TEST_F(EngineRoad, AnUnknownProgramAnsweredAllowAlwaysGetsAllowAndItsRule) {
  User("button 1 0");
  StartAndAwaitPolicy();
  const auto reply = AskAndAwaitReply(4242, kNewcomer);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW));
  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 1u) << "the access prompt";
  EXPECT_TRUE(ptxtest::Eventually([] { return SavedRuleFor(kNewcomer, PERMISSION_FULL); }));
}

TEST_F(EngineRoad, WithNobodyAtTheConsoleTheProgramIsAllowedOnceWithoutAPrompt) {
  User("button 4 0");
  plat::SetMachineSetting("console_user", "");
  StartAndAwaitPolicy();
  const auto reply = AskAndAwaitReply(4243, kNewcomer);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(SavedRuleFor(kNewcomer, PERMISSION_BLOCK_OR_ASK));
  EXPECT_FALSE(SavedRuleFor(kNewcomer, PERMISSION_FULL));
}

struct AnswerCase {
  const char* name;
  const char* user;     // the scripted user's line
  bool sessionActive;   // the console session is connected
  bool allowed;         // the core's reply lets the connection pass
  std::size_t shown;    // prompts the alert manager showed
  std::optional<DWORD> rule;  // the permission of the saved rule; nothing: no rule
};

TEST_F(EngineRoad, TheUsersBlockAndADisconnectedConsoleReachTheCore) {
  const AnswerCase cases[] = {
      {"the user blocks", "button 4 0", true, false, 1, PERMISSION_BLOCK_OR_ASK},
      {"the console is disconnected: allowed once at once", "button 1 0", false, true, 0, std::nullopt},
  };
  StartAndAwaitPolicy();
  ULONGLONG pid = 5000;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    User(c.user);
    manager_->m_wtsMonitor.m_sessionActive = c.sessionActive ? 1 : 0;
    const std::u16string path = u"C:\\Apps\\program" + std::u16string(1, static_cast<char16_t>(u'0' + pid % 10)) + u".exe";
    const std::size_t shownBefore = Shown().size();
    // Each program a file of its own: a rule is matched by the file's hash as well.
    const auto reply = AskAndAwaitReply(pid, path, static_cast<BYTE>(pid % 200));
    ++pid;
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->action == static_cast<DWORD>(FW_ACTION_ALLOW), c.allowed) << reply->action;
    EXPECT_EQ(Shown().size() - shownBefore, c.shown);
    if (c.rule) {
      EXPECT_TRUE(ptxtest::Eventually([&] { return SavedRuleFor(path, *c.rule); }));
    } else {
      EXPECT_FALSE(SavedRuleFor(path, PERMISSION_FULL));
      EXPECT_FALSE(SavedRuleFor(path, PERMISSION_BLOCK_OR_ASK));
    }
  }
  manager_->m_wtsMonitor.m_sessionActive = 1;
}

// A full-screen program in front: the prompt is queued and the program allowed once at
// once; the user's later "block" reaches the program's rule through the configuration
// API.
TEST_F(EngineRoad, WithAFullScreenProgramInFrontThePromptIsQueuedAndTheLaterBlockReachesTheRule) {
  auto rules = ptxtest::MakeDouble<api_double::CollectionDouble>();
  root_->categories[HVFWCONFIG_INTERNET_APPLICATIONS].object = static_cast<IDispatch*>(rules.p);
  auto rule = rules->AddNew({{HVFW_APPRULE_PATH, ATL::CComVariant(kNewcomer)},
                             {HVFW_APPRULE_PERMISSION, ATL::CComVariant(3)}});
  User("button 4 30000");  // the user decides 30 s after the prompt shows
  FullScreenInFront(true);
  StartAndAwaitPolicy();
  const std::vector<ULONGLONG> raised =
      Control().RaiseEvents({engine_test::AskAboutProgram(4600, kNewcomer, 0x10)}, 1);
  ASSERT_EQ(raised.size(), 1u);
  ASSERT_TRUE(ClockUntil([&] { return !RepliesTo(raised[0]).empty(); }, 10s)) << "not answered before the user";
  EXPECT_EQ(RepliesTo(raised[0])[0].action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  EXPECT_EQ(rule->applies.load(), 0);

  FullScreenInFront(false);
  ASSERT_TRUE(ClockUntil([&] { return rule->applies.load() == 1; }, 30s + kRoadStep, 500ms)) << "the user's block";
  const auto written = rule->WritesOf(HVFW_APPRULE_PERMISSION);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].intVal, 0) << "blocked";
  EXPECT_EQ(RepliesTo(raised[0]).size(), 1u);
}

// The engine's handler of `eventId` as a raiser finds it: through the installed event
// broker's registrations.
template <class Handler>
ATL::CComPtr<Handler> BrokersHandler(const char16_t* eventId) {
  ATL::CComPtr<IEventBrokerLookup> broker;
  EXPECT_EQ(CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerLookup,
                             reinterpret_cast<void**>(&broker)),
            S_OK);
  ATL::CComPtr<Handler> handler;
  DWORD detail = 0;
  if (broker != nullptr)
    broker->FindHandler(u"PTX", eventId, nullptr, 0, __uuidof(Handler), reinterpret_cast<void**>(&handler), &detail);
  EXPECT_NE(handler, nullptr);
  return handler;
}

// The reputation notice of a blocked connection and the host-intrusion notice, raised to
// the handler the broker gives: the user's answers come back to the raiser, and the
// intrusion that asks for it is recorded.
TEST_F(EngineRoad, ReputationAndIntrusionNoticesAreAnsweredByTheUser) {
  StartAndAwaitPolicy();
  const auto reputation = BrokersHandler<IHvFWSolviqueEvent>(kSolviqueEventId);
  const auto intrusion = BrokersHandler<IHvFWHipsEvent>(kHipsEventId);
  ASSERT_NE(reputation, nullptr);
  ASSERT_NE(intrusion, nullptr);

  User("button 1 0");
  std::u16string path = kNewcomer;
  HVFW_SOLVIQUE risky{};
  risky.dwFamily = 2;
  risky.dwIP[0] = 203;
  risky.dwIP[1] = 0;
  risky.dwIP[2] = 113;
  risky.dwIP[3] = 9;
  risky.pwszPath = path.data();
  ULONG level = 1;
  EXPECT_EQ(WhileTheClockMoves([&] { return reputation->OnSolviqueEvent(&risky, &level); }), S_OK);
  EXPECT_EQ(level, 3u) << "the user's answer: banned";
  auto shown = Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(Answered(shown[0].instance, "1"));

  User("button 0 0");
  const std::size_t recordsBefore = Records().size();
  ATL::CComVariant parameters = ptxtest::VariantArray(
      {ATL::CComVariant(u"Sig.Injection"), ATL::CComVariant(u"C:\\Apps\\evil.exe"), ATL::CComVariant(1L),
       ATL::CComVariant(0L)});
  ULONG action = 5;
  EXPECT_EQ(WhileTheClockMoves([&] { return intrusion->OnHipsEvent(&parameters, &action); }), S_OK);
  EXPECT_EQ(action, 0u) << "the user's answer";
  shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(Answered(shown[1].instance, "0"));
  EXPECT_EQ(Records().size(), recordsBefore + 1) << "the intrusion asked to be recorded";
}

// The alert program gone while the call was out: the proxy's RPC error leaves the action
// the engine gave, and the program is allowed once.
TEST_F(EngineRoad, AnAlertCallFailingAsTheAlertProgramDiesLeavesTheProgramAllowedOnce) {
  StartAndAwaitPolicy();
  server_.Withdraw();
  engine_test::AlertServerDouble dying;
  dying.answerHr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const auto reply = AskAndAwaitReply(4400, kNewcomer, 0x30);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->action, static_cast<DWORD>(FW_ACTION_ALLOW)) << "allowed once";
  ASSERT_EQ(dying.ApplicationCalls().size(), 1u);
  EXPECT_EQ(dying.ApplicationCalls()[0].path, kNewcomer);
  EXPECT_FALSE(SavedRuleFor(kNewcomer, PERMISSION_FULL));
  EXPECT_FALSE(SavedRuleFor(kNewcomer, PERMISSION_BLOCK_OR_ASK));
}

// The service host marks the service stopping before it stops the engine: the access
// prompt up meanwhile is withdrawn, the program allowed once, and the stop is over within
// 2 s of the platform clock.
TEST_F(EngineRoad, AServiceStopWhileAPromptIsUpWithdrawsItAndTheEngineStopsWithinTwoSeconds) {
  User("none");
  StartAndAwaitPolicy();
  const std::vector<ULONGLONG> raised =
      Control().RaiseEvents({engine_test::AskAboutProgram(4500, kNewcomer, 0x20)}, 1);
  ASSERT_EQ(raised.size(), 1u);
  ASSERT_TRUE(ShownCount(1));
  const std::string instance = Shown()[0].instance;

  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOP_PENDING);
  auto stop = std::async(std::launch::async, [&] { return service_->Stop(); });
  // The platform clock moves in steps of 100 ms, each followed by up to 500 ms of real time
  // for the stop's own work: only the stop's waits on the platform clock count.
  bool stopped = false;
  for (auto passed = 0ms; !stopped && passed < 2s; passed += 100ms) {
    clock().Advance(100ms);
    stopped = stop.wait_for(500ms) == std::future_status::ready;
  }
  EXPECT_TRUE(stopped) << "the stop took more than 2 s of the platform clock";
  if (!stopped) ClockUntil([&] { return stop.wait_for(0s) == std::future_status::ready; }, kRoadStep);
  ASSERT_EQ(stop.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(stop.get(), S_OK);
  service_.Release();

  const auto records = ptxtest::AlertRecords();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& line) {
    return line.instance == instance && line.what == "state" && line.text == "Deleted";
  })) << "the prompt was withdrawn";
  const auto replies = RepliesTo(raised[0]);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].action, static_cast<DWORD>(FW_ACTION_ALLOW));
  EXPECT_FALSE(SavedRuleFor(kNewcomer, PERMISSION_FULL));
}

// Ten inbound packets the core blocked, each from an outside address of its own: ten
// records of the report log, one per address.
TEST_F(EngineRoad, TenBlockedInboundPacketsGiveTenReportRecords) {
  StartAndAwaitPolicy();
  std::vector<hvxfwctl::EventSpec> packets;
  std::vector<std::u16string> sources;
  for (BYTE i = 0; i < 10; ++i) {
    hvxfwctl::EventSpec packet;
    CLSIDFromString(u"{50585450-0001-0000-0007-102030405060}", &packet.ruleUid);
    packet.action = FW_ACTION_BLOCK_PACKET;
    packet.logType = FW_LOG_EVENT_TYPE_TRAFFIC;
    packet.direction = FW_DIRECTION_INBOUND;
    packet.protocol = 6;
    packet.source = MakeFireAddress(4, {203, 0, 113, static_cast<BYTE>(10 + i)});
    packet.destination = MakeFireAddress(4, {10, 0, 0, 2});
    packet.sourcePort = static_cast<USHORT>(40000 + i);
    packet.destinationPort = 445;
    packets.push_back(packet);
    sources.push_back(u"203.0.113." + plat::Utf8ToUtf16(std::to_string(10 + i)));
  }
  Control().RaiseEvents(packets, 2);
  // Whether a record names `source` in one of its fields.
  auto names = [](const reportlog_stand_in::Record& record, const std::u16string& source) {
    return std::any_of(record.fields.begin(), record.fields.end(),
                       [&](const auto& field) { return field.second.find(source) != std::u16string::npos; });
  };
  auto inbound = [&] {
    std::size_t count = 0;
    for (const auto& record : Records())
      count += std::any_of(sources.begin(), sources.end(), [&](const auto& source) { return names(record, source); });
    return count;
  };
  ASSERT_TRUE(ClockUntil([&] { return inbound() >= 10; }, kRoadStep)) << inbound() << " of 10";
  const auto records = Records();
  for (const auto& source : sources) {
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& record) { return names(record, source); }),
              1)
        << plat::Utf16ToUtf8(source);
  }
}

// The stand-in core's first adapter: its gateway's link-layer address.
constexpr BYTE kFirstGatewayMac[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08};

// The access level of the saved adapter rule for the network of `mac`; nothing without one.
std::optional<DWORD> SavedNetworkLevel(const BYTE (&mac)[6]) {
  CPTXSettings saved(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
  for (const auto& rule : saved.ipRules) {
    if (rule->macLength >= 6 && std::equal(std::begin(mac), std::end(mac), rule->macBytes)) return rule->accessLevel;
  }
  return std::nullopt;
}

void SetWindowsVersionForRoad(const char* major, const char* minor) {
  plat::SetMachineSetting("os.major", major);
  plat::SetMachineSetting("os.minor", minor);
}

class NewNetworkRoad : public EngineRoad {
 protected:
  // The machine's adapters are wireless: a wired one is trusted unasked by default.
  NewNetworkRoad() {
    engine_test::TakeCoreControl(core_, &control_);
    if (control_ == nullptr) return;
    std::vector<hvxfwctl::Adapter> adapters = Control().Adapters();
    for (auto& adapter : adapters) adapter.medium = FW_PHYSICAL_MEDIUM_WIRELESS;
    Control().SetAdapters(adapters);
  }
};

// On Windows 6.0 the user is asked about each new network; the answer of button 6 trusts
// it: the network's adapter rule is Home.
TEST_F(NewNetworkRoad, ANewNetworkOnWindowsSixAnsweredWithButtonSixGetsAHomeAdapterRule) {
  SetWindowsVersionForRoad("6", "0");
  User("button 6 0");
  StartAndAwaitPolicy();
  ASSERT_TRUE(ClockUntil([&] { return SavedNetworkLevel(kFirstGatewayMac).has_value(); }, kRoadStep));
  EXPECT_EQ(SavedNetworkLevel(kFirstGatewayMac), NETWORK_TYPE_HOME);
  const auto shown = Shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(std::find(shown[0].ButtonIds().begin(), shown[0].ButtonIds().end(), "6"), shown[0].ButtonIds().end());
  EXPECT_TRUE(Answered(shown[0].instance, "6"));
}

// On Windows 10 nobody is asked: the category Windows keeps for the network (public)
// decides the rule.
TEST_F(NewNetworkRoad, ANewNetworkOnWindowsTenTakesTheCategoryWindowsKeeps) {
  SetWindowsVersionForRoad("10", "0");
  User("button 6 0");
  constexpr char16_t kProfile[] = u"{0B5F8D39-4A3C-4A57-9E0B-2C1F7A1D3E12}";
  auto write = [](const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  };
  const std::u16string signature =
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Unmanaged\\0001";
  write(signature, u"DefaultGatewayMac", REG_BINARY, kFirstGatewayMac, 6);
  write(signature, u"ProfileGuid", REG_SZ, kProfile, static_cast<DWORD>(sizeof kProfile));
  const DWORD publicCategory = 0;
  write(std::u16string(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\") + kProfile,
        u"Category", REG_DWORD, &publicCategory, 4);
  StartAndAwaitPolicy();
  ASSERT_TRUE(ClockUntil([&] { return SavedNetworkLevel(kFirstGatewayMac).has_value(); }, kRoadStep));
  EXPECT_EQ(SavedNetworkLevel(kFirstGatewayMac), NETWORK_TYPE_PUBLIC);
  EXPECT_TRUE(Shown().empty());
}

}  // namespace
