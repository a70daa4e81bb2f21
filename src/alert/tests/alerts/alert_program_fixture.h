// The alert program's alerts on the in-process bus with the alert manager stand-in, the
// localisation library installed (the language id), a manager of the test's own and the
// presenter's server references counted.
#pragma once

#include "alert/alerts/alert.h"
#include "alert/alerts/alert_manager.h"
#include "alert/tests/alert_test_support.h"
#include "shared/base/init_com.h"
#include "shared/os/localized_string.h"

#include <ptxtest/alert_manager.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/install_library.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <ptxtest/services.h>
#include <wtsapi32.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace alertprogram {

using alerttest::kKind;

inline std::atomic<long> gServerReferences{0};
inline ULONG CountedAddRef() { return static_cast<ULONG>(++gServerReferences); }
inline ULONG CountedRelease() { return static_cast<ULONG>(--gServerReferences); }

// An action that counts its runs and keeps the last action id.
struct CountedAction : CAlertAction {
  explicit CountedAction(std::atomic<int>& runs, std::atomic<LONG>& last) : runs_(runs), last_(last) {}
  HRESULT OnAction(LONG actionId) override {
    last_ = actionId;
    ++runs_;
    return S_OK;
  }
  std::atomic<int>& runs_;
  std::atomic<LONG>& last_;
};

class AlertProgramTest : public alerttest::InProcessAlertTest {
 protected:
  explicit AlertProgramTest(bool standIn = true) : InProcessAlertTest(standIn) {
    ResetLocalizedStringsForTesting();
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), u"C:\\Program Files\\Halvex\\PTX", u"L10N.dll");
    CAlertManager::SetServerReferenceHook({&CountedAddRef, &CountedRelease, nullptr});
    gServerReferences = 0;
    client_ = std::make_shared<JOV::AlertManagerClient>(bus_);
    manager_.emplace(bus_);
  }
  ~AlertProgramTest() override {
    EndManager();
    CAlertManager::SetServerReferenceHook({&CoAddRefServerProcess, &CoReleaseServerProcess, nullptr});
    ResetLocalizedStringsForTesting();
  }

  // A filled two-button application alert: "Allow" (id 1, default) and "Block" (id 4),
  // the answer words of the access prompt, an instance id from the manager.
  std::shared_ptr<CAlert> AppAlert(const std::u16string& key, DWORD status = 1, DWORD priority = 1) {
    auto alert = std::make_shared<CAlert>(u"Tool wants to reach the network", u"Allow Tool?", u"Details",
                                          u"Recommended", priority, status, 0, 0, client_);
    alert->key = key;
    alert->SetAlertKind(kKind, u"Program wants access");
    alert->AddAction(1, u"Allow", true);
    alert->AddAction(4, u"Block", false);
    EXPECT_TRUE(client_->requestInstance(alert->m_instanceID));
    const std::u16string payload = u"{\"App_name\":\"Tool\",\"Path\":\"C:\\\\Tools\\\\Tool.exe\"}";
    for (const char16_t* word : {u"PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", u"PROGRAM_WANTS_ACCESS_BLOCK"}) {
      alert->m_action_message_names.push_back(u"Core.Firewall." + std::u16string(word) + u"." + alert->m_instanceID);
      alert->m_action_payloads.push_back(payload);
    }
    alert->m_timeoutActionIndex = 1;
    alert->SetManager(&*manager_);
    return alert;
  }

  // A full-screen program in front, or none.
  static void FullScreenInFront(bool inFront) {
    plat::DesktopWindow game;
    game.handle = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x900));
    game.rect = {0, 0, 1920, 1080};
    game.processId = 890001;
    plat::SetDesktopWindow(game);
    plat::SetForegroundDesktopWindow(inFront ? game.handle : nullptr);
  }

  // Whether the alert manager stand-in recorded `state` ("Shown", "Deleted" ...) for the alert.
  static bool Recorded(const CAlert& alert, const char* state) {
    const std::string instance(alert.m_instanceID.begin(), alert.m_instanceID.end());
    for (const auto& line : ptxtest::AlertRecords())
      if (line.what == "state" && line.text == state && line.instance == instance) return true;
    return false;
  }

  // The stand-in's user: `line` for every kind ("button 1 0", "none", ...).
  static void User(const std::string& line) { ptxtest::ScriptAlertUser("* " + line + "\n"); }

  // Ends the manager. A presenter still waiting for the user (a test that failed before
  // its user answered) waits on the platform clock, which keeps moving meanwhile, at five
  // times real time.
  void EndManager() {
    const ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(50), std::chrono::milliseconds(10));
    manager_.reset();
  }

  // Moves the platform clock in steps of `step` until `done`; the platform time that
  // passed, or nothing when `limit` (or the test's real-time patience) passed first. A step
  // comes 10 ms of real time after the last, once what that step woke has run: the test's
  // other threads all sleep again (or a quarter of a second has passed), so that a loaded
  // machine's slowness does not count as platform time. A wait of many seconds (a user who
  // answers late) takes longer steps.
  std::optional<std::chrono::milliseconds> ClockUntil(const std::function<bool()>& done,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                                                      std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto start = GetTickCount64();
    const auto giveUp = std::chrono::steady_clock::now() + ptxtest::kPatience;
    for (;;) {
      const auto passed = std::chrono::milliseconds(GetTickCount64() - start);
      if (done()) return passed;
      if (passed > limit || std::chrono::steady_clock::now() > giveUp) return std::nullopt;
      clock().Advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ptxtest::AwaitOtherThreadsSleep();
    }
  }

  CInitCom com_;
  std::shared_ptr<JOV::AlertManagerClient> client_;
  std::optional<CAlertManager> manager_;
};

}  // namespace alertprogram
