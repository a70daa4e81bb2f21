// The engine library's handler turning events into alerts: the alert server played by a
// double registered in the process (found through the session moniker), the suite's
// general settings by their stand-in, the raiser's action by a recorder.
#include "engine/handler/ptxp_api_impl.h"
#include "engine/tests/alert_double.h"
#include "engine/tests/harness_double.h"
#include "engine/tests/report_log_fixture.h"
#include "shared/settings/ptx_settings.h"
#include "shared/tests/service_double.h"
#include "shared/util/service_ut_helper.h"
#include "shared/util/test_automation_mode.h"

#include <atlbase.h>
#include <atlcom.h>
#include <gensettings/stand_in.h>
#include <gtest/gtest.h>
#include <ptxtest/child_process.h>
#include <ptxtest/patience.h>
#include <ptxtest/variant_array.h>
#include <win32/files/machine.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace engine_test {
namespace {

using gensettings_stand_in::AlertAnswer;
using gensettings_stand_in::ScopedGensettings;

constexpr char16_t kFirstBlockedId[] = u"DE42A025-970B-45d7-A04B-180DCB4D3908";
constexpr char16_t kAllowedId[] = u"{AF0BF12E-EC26-4b36-8646-4566778F94B8}";
constexpr char16_t kNewNetworkId[] = u"{2BDCA38A-332B-493f-AD2F-C8B6B24AC27E}";
constexpr char16_t kSolviqueId[] = u"{CCB8E070-688D-4186-BFD1-308378046A62}";
// RaiseApplication puts this path in every application event, and the alert double must receive it
// unchanged; the notice and harness tests use it for their own events.
constexpr char16_t kProgramPath[] = u"C:\\Apps\\asker.exe";
const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE

// The options the suite's settings give an alert: option id 0 with `value`.
AlertAnswer OptionZero(LONG value, std::u16string application = u"PTX") {
  // The options are id/value pairs with another id placed ahead of id 0, so a handler that read
  // the first pair instead of looking for id 0 would get 9 and fail the cases that expect `value`.
  AlertAnswer answer;
  answer.applicationId = std::move(application);
  answer.options = {{5, 9}, {0, value}};
  return answer;
}

class HandlerAlerts : public ReportLogRecords {
 protected:
  HandlerAlerts() {
    ATL::CComObject<CPtxpAPIImpl>* object = nullptr;
    EXPECT_EQ(ATL::CComObject<CPtxpAPIImpl>::CreateInstance(&object), S_OK);
    // A new CComObject starts at reference count zero; assigning it to the CComPtr adds the
    // reference that keeps the handler alive until the fixture is destroyed.
    if (object != nullptr) handler_ = object->GetUnknown();
    settings_.emplace();
  }

  template <class I>
  ATL::CComPtr<I> As() {
    ATL::CComPtr<I> face;
    EXPECT_EQ(handler_->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&face)), S_OK);
    return face;
  }

  // Builds an application event with fixed, checkable fields and passes it on with the given
  // prompt type and action; path_ is a member so pwszPath stays valid while a raise made from
  // another thread is still running.
  HRESULT RaiseApplication(USHORT promptType, IHvFWNetworkApplicationEventAction* action) {
    path_ = kProgramPath;
    HVFW_APPLICATION application{};
    application.dwDateTime = 1234;
    // The hash bytes run from 0xA0 to 0xAF (i = 0 gives 0xA0, i = 15 gives 0xAF), so the blocking
    // test can check both ends of the copied array.
    for (BYTE i = 0; i < 16; ++i) application.Hash[i] = static_cast<BYTE>(0xA0 + i);
    application.pwszPath = path_.data();
    application.fwApplicationPermission = 0x200;
    return As<IHvFWNetworkApplicationEvent>()->OnApplicationEvent(promptType, &application, action);
  }

  // The platform double reads the Windows version from these two machine settings; the network
  // cases and the Windows 2000 test switch versions through this helper.
  static void SetWindowsVersion(const char* major, const char* minor) {
    plat::SetMachineSetting("os.major", major);
    plat::SetMachineSetting("os.minor", minor);
  }

  // The test's one alert server double; its recorded calls and counters carry over from case to
  // case unless Reset() is called, which is why the application cases compare deltas.
  AlertServerDouble alert_;
  // A recorder that lives as long as the test; cases that need a clean one declare a local
  // ActionDouble instead.
  ActionDouble action_;
  std::optional<ScopedGensettings> settings_;
  ATL::CComPtr<IUnknown> handler_;
  std::u16string path_;
};

// ---- the application event ---------------------------------------------------------------

struct ApplicationCase {
  const char* name;
  // The prompt type passed to OnApplicationEvent; in the table, 0x000 and 0x006 are answered
  // without asking, 0x002 asks about the allowed id and 0x100 about the first-blocked id.
  USHORT promptType;
  bool settingsPresent;
  VARIANT_BOOL informational;
  const char16_t* alertId;            // the alert whose answer is set (null: none)
  // Filled only where alertId is not null, because the loop dereferences it under that condition.
  std::optional<AlertAnswer> answer;
  // True: the alert double must get exactly one application call and the action records the
  // double's permission 1. False: no call, and the action records 3.
  bool shown;
  std::vector<std::u16string> asked;       // alert ids the settings were asked about
  std::vector<std::u16string> statistics;  // counted
};

TEST_F(HandlerAlerts, ApplicationAlertsAreShownOrAllowedOnceAsTheSuitesSettingsSay) {
  // Three answers that the handler falls back on showing: an element type of VT_I4, a nonzero
  // result, and options with no id 0; every case that uses one of them expects the alert to be
  // shown.
  AlertAnswer wrongTypes = OptionZero(1);
  wrongTypes.elementType = VT_I4;
  AlertAnswer failing = OptionZero(1);
  failing.result = 0x1;
  AlertAnswer noOptionZero;
  noOptionZero.options = {{3, 1}, {4, 1}};
  // Traced from the table: 0x000 and 0x006 are shown without asking, and 0x006 adds
  // TotalApplicationsBlocked; 0x002 asks the allowed id, adds TotalApplicationsAllowed, hides the
  // alert for option value 1 and shows it for 0; 0x100 asks the first-blocked id only when a
  // settings object exists, and in this table it hides the alert only with informational alerts
  // off and value 0, or with value 1 from application "ptx" in either letter case.
  const ApplicationCase cases[] = {
      {"an access prompt never asks the settings", 0x000, true, VARIANT_TRUE, nullptr, {}, true, {}, {}},
      {"auto-added and trojaned: counted, shown without asking", 0x006, true, VARIANT_TRUE, kAllowedId,
       OptionZero(1), true, {}, {u"TotalApplicationsBlocked"}},
      {"auto-added and switched off: allowed once, still counted", 0x002, true, VARIANT_TRUE, kAllowedId,
       OptionZero(1), false, {kAllowedId}, {u"TotalApplicationsAllowed"}},
      {"auto-added and switched on", 0x002, true, VARIANT_TRUE, kAllowedId, OptionZero(0), true, {kAllowedId},
       {u"TotalApplicationsAllowed"}},
      {"first block without the settings object", 0x100, false, VARIANT_TRUE, nullptr, {}, true, {}, {}},
      {"first block, informational alerts off, its own value 0", 0x100, true, VARIANT_FALSE, kFirstBlockedId,
       OptionZero(0), false, {kFirstBlockedId}, {}},
      {"first block, application id in lower case is ours", 0x100, true, VARIANT_TRUE, kFirstBlockedId,
       OptionZero(1, u"ptx"), false, {kFirstBlockedId}, {}},
      {"first block, another application's settings", 0x100, true, VARIANT_TRUE, kFirstBlockedId,
       OptionZero(1, u"OTHER"), true, {kFirstBlockedId}, {}},
      {"first block, no option id 0", 0x100, true, VARIANT_TRUE, kFirstBlockedId, noOptionZero, true,
       {kFirstBlockedId}, {}},
      {"first block, arrays of plain integers", 0x100, true, VARIANT_TRUE, kFirstBlockedId, wrongTypes, true,
       {kFirstBlockedId}, {}},
      {"first block, the settings report a problem", 0x100, true, VARIANT_TRUE, kFirstBlockedId, failing, true,
       {kFirstBlockedId}, {}},
  };
  for (const ApplicationCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.reset();
    if (c.settingsPresent) {
      settings_.emplace();
      settings_->SetInformationalAlerts(c.informational);
      if (c.alertId != nullptr) settings_->SetAnswer(c.alertId, *c.answer);
    }
    // A fresh recorder for each case, so Values() holds only what this event wrote.
    ActionDouble action;
    // alert_ and the statistics log keep what earlier cases added, so both are measured before the
    // raise and compared as deltas afterwards.
    const auto callsBefore = alert_.ApplicationCalls().size();
    const auto statisticsBefore = Statistics().size();
    // The permission the alert double answers with; a shown alert passes it to the action, which
    // is why the shown cases expect 1.
    alert_.permission = 1;
    EXPECT_EQ(RaiseApplication(c.promptType, &action), S_OK);
    const auto calls = alert_.ApplicationCalls();
    EXPECT_EQ(calls.size() - callsBefore, c.shown ? 1u : 0u);
    // Exactly one value is written either way: 1 from the user's answer, or 3 when the handler
    // allows once without showing.
    EXPECT_EQ(action.Values(), std::vector<LONG>{c.shown ? 1 : 3});
    if (settings_) {
      EXPECT_EQ(settings_->Asked(), c.asked);
      EXPECT_EQ(settings_->Live(), 0) << "the settings object is released after each question";
    }
    // Only the entries added during this case are compared: with 4 entries before and 5 after, the
    // one new fifth entry must equal c.statistics.
    const auto statistics = Statistics();
    EXPECT_EQ(std::vector<std::u16string>(statistics.begin() + static_cast<long>(statisticsBefore), statistics.end()),
              c.statistics);
  }
}

TEST_F(HandlerAlerts, TheAlertGetsTheEventsRecordAndBlocksTheRaiserUntilItAnswers) {
  // With the gate closed, the double's alert holds the call open, standing in for a user who has
  // not yet answered.
  alert_.CloseGate();
  alert_.permission = HVFW_APPLICATION_PERMISSION_ALLOWOUTBOUNDONLY;
  // The raise runs on another thread because it blocks until the gate opens; the lambda captures
  // the fixture by reference, and the future is waited on before the test ends.
  auto raised = std::async(std::launch::async, [&] { return RaiseApplication(0x001, &action_); });
  // Eventually polls until the double reports a waiting call, so the checks below run while the
  // raiser is known to be inside the alert.
  ASSERT_TRUE(ptxtest::Eventually([&] { return alert_.waiting == 1; }));
  // A 50 ms timeout shows that the raiser is still blocked rather than finished.
  EXPECT_EQ(raised.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(action_.Values().empty()) << "no answer before the user's";
  // Opening the gate lets the alert answer; kPatience bounds the wait, so a handler that never
  // returns fails the test instead of stalling it.
  alert_.OpenGate();
  ASSERT_EQ(raised.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(raised.get(), S_OK);
  EXPECT_EQ(action_.Values(), std::vector<LONG>{1});

  // The double must have received the event's fields unchanged: prompt type 0x001, date 1234, hash
  // ends 0xA0 and 0xAF, the path and permission 0x200.
  const auto calls = alert_.ApplicationCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].promptType, 0x001);
  EXPECT_EQ(calls[0].dateTime, 1234u);
  EXPECT_EQ(calls[0].hash[0], 0xA0);
  EXPECT_EQ(calls[0].hash[15], 0xAF);
  EXPECT_EQ(calls[0].path, kProgramPath);
  EXPECT_EQ(calls[0].permission, 0x200u);
  EXPECT_EQ(alert_.creations, 1) << "one alert object per event";

  // The next question waits for the user as the first did.
  alert_.CloseGate();
  // A second event with its own recorder must block again, so an earlier answer is not reused for
  // a later question.
  ActionDouble next;
  auto again = std::async(std::launch::async, [&] { return RaiseApplication(0x001, &next); });
  ASSERT_TRUE(ptxtest::Eventually([&] { return alert_.waiting == 1; }));
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(next.Values().empty());
  alert_.OpenGate();
  ASSERT_EQ(again.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(again.get(), S_OK);
  EXPECT_EQ(next.Values(), std::vector<LONG>{1});
}

struct FailureCase {
  const char* name;
  const char* consoleUser;  // null: the machine's default user
  HRESULT answer;
  // How many application calls reach the double: 1 when the alert object is made but its call
  // fails, 0 when the moniker fails before any alert exists.
  int calls;
};

// The raiser's action starts at allow once; an alert that cannot be shown leaves it there.
TEST_F(HandlerAlerts, AnAlertThatCannotBeShownLeavesTheActionAsItWas) {
  const FailureCase cases[] = {
      {"the alert program died: its call fails", nullptr, kServerUnavailable, 1},
      {"nobody at the console: the moniker fails", "", S_OK, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional restores the machine's default console user; an empty string leaves nobody
    // at the console, which makes the moniker fail. That empty user remains set after the loop
    // ends.
    plat::SetMachineSetting("console_user", c.consoleUser == nullptr ? std::optional<std::string_view>()
                                                                     : std::optional<std::string_view>(c.consoleUser));
    // In the second case the S_OK answer is never used, because no call reaches the double.
    alert_.answerHr = c.answer;
    ActionDouble action;
    const auto before = alert_.ApplicationCalls().size();
    EXPECT_EQ(RaiseApplication(0x001, &action), S_OK);
    EXPECT_TRUE(action.Values().empty());
    EXPECT_EQ(alert_.ApplicationCalls().size() - before, static_cast<std::size_t>(c.calls));
    EXPECT_EQ(RaiseApplication(0x001, nullptr), S_OK) << "without an action";
  }
}

TEST_F(HandlerAlerts, WindowsTwoThousandCreatesTheAlertDirectlyWithoutTheConsoleSession) {
  SetWindowsVersion("5", "0");
  plat::SetMachineSetting("console_user", "");
  ATL::CComPtr<IQarnAlter> alert;
  EXPECT_EQ(CPtxpAPIImpl::CreatePtxAlert(&alert), S_OK);
  EXPECT_NE(alert, nullptr);
  // With the same empty console user, version 10.0 makes creation fail with
  // CO_E_RUNAS_LOGON_FAILURE; Release first empties the out pointer, so the null check below shows
  // that the failure left it null.
  SetWindowsVersion("10", "0");
  alert.Release();
  EXPECT_EQ(CPtxpAPIImpl::CreatePtxAlert(&alert), CO_E_RUNAS_LOGON_FAILURE);
  EXPECT_EQ(alert, nullptr);
}

// ---- the new-network event ------------------------------------------------------------------

constexpr char16_t kSignatures[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\";
// The three registry roots that WriteWindowsNetwork fills under HKEY_LOCAL_MACHINE; each network
// case deletes all three trees first, so no network from an earlier case can be found.
constexpr char16_t kProfiles[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\";
constexpr char16_t kLocations[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\HomeGroup\\NetworkLocations\\";
constexpr char16_t kProfileGuid[] = u"{0B5F8D39-4A3C-4A57-9E0B-2C1F7A1D3E11}";
// Eight bytes, so the memcpy fills the event's whole gateway field; only the first six go into the
// registry's DefaultGatewayMac values, and the cases expect the entry whose six bytes match these.
constexpr BYTE kGatewayMac[8] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0};

// Creates or opens the key with full access and sets one value. A failing ASSERT inside a void
// helper returns from this function only, so the calling test carries on.
void WriteValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}
// The size counts the UTF-16 bytes including the terminator: "1" gives (1 + 1) * 2 = 4.
void WriteText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  WriteValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

// Windows' record of the network: listed under the signatures `kind`, its profile of the
// category, and the home-group locations that name the profile.
struct WindowsNetwork {
  const char16_t* kind = u"Unmanaged";  // null: not known to Windows
  std::optional<DWORD> category = 1;   // nothing: stored as a string
  // Whether the profile guid is listed under the home-group Home location and the Work location.
  bool home = false;
  bool work = false;
};

// Writes a decoy signature 0001, with another gateway and another profile, ahead of the network's
// own entry 0002 that points at kProfileGuid; a handler that stops at the first signature would
// get the wrong profile.
void WriteWindowsNetwork(const WindowsNetwork& network) {
  if (network.kind == nullptr) return;
  const std::u16string other = std::u16string(kSignatures) + network.kind + u"\\0001";
  const BYTE otherMac[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  WriteValue(other, u"DefaultGatewayMac", REG_BINARY, otherMac, 6);
  WriteText(other, u"ProfileGuid", u"{00000000-0000-0000-0000-000000000001}");
  const std::u16string ours = std::u16string(kSignatures) + network.kind + u"\\0002";
  WriteValue(ours, u"DefaultGatewayMac", REG_BINARY, kGatewayMac, 6);
  WriteText(ours, u"ProfileGuid", kProfileGuid);
  const std::u16string profile = std::u16string(kProfiles) + kProfileGuid;
  if (network.category) {
    // &*network.category points into the optional itself, which lives for the whole call.
    WriteValue(profile, u"Category", REG_DWORD, &*network.category, 4);
  } else {
    WriteText(profile, u"Category", u"1");
  }
  const DWORD one = 1;
  // The Home and Work values are named by the profile guid and each hold 1.
  if (network.home) WriteValue(std::u16string(kLocations) + u"Home", kProfileGuid, REG_DWORD, &one, 4);
  if (network.work) WriteValue(std::u16string(kLocations) + u"Work", kProfileGuid, REG_DWORD, &one, 4);
}

struct NetworkCase {
  const char* name;
  const char* major;
  const char* minor;
  // Saved into the suite's runtime settings before the event; in the table, 1 stops the 6.0 alert
  // from being asked.
  DWORD noNetworkAlert;
  WindowsNetwork windows;
  std::optional<LONG> showOption;  // the new-network alert's option 0; nothing: no answer set
  // The value the alert double returns from ShowNetworkAlert.
  ULONG answer;
  HRESULT alertHr;
  // The single value the action must record.
  LONG trusted;
  HRESULT result;
  // The alert double's calls as strings, checked after the first event only.
  std::vector<std::string> calls;
};

// Traced from the table. On 10.0 and 6.1 nothing is asked and Windows' record decides: category 0
// gives 12; category 2 gives 11; category 1 gives 11 when listed only as work and 10 otherwise; an
// unknown network or a string category gives 11. On 6.0 the user is asked: answer 1 gives 10, 2
// gives 12, and anything else gives 11. A suite option of 1 or a failing alert also gives 11, and
// the failing alert's error is returned.
TEST_F(HandlerAlerts, ANewNetworkGetsWindowsCategoryOrTheUsersAnswer) {
  const NetworkCase cases[] = {
      {"10.0, private, listed only as work", "10", "0", 0, {u"Unmanaged", 1, false, true}, {}, 0, S_OK, 11, S_OK, {}},
      {"10.0, private, listed as home and work", "10", "0", 0, {u"Managed", 1, true, true}, {}, 0, S_OK, 10, S_OK, {}},
      {"10.0, private, listed nowhere", "10", "0", 0, {u"Unmanaged", 1, false, false}, {}, 0, S_OK, 10, S_OK, {}},
      {"10.0, public", "10", "0", 0, {u"Managed", 0, false, false}, {}, 0, S_OK, 12, S_OK, {}},
      {"10.0, domain", "10", "0", 0, {u"Managed", 2, false, false}, {}, 0, S_OK, 11, S_OK, {}},
      {"10.0, unknown to Windows", "10", "0", 0, {nullptr}, {}, 0, S_OK, 11, S_OK, {}},
      {"10.0, category stored as a string", "10", "0", 0, {u"Unmanaged", std::nullopt}, {}, 0, S_OK, 11, S_OK, {}},
      {"6.1 is already Windows 7", "6", "1", 0, {u"Managed", 0}, {}, 2, S_OK, 12, S_OK, {}},
      {"6.0, the user answers 2", "6", "0", 0, {u"Managed", 1}, {}, 2, S_OK, 12, S_OK, {"ShowNetworkAlert 0"}},
      {"6.0, the user answers 1", "6", "0", 0, {nullptr}, {}, 1, S_OK, 10, S_OK, {"ShowNetworkAlert 0"}},
      {"6.0, another answer", "6", "0", 0, {nullptr}, {}, 7, S_OK, 11, S_OK, {"ShowNetworkAlert 0"}},
      {"6.0, never ask per settings", "6", "0", 1, {u"Managed", 0}, {}, 1, S_OK, 12, S_OK, {}},
      {"6.0, switched off by the suite", "6", "0", 0, {nullptr}, 1, 1, S_OK, 11, S_OK, {}},
      {"6.0, the alert fails", "6", "0", 0, {nullptr}, {}, 1, kServerUnavailable, 11, kServerUnavailable,
       {"ShowNetworkAlert 0"}},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // RegDeleteTreeW's result is ignored because a tree is absent in the first case and whenever
    // the previous case wrote nothing.
    for (const char16_t* key : {kSignatures, kProfiles, kLocations}) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    SetWindowsVersion(c.major, c.minor);
    {
      // The settings object is scoped, so the handler can see noNetworkAlert only through what
      // Save wrote.
      CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
      settings.noNetworkAlert = c.noNetworkAlert;
      ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
    }
    WriteWindowsNetwork(c.windows);
    settings_.emplace();
    if (c.showOption) settings_->SetAnswer(kNewNetworkId, OptionZero(*c.showOption));
    // Reset clears the double's calls and answers from the previous case, so Calls() holds this
    // case's only.
    AlertServerDouble& alert = alert_;
    alert.Reset();
    alert.networkAnswer = c.answer;
    alert.answerHr = c.alertHr;
    HVFW_NETWORK network{};
    // All eight bytes go into the event; the last two are zero.
    std::memcpy(network.MACAddressOfGateway, kGatewayMac, 8);
    ActionDouble action;
    EXPECT_EQ(As<IHvFWNewNetworkEvent>()->OnNewNetworkEvent(&network, &action), c.result);
    EXPECT_EQ(action.Values(), std::vector<LONG>{c.trusted});
    EXPECT_EQ(alert.Calls(), c.calls);
    EXPECT_EQ(As<IHvFWNewNetworkEvent>()->OnNewNetworkEvent(&network, nullptr), c.result) << "without an action";
  }
}

// ---- reputation and host-intrusion notices -----------------------------------------------

struct NoticeCase {
  const char* name;
  std::optional<LONG> showOption;  // the reputation alert's option 0; nothing: no answer set
  // The alert object lacks the notices interface; the handler then returns E_NOINTERFACE and makes
  // no call.
  bool withoutNotices;
  HRESULT alertHr;
  HRESULT result;
  // Starting at 1 while the double answers 0 makes every outcome visible: 0 when shown, and 1 when
  // the level is left alone.
  ULONG level;  // the caller's access level afterwards (it starts at 1)
  std::vector<std::string> calls;
};

TEST_F(HandlerAlerts, ARiskyConnectionsLevelComesFromTheUserUnlessFilteredOrFailed) {
  const NoticeCase cases[] = {
      {"shown", {}, false, S_OK, S_OK, 0, {"ShowSolviqueEvent 3"}},
      {"switched off by the suite", 1, false, S_OK, S_OK, 1, {}},
      {"the alert fails", {}, false, kServerUnavailable, kServerUnavailable, 1, {"ShowSolviqueEvent 3"}},
      {"an alert object without the notices", {}, true, S_OK, E_NOINTERFACE, 1, {}},
  };
  // Local to the test, so pwszPath stays valid across every case's calls.
  std::u16string path = kProgramPath;
  HVFW_SOLVIQUE event{};
  event.dwFamily = 2;
  event.dwIP[0] = 203;
  event.pwszPath = path.data();
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.emplace();
    if (c.showOption) settings_->SetAnswer(kSolviqueId, OptionZero(*c.showOption));
    AlertServerDouble& alert = alert_;
    alert.Reset();
    alert.answerHr = c.alertHr;
    alert.withoutNotices = c.withoutNotices;
    // The level the double answers with; a shown alert turns the caller's 1 into 0.
    alert.accessLevel = 0;
    ULONG level = 1;
    EXPECT_EQ(As<IHvFWSolviqueEvent>()->OnSolviqueEvent(&event, &level), c.result);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(alert.Calls(), c.calls);
    EXPECT_EQ(As<IHvFWSolviqueEvent>()->OnSolviqueEvent(&event, nullptr), c.result) << "without a level";
  }
}

TEST_F(HandlerAlerts, AHostIntrusionIsAlwaysShownAndRecordedOnlyWhenItAsks) {
  // The two arrays differ only in their third element, 0 or 1; only the second one adds a log
  // record.
  const ATL::CComVariant quiet = ptxtest::VariantArray(
      {ATL::CComVariant(u"Sig"), ATL::CComVariant(u"C:\\Apps\\evil.exe"), ATL::CComVariant(0L), ATL::CComVariant(0L)});
  const ATL::CComVariant recorded = ptxtest::VariantArray(
      {ATL::CComVariant(u"Sig"), ATL::CComVariant(u"C:\\Apps\\evil.exe"), ATL::CComVariant(1L), ATL::CComVariant(0L)});
  settings_->SetAnswer(kSolviqueId, OptionZero(1));  // no filter applies to host intrusions
  // The double's answer; the caller's 5 must become 2.
  alert_.hipsAction = 2;
  ULONG action = 5;
  // OnHipsEvent takes a non-const VARIANT*, so each const array is cast for the call.
  EXPECT_EQ(As<IHvFWHipsEvent>()->OnHipsEvent(const_cast<VARIANT*>(static_cast<const VARIANT*>(&quiet)), &action),
            S_OK);
  EXPECT_EQ(action, 2u);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(As<IHvFWHipsEvent>()->OnHipsEvent(const_cast<VARIANT*>(static_cast<const VARIANT*>(&recorded)), nullptr),
            S_OK);
  EXPECT_EQ(Records().size(), 1u);
  // Both events reach the alert, the second even without an action pointer.
  EXPECT_EQ(alert_.Calls(), (std::vector<std::string>{"ShowHipsEvent 0", "ShowHipsEvent 0"}));
  // No settings question is asked, even though a Solvique answer is set.
  EXPECT_TRUE(settings_->Asked().empty());

  // A failing alert keeps the caller's action; the record is still written.
  alert_.answerHr = kServerUnavailable;
  // Reset to 5, so the check below shows that a failing alert writes nothing to the action.
  action = 5;
  EXPECT_EQ(As<IHvFWHipsEvent>()->OnHipsEvent(const_cast<VARIANT*>(static_cast<const VARIANT*>(&recorded)), &action),
            kServerUnavailable);
  EXPECT_EQ(action, 5u);
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(HandlerAlerts, TheHandlerAnswersTheEventInterfacesButNotTheSettingsEvent) {
  // QueryInterface must answer each of these eleven interfaces; face is declared inside the loop,
  // so each reference is released before the next query.
  for (const IID& iid : {IID_IHvFWBlockedIncomingEvent3, IID_IHvFWBlockedOutgoingEvent,
                         IID_IHvFWIntrusionDetectedEvent, IID_IHvFWNetworkApplicationEvent, IID_IHvFWNewNetworkEvent,
                         IID_IHvFWServiceEvent, IID_IHvFWBlockedIncomingEventIPv6, IID_IHvFWNewNetworkEventIPv6,
                         IID_IHvFWSolviqueEvent, IID_IHvFWHipsEvent, IID_IHvQuorvantEvent}) {
    ATL::CComPtr<IUnknown> face;
    EXPECT_EQ(handler_->QueryInterface(iid, reinterpret_cast<void**>(&face)), S_OK);
  }
  ATL::CComPtr<IUnknown> settingsEvent;
  EXPECT_EQ(handler_->QueryInterface(IID_IHvFWSettingsEvent, reinterpret_cast<void**>(&settingsEvent)),
            E_NOINTERFACE);
  // An empty IPv6 network event succeeds but writes nothing to the action, unlike the IPv4 event.
  HVFW_NETWORK_IPV6 network{};
  EXPECT_EQ(As<IHvFWNewNetworkEventIPv6>()->OnNewNetworkEventIPv6(&network, &action_), S_OK);
  EXPECT_TRUE(action_.Values().empty());
}

// ---- the automated-test mode -------------------------------------------------------------

// The firewall service as the test mode asks it for the harness.
class HarnessServiceDouble : public ptxtest::ServiceDouble {
 public:
  // Writes the harness pointer, null or not, before checking it, so a caller sees null together
  // with E_FAIL; on success it adds the reference the caller must release.
  STDMETHODIMP GetTestInterface(IPTXServiceUT** out) override {
    if (out == nullptr) return E_POINTER;
    *out = harness;
    if (harness == nullptr) return E_FAIL;
    harness->AddRef();
    return S_OK;
  }
  // Not owned; the test points it at a HarnessDouble that lives longer than the served service.
  IPTXServiceUT* harness = nullptr;
};

TEST_F(HandlerAlerts, AHandlerTurnsTestModeOnOnlyWhileAHarnessHoldsThePresenceEvent) {
  // Test mode is held in the process-wide helper, so it is cleared first and again at the end to
  // keep it from reaching other tests.
  CPTXServiceUTHelper::SetTestInterface(nullptr);
  HarnessDouble harness;
  ptxtest::ServedService<HarnessServiceDouble> service;
  service.service().harness = &harness;
  std::u16string path = kProgramPath;
  // Two zero fields followed by the path, which the harness response must quote.
  HVFW_BLOCKED_APPLICATION blocked{0, 0, path.data()};
  const auto makeHandler = [] {
    ATL::CComObject<CPtxpAPIImpl>* object = nullptr;
    EXPECT_EQ(ATL::CComObject<CPtxpAPIImpl>::CreateInstance(&object), S_OK);
    return ATL::CComPtr<IUnknown>(object != nullptr ? object->GetUnknown() : nullptr);
  };

  // No harness: the handler looks, makes no presence event of its own, and sends nothing.
  auto first = makeHandler();
  EXPECT_FALSE(CPTXServiceUTHelper::IsEnabled());
  EXPECT_FALSE(IsAutomatedTestMode());
  // As uses the fixture's handler_, not first or second, so whether the event reports depends on
  // the process-wide test mode, not on which handler object receives the event.
  As<IHvFWBlockedOutgoingEvent>()->OnBlockedOutgoingEvent(&blocked);
  EXPECT_TRUE(harness.Responses().empty());

  // A harness in another process of the machine made the event: the next handler's
  // construction turns test mode on, and the events report to the harness.
  ptxtest::ChildProcess harnessProcess([](const ptxtest::ChildProcess::Link& link) {
    // The child creates the named presence event and tells the parent 1 if it got a handle, 2
    // otherwise, and then signals ready.
    const HANDLE presence = CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName);
    link.Tell(presence != nullptr ? 1 : 2);
    link.Ready();
  });
  // Both waits end before the second handler is built, so the event exists when that construction
  // looks for it.
  ASSERT_EQ(harnessProcess.Next(), DWORD{1});
  ASSERT_TRUE(harnessProcess.WaitReady());
  auto second = makeHandler();
  EXPECT_TRUE(CPTXServiceUTHelper::IsEnabled());
  As<IHvFWBlockedOutgoingEvent>()->OnBlockedOutgoingEvent(&blocked);
  // Exactly one response, carrying the blocked path in the text form shown.
  EXPECT_EQ(harness.Responses(), std::vector<std::u16string>{u"id=16, param 1=\"C:\\Apps\\asker.exe\""});
  CPTXServiceUTHelper::SetTestInterface(nullptr);
}

}  // namespace
}  // namespace engine_test
