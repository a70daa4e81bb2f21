// The main job in one process: a machine root set up by the stand-in installer, the engine
// library PtxEvt made through COM and started on the stand-in firewall core, the suite's
// event handler played by the test through the stand-in broker, a subscriber of the
// service's events, and the fake clock pumped past the start delay. An unknown program
// asks for the network and the user's answer travels the whole way: the core's reply,
// the rule saved to disk, the announcements and the next pushed tree.
#include "engine/events/event_ids.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/in_process_core.h"
#include "engine/tests/installed_items.h"
#include "engine/tests/suite_handler.h"
#include "idl/hvfw_events.h"
#include "idl/ptx_service.h"
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"

#include <eventbroker/stand_in.h>
#include <hvxfire/stand_in_control.h>
#include <ptxsetup/setup.h>
#include <ptxtest/build_file.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>
#include <qxapi/stand_in.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <vector>

namespace main_job_test {
namespace {

using namespace std::chrono_literals;
using engine_test::TakeCoreControl;
using engine_test::SuiteHandler;

constexpr char16_t kProgram[] = u"C:\\Apps\\newcomer.exe";

// A subscriber of the service's events.
class Subscriber final : public IPTXServiceEvent {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid != IID_IUnknown && riid != IID_IPTXServiceEvent) return *result = nullptr, E_NOINTERFACE;
    *result = static_cast<IPTXServiceEvent*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnSettingChanged(ULONG mask) override {
    masks |= mask;
    return S_OK;
  }
  STDMETHODIMP OnServiceShutdown() override { return ++shutdowns, S_OK; }
  std::atomic<ULONG> masks{0};
  std::atomic<int> shutdowns{0};
};

class MainJobInProcess : public ptxtest::MachineTest {
 protected:
  MainJobInProcess() {
    // The installer's own work, for the files this job runs on.
    engine_test::InstallBuiltItems(
        {u"PtxEvt.dll", u"hvxfwctl.dll", u"FirewallAPI.dll", u"Powrprof.dll", u"PortName.dll"});
    for (const char16_t* id : {kApplicationEventId, kSettingsEventId, kServiceEventId}) {
      broker_.SetHandler(id, static_cast<IHvFWNetworkApplicationEvent*>(&handler_));
    }
  }
  ~MainJobInProcess() override {
    handler_.ClosePrompts();
    if (service_ != nullptr) service_->Stop();
    service_.Release();
    if (control_ != nullptr) control_->Release();
    core_.reset();
    CoFreeUnusedLibraries();
  }

  void StartService() {
    ASSERT_EQ(CoCreateInstance(CLSID_PTXServiceImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IPTXServiceControl,
                               reinterpret_cast<void**>(&service_)),
              S_OK);
    ATL::CComPtr<IPTXService> api;
    ASSERT_EQ(service_->QueryInterface(IID_IPTXService, reinterpret_cast<void**>(&api)), S_OK);
    ASSERT_EQ(service_->Start(), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(api->Advise(&subscriber_, &cookie), S_OK);
    TakeCoreControl(core_, &control_);
  }
  hvxfwctl::ITestControl& Control() { return *control_; }

  static hvxfwctl::EventSpec Ask(ULONGLONG pid, const std::u16string& path = kProgram, BYTE md5Seed = 0x40) {
    return engine_test::AskAboutProgram(pid, path, md5Seed);
  }
  std::vector<hvxfwctl::Reply> RepliesTo(ULONGLONG id) {
    std::vector<hvxfwctl::Reply> replies = Control().Replies();
    std::erase_if(replies, [&](const hvxfwctl::Reply& reply) { return reply.eventId != id; });
    return replies;
  }
  static bool SavedRuleAllowsProgram() {
    CPTXSettings saved(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
    return std::any_of(saved.appRules.begin(), saved.appRules.end(), [](const auto& rule) {
      return plat::EqualsNoCase(rule->path, kProgram) && rule->permission == PERMISSION_FULL;
    });
  }

  CInitCom com_;
  qxapi_stand_in::ScopedQxService qx_;
  SuiteHandler handler_;
  Subscriber subscriber_;
  eventbroker_stand_in::ScopedEventBroker broker_;
  ATL::CComPtr<IPTXServiceControl> service_;
  ptxtest::UniqueLibrary core_;
  hvxfwctl::ITestControl* control_ = nullptr;
};

TEST_F(MainJobInProcess, AnUnknownProgramIsAskedAboutOnceAndItsRuleGoesAllTheWay) {
  StartService();
  ptxtest::ClockPump pump(clock(), 1s);  // past the start delay
  ASSERT_TRUE(ptxtest::Eventually([&] { return Control().Snapshot().find("policy {") != std::string::npos; }));
  ASSERT_TRUE(ptxtest::Eventually([&] { return handler_.started == 1; }));

  const std::vector<ULONGLONG> first = Control().RaiseEvents({Ask(4242)}, 1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(ptxtest::Eventually([&] { return !RepliesTo(first[0]).empty(); }));
  ASSERT_TRUE(ptxtest::Eventually([&] { return handler_.Prompts().size() == 1; }));
  EXPECT_EQ(handler_.Prompts()[0], kProgram);
  const auto replies = RepliesTo(first[0]);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].action, static_cast<DWORD>(FW_ACTION_ALLOW));

  EXPECT_TRUE(ptxtest::Eventually([] { return SavedRuleAllowsProgram(); }));
  EXPECT_TRUE(ptxtest::Eventually([&] { return (subscriber_.masks & PTX_SETTINGS_DIRTY_APPLICATION) != 0; }));
  EXPECT_TRUE(ptxtest::Eventually([&] {
    const auto masks = handler_.Masks();
    return std::any_of(masks.begin(), masks.end(), [](const SuiteHandler::Announcement& announcement) {
      return (announcement.mask & PTX_SETTINGS_DIRTY_APPLICATION) != 0;
    });
  }));
  EXPECT_TRUE(ptxtest::Eventually([&] { return Control().Snapshot().find("newcomer.exe") != std::string::npos; }))
      << Control().Snapshot();

  // A second process of the program: answered by the bridge, nobody asked.
  const std::vector<ULONGLONG> second = Control().RaiseEvents({Ask(4243)}, 1);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_TRUE(ptxtest::Eventually([&] { return !RepliesTo(second[0]).empty(); }));
  EXPECT_EQ(RepliesTo(second[0])[0].action, static_cast<DWORD>(FW_ACTION_ALLOW));
  EXPECT_EQ(handler_.Prompts().size(), 1u);
  EXPECT_TRUE(Control().Violations().empty());
}

TEST_F(MainJobInProcess, AStopDuringAPromptAnswersEveryWaitingEventOnceAndWaitsForThePrompt) {
  StartService();
  ptxtest::ClockPump pump(clock(), 1s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Control().Snapshot().find("policy {") != std::string::npos; }));
  ASSERT_TRUE(ptxtest::Eventually([&] { return handler_.started == 1; }));
  handler_.holdPrompts = true;
  // Programs of their own: the engine library's memory of earlier answers lives as long
  // as the process.
  const std::vector<ULONGLONG> open = Control().RaiseEvents({Ask(5000, u"C:\\Apps\\first.exe", 0x60)}, 1);
  ASSERT_TRUE(ptxtest::Eventually([&] { return handler_.promptsOpen == 1; })) << Control().Replies().size();
  const std::vector<ULONGLONG> waiting = Control().RaiseEvents({Ask(5001, u"C:\\Apps\\second.exe", 0x50)}, 1);
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(waiting.size(), 1u);

  auto stop = std::async(std::launch::async, [&] { return service_->Stop(); });
  for (const ULONGLONG id : {open[0], waiting[0]}) {
    EXPECT_TRUE(ptxtest::Eventually([&] { return RepliesTo(id).size() == 1; })) << id;
  }
  // Both answered while the prompt is still open, and the stop waits for it.
  EXPECT_EQ(handler_.promptsOpen, 1);
  EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);
  handler_.ClosePrompts();
  ASSERT_EQ(stop.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(stop.get(), S_OK);

  for (const ULONGLONG id : {open[0], waiting[0]}) {
    const auto replies = RepliesTo(id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0].action, static_cast<DWORD>(FW_ACTION_ALLOW)) << id;
  }
  EXPECT_EQ(subscriber_.shutdowns, 1);
  EXPECT_EQ(handler_.stopped, 1);
  EXPECT_TRUE(Control().OpenEvents().empty());
  EXPECT_TRUE(Control().Violations().empty());
  EXPECT_EQ(handler_.Prompts().size(), 1u);
}

}  // namespace
}  // namespace main_job_test
