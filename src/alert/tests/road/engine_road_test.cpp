// The whole road of a program's question in one process: the engine library started on
// the stand-in firewall core (the main job in-process), its own event handler found
// through the installed event broker's registrations, the alert server's class served
// here, the alert manager stand-in on the in-process bus with its scripted user, and the
// fake clock.
#include "alert/tests/server/server_fixture.h"
#include "engine/tests/in_process_core.h"

#include "idl/ptx_service.h"
#include "shared/settings/ptx_settings.h"

#include <gtest/gtest.h>
#include <hvlwapi/stand_in.h>
#include <ptxsetup/setup.h>
#include <ptxtest/build_file.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/patience.h>
#include <win32/files/machine.h>
#include <win32/text/casefold.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char16_t kNewcomer[] = u"C:\\Apps\\newcomer.exe";

class EngineRoad : public servertest::AlertServerTest {
 protected:
  EngineRoad() {
    std::ifstream manifest(ptxtest::BuildFile(PTX_SETUP_MANIFEST));
    auto items = ptxsetup::ReadManifest(manifest);
    EXPECT_TRUE(items.has_value());
    if (!items) return;
    const std::set<std::u16string> names{u"HvEventBroker.dll", u"PtxEvt.dll",   u"hvxfwctl.dll", u"FirewallAPI.dll",
                                         u"Powrprof.dll",      u"PortName.dll", u"HvLWAPI.DLL"};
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
  }
  ~EngineRoad() override {
    if (service_ != nullptr) service_->Stop();
    service_.Release();
    if (control_ != nullptr) control_->Release();
    core_.reset();
  }

  void StartService() {
    // No start delay: during it the engine allows every asking program once unasked.
    HKEY product = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &product, nullptr),
              ERROR_SUCCESS);
    const DWORD noDelay = 0;
    EXPECT_EQ(RegSetValueExW(product, u"PnpDelay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&noDelay), 4),
              ERROR_SUCCESS);
    RegCloseKey(product);
    ASSERT_EQ(CoCreateInstance(CLSID_PTXServiceImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IPTXServiceControl,
                               reinterpret_cast<void**>(&service_)),
              S_OK);
    ASSERT_EQ(service_->Start(), S_OK);
    engine_test::TakeCoreControl(core_, &control_);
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
    ASSERT_TRUE(ClockUntil([&] { return Control().Snapshot().find("policy {") != std::string::npos; }, 120s));
    // The service-started event reached the engine's own handler, which told the suite.
    ASSERT_TRUE(ClockUntil([&] { return !Notices().empty(); }, 120s));
  }
  // Raises the question and waits, the clock moving, for the core's one reply.
  std::optional<hvxfwctl::Reply> AskAndAwaitReply(ULONGLONG pid, const std::u16string& path, BYTE md5Seed = 0x40) {
    const std::vector<ULONGLONG> raised = Control().RaiseEvents({engine_test::AskAboutProgram(pid, path, md5Seed)}, 1);
    if (raised.size() != 1) return std::nullopt;
    if (!ClockUntil([&] { return !RepliesTo(raised[0]).empty(); }, 600s)) return std::nullopt;
    return RepliesTo(raised[0])[0];
  }

  // The protection-status notices the lightweight API stand-in received.
  std::vector<std::u16string> Notices() const {
    hvlwapi_stand_in::Record record;
    if (lightWeightApi_ == nullptr) return {};
    reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(lightWeightApi_.get(), hvlwapi_stand_in::kRecordExport))(
        &record);
    return record.notices;
  }

  ptxtest::UniqueLibrary lightWeightApi_;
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

}  // namespace
