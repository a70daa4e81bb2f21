/*
 * Drives the Windows Firewall functions against the fixture's firewall machine, where each test
 * sets the OS version, the profiles and two product numbers, then reads them back.
 * CheckWindowsFirewall is called repeatedly in one test to show how a recorded state and recorded
 * version decide whether a later call switches anything. IsWindowsFirewallEnabled is run through a
 * table of failing COM steps. EnableWindowsFirewall is run through the per-profile path on 600 and
 * the current-profile path on 501. The captured log lines of each function are compared word for
 * word.
 */
#include "firecore/os_firewall.h"

#include "shared/tests/logging/log_capture.h"
#include "windows_firewall_fixture.h"

#include <netfw.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ptxtest::FailWindowsFirewallCall;

// Product number where CheckWindowsFirewall records its outcome: 0 when it found the firewall
// already off, 1 when it switched it off, 2 when it switched it on.
constexpr char16_t kState[] = u"SP2FW";
// Product number holding the OS version that outcome was recorded for; a different current version
// makes a recorded 0 or 1 count as not yet handled.
constexpr char16_t kVersion[] = u"SP2FWOSVER";

// Adds log capture to the firewall machine; log_ exists from construction, so lines from a test's
// first call are already captured.
class OsFirewall : public ptxtest::WindowsFirewallMachine {
 protected:
  // Keeps only the message text of the lines logged under one function, in the order LinesOf gives
  // them, so expectations ignore level and function fields.
  std::vector<std::string> Messages(std::u16string_view function) const {
    std::vector<std::string> messages;
    for (const auto& line : log_.LinesOf(function)) messages.push_back(line.message);
    return messages;
  }

  ptxtest::LogCapture log_;
};

// ---- CheckWindowsFirewall --------------------------------------------------------------

class OsFirewallOutsideXpAndVista : public OsFirewall, public ::testing::WithParamInterface<DWORD> {};

// Both directions return true, yet every profile keeps the state set before the call and neither
// product number is created.
TEST_P(OsFirewallOutsideXpAndVista, IsLeftAloneAndNothingIsRecorded) {
  SetOsVersion(GetParam());
  SetAllProfiles(true);
  EXPECT_TRUE(CheckWindowsFirewall(true));
  SetAllProfiles(false);
  EXPECT_TRUE(CheckWindowsFirewall(false));
  EXPECT_FALSE(ProfileOn(1) || ProfileOn(2) || ProfileOn(4));
  EXPECT_EQ(ProductNumber(kState), std::nullopt);
  EXPECT_EQ(ProductNumber(kVersion), std::nullopt);
}

// Versions 500, 601, 602 and 1000 are each run through the same checks.
INSTANTIATE_TEST_SUITE_P(Versions, OsFirewallOutsideXpAndVista, ::testing::Values(500u, 601u, 602u, 1000u));

// With every profile already off, a disable request succeeds without any switching call and
// records 0 with version 501. The saved version is logged as 0 because nothing was stored yet.
TEST_F(OsFirewall, OffWhenAlreadyOffRecordsZeroThenOnSwitchesItOnAndRecordsTwo) {
  SetOsVersion(501);
  SetAllProfiles(false);
  FailWindowsFirewallCall(u"INetFwProfile::put_FirewallEnabled", E_ACCESSDENIED);  // no switching call may come
  EXPECT_TRUE(CheckWindowsFirewall(true));
  EXPECT_EQ(ProductNumber(kState), 0u);
  // The version is stored even when nothing was switched.
  EXPECT_EQ(ProductNumber(kVersion), 501u);
  EXPECT_EQ(Messages(u"CheckWindowsFirewall"),
            std::vector<std::string>{
                "[SP2FW] Current OS Version: 501, saved OS version: 0, SP2FW: 0, disable WinFW: 1"});

  // Once the fault is cleared, a recorded 0 does not stop an enable request; profile 2 is switched
  // on and 2 is recorded.
  ASSERT_EQ(plat::netfw::ClearFaults(), ERROR_SUCCESS);
  EXPECT_TRUE(CheckWindowsFirewall(false));
  EXPECT_TRUE(ProfileOn(2));  // the standard profile, the current one
  EXPECT_EQ(ProductNumber(kState), 2u);

  // Recorded as on: nothing more is asked.
  FailWindowsFirewallCall(u"IClassFactory::CreateInstance", E_ACCESSDENIED);
  SetAllProfiles(false);
  EXPECT_TRUE(CheckWindowsFirewall(false));
  // Profile 2 stays off although the request was to switch on.
  EXPECT_FALSE(ProfileOn(2));
}

class OsFirewallHandled : public OsFirewall, public ::testing::WithParamInterface<DWORD> {};

// The parameter is a recorded 0 or 1 on version 501. A disable request then leaves profile 2 on
// and the record unchanged. After the version becomes 600, the same request switches every profile
// off and records 1 with the new version.
TEST_P(OsFirewallHandled, OffIsDoneOncePerVersionUntilAnUpgrade) {
  SetOsVersion(501);
  SetProductNumber(kState, GetParam());
  SetProductNumber(kVersion, 501);
  SetAllProfiles(true);
  EXPECT_TRUE(CheckWindowsFirewall(true));
  EXPECT_TRUE(ProfileOn(2));  // handled on this version already
  EXPECT_EQ(ProductNumber(kState), GetParam());

  // The recorded version 501 no longer matches, so the state counts as not handled and all three
  // profiles are switched.
  SetOsVersion(600);
  EXPECT_TRUE(CheckWindowsFirewall(true));
  EXPECT_FALSE(ProfileOn(1) || ProfileOn(2) || ProfileOn(4));
  EXPECT_EQ(ProductNumber(kState), 1u);
  EXPECT_EQ(ProductNumber(kVersion), 600u);
}

INSTANTIATE_TEST_SUITE_P(Recorded, OsFirewallHandled, ::testing::Values(0u, 1u));

// A recorded 2 with a matching version does not block disabling: profile 2 goes off and the record
// becomes 1.
TEST_F(OsFirewall, RecordedOnIsSwitchedOffOnAnyVersion) {
  SetOsVersion(501);
  SetProductNumber(kState, 2);
  SetProductNumber(kVersion, 501);
  SetAllProfiles(true);
  EXPECT_TRUE(CheckWindowsFirewall(true));
  EXPECT_FALSE(ProfileOn(2));
  EXPECT_EQ(ProductNumber(kState), 1u);
}

// A refused switch returns false and writes neither product number; the log shows the XP path's
// attempt with E_ACCESSDENIED as 0x80070005.
TEST_F(OsFirewall, AFailedSwitchRecordsNothingSoTheNextCheckTriesAgain) {
  SetOsVersion(501);
  SetAllProfiles(true);
  FailWindowsFirewallCall(u"INetFwProfile::put_FirewallEnabled", E_ACCESSDENIED);
  EXPECT_FALSE(CheckWindowsFirewall(true));
  EXPECT_TRUE(ProfileOn(2));
  EXPECT_EQ(ProductNumber(kState), std::nullopt);
  EXPECT_EQ(ProductNumber(kVersion), std::nullopt);
  EXPECT_EQ(Messages(u"EnableWindowsFirewall"),
            (std::vector<std::string>{"Disabling Windows Firewall on OS = 501",
                                      "Disable Windows Firewall failed with XPSP2 API, hr = 0x80070005"}));

  // With the fault gone and nothing recorded, the same call switches off and records 1.
  ASSERT_EQ(plat::netfw::ClearFaults(), ERROR_SUCCESS);
  EXPECT_TRUE(CheckWindowsFirewall(true));
  EXPECT_FALSE(ProfileOn(2));
  EXPECT_EQ(ProductNumber(kState), 1u);
}

// ---- IsWindowsFirewallEnabled ------------------------------------------------------------

struct Question {
  // Test-name suffix handed to the name generator of the instantiation below.
  const char* name;
  // Simulated COM call made to fail with E_FAIL before asking.
  const char16_t* failingCall;  // null: none
  bool firewallOn;
  bool answer;
};

class OsFirewallQuestion : public OsFirewall, public ::testing::WithParamInterface<Question> {};

TEST_P(OsFirewallQuestion, AnswersFromTheCurrentProfileAndCountsAnUnaskableFirewallAsOn) {
  const Question& q = GetParam();
  SetAllProfiles(q.firewallOn);
  if (q.failingCall != nullptr) FailWindowsFirewallCall(q.failingCall, E_FAIL);
  EXPECT_EQ(IsWindowsFirewallEnabled(), q.answer);
}

// Failing to obtain the manager, the local policy or the current profile is answered as on even
// with the firewall off. A failing read of the enabled flag is answered as off even with it on.
INSTANTIATE_TEST_SUITE_P(
    Table, OsFirewallQuestion,
    ::testing::Values(Question{"On", nullptr, true, true}, Question{"Off", nullptr, false, false},
                      Question{"ManagerMissing", u"IClassFactory::CreateInstance(HNetCfg.FwMgr)", false, true},
                      Question{"PolicyMissing", u"INetFwMgr::get_LocalPolicy", false, true},
                      Question{"ProfileMissing", u"INetFwPolicy::get_CurrentProfile", false, true},
                      Question{"UnreadableSwitchCountsAsOff", u"INetFwProfile::get_FirewallEnabled", true, false}),
    [](const ::testing::TestParamInfo<Question>& info) { return info.param.name; });

// ---- EnableWindowsFirewall -----------------------------------------------------------------

TEST_F(OsFirewall, VistaSwitchesEveryProfileThroughTheElevatedPolicy) {
  // On 600 each of profiles 1, 2 and 4 is switched, and each call logs one start line and one
  // outcome line.
  SetOsVersion(600);
  SetAllProfiles(true);
  EXPECT_TRUE(EnableWindowsFirewall(FALSE));
  EXPECT_FALSE(ProfileOn(1) || ProfileOn(2) || ProfileOn(4));
  EXPECT_TRUE(EnableWindowsFirewall(TRUE));
  EXPECT_TRUE(ProfileOn(1) && ProfileOn(2) && ProfileOn(4));
  EXPECT_EQ(Messages(u"EnableWindowsFirewall"),
            (std::vector<std::string>{"Disabling Windows Firewall on OS = 600",
                                      "Disable Windows Firewall succeeded with Vista API",
                                      "Enabling Windows Firewall on OS = 600",
                                      "Enable Windows Firewall succeeded with Vista API"}));

  // Elevated creation is a local-server activation: without the surrogate that runs the
  // policy's library, the policy cannot be had (the first firewall's manager is not tried).
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AppID\\{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}"), ERROR_SUCCESS);
  // Without the AppID entry the disable fails with REGDB_E_CLASSNOTREG (0x80040154), and profile 2
  // keeps its on state.
  EXPECT_FALSE(EnableWindowsFirewall(FALSE));
  EXPECT_TRUE(ProfileOn(2));
  EXPECT_EQ(Messages(u"EnableWindowsFirewall").back(),
            "Disable Windows Firewall failed with Vista API, hr = 0x80040154");
}

// Profiles are switched in the order 1, 2, 4. Failing profile 2 leaves 1 already off and 4
// untouched, and profile 1 is not switched back.
TEST_F(OsFirewall, VistaStopsAtTheFirstProfileThatFails) {
  SetOsVersion(600);
  SetAllProfiles(true);
  FailWindowsFirewallCall(u"INetFwPolicy2::put_FirewallEnabled(2)", E_ACCESSDENIED);
  EXPECT_FALSE(EnableWindowsFirewall(FALSE));
  EXPECT_FALSE(ProfileOn(1));
  EXPECT_TRUE(ProfileOn(2));
  EXPECT_TRUE(ProfileOn(4));
  EXPECT_EQ(Messages(u"EnableWindowsFirewall").back(),
            "Disable Windows Firewall failed with Vista API, hr = 0x80070005");
  // CheckWindowsFirewall passes the failure on and records no state.
  EXPECT_FALSE(CheckWindowsFirewall(true));
  EXPECT_EQ(ProductNumber(kState), std::nullopt);
}

// With the legacy domain profile made current, only profile 1 goes off and profile 2 stays on.
TEST_F(OsFirewall, XpSwitchesTheCurrentProfileOnly) {
  SetOsVersion(501);
  SetAllProfiles(true);
  ASSERT_EQ(plat::netfw::SetCurrentLegacyProfile(NET_FW_PROFILE_DOMAIN), ERROR_SUCCESS);
  EXPECT_TRUE(EnableWindowsFirewall(FALSE));
  EXPECT_FALSE(ProfileOn(1));
  EXPECT_TRUE(ProfileOn(2));
  EXPECT_EQ(Messages(u"EnableWindowsFirewall").back(), "Disable Windows Firewall succeeded with XPSP2 API");
}

struct FailingStep {
  const char* name;
  const char16_t* call;
};

class OsFirewallXpFailure : public OsFirewall, public ::testing::WithParamInterface<FailingStep> {};

// Whichever XP step fails, the call returns false, profile 2 stays on, and the last log line
// carries that step's HRESULT, E_NOINTERFACE as 0x80004002.
TEST_P(OsFirewallXpFailure, EndsTheSwitchWithItsResult) {
  SetOsVersion(501);
  SetAllProfiles(true);
  FailWindowsFirewallCall(GetParam().call, E_NOINTERFACE);
  EXPECT_FALSE(EnableWindowsFirewall(FALSE));
  EXPECT_TRUE(ProfileOn(2));
  EXPECT_EQ(Messages(u"EnableWindowsFirewall").back(),
            "Disable Windows Firewall failed with XPSP2 API, hr = 0x80004002");
}

INSTANTIATE_TEST_SUITE_P(Table, OsFirewallXpFailure,
                         ::testing::Values(FailingStep{"Manager", u"IClassFactory::CreateInstance(HNetCfg.FwMgr)"},
                                           FailingStep{"Policy", u"INetFwMgr::get_LocalPolicy"},
                                           FailingStep{"Profile", u"INetFwPolicy::get_CurrentProfile"},
                                           FailingStep{"Switch", u"INetFwProfile::put_FirewallEnabled"}),
                         [](const ::testing::TestParamInfo<FailingStep>& info) { return info.param.name; });

class OsFirewallOtherVersion : public OsFirewall, public ::testing::WithParamInterface<DWORD> {};

// Neither path is taken: only the opening log line is written, false comes back and all three
// profiles keep their state.
TEST_P(OsFirewallOtherVersion, CannotBeSwitched) {
  SetOsVersion(GetParam());
  SetAllProfiles(true);
  EXPECT_FALSE(EnableWindowsFirewall(FALSE));
  EXPECT_TRUE(ProfileOn(1) && ProfileOn(2) && ProfileOn(4));
  EXPECT_EQ(Messages(u"EnableWindowsFirewall"),
            std::vector<std::string>{"Disabling Windows Firewall on OS = " + std::to_string(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Versions, OsFirewallOtherVersion, ::testing::Values(500u, 502u, 601u));

}  // namespace
