/*
 * Tests how the firewall settings object switches the firewall and reports on its settings files.
 * FirewallSwitch registers an application double and can make the service look stopped, which
 * covers TakeAction's two routes: a direct write of the enable value while the service answers,
 * and the application object otherwise, through the surrogate on newer systems. SettingsFiles
 * writes files with chosen modification times to drive IsResetToDefaults. It also checks that
 * ResetToDefaults asks the settings API and empties the object's row caches, and that
 * IsRemotePortVisible reads an OEM value.
 */
#include "uishim/facade/firewall_settings.h"

#include "shared/tests/logging/log_capture.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <win32/files/path.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace shim_test;
using api_double::AppDouble;

// Every test here runs with an application double registered under CLSID_HvPersonalFirewallApp;
// its `enables` vector records each enable call.
class FirewallSwitch : public ShimTest {
 protected:
  // The class double is emplaced in the constructor body, after appObject_ is built, and is
  // unregistered when the fixture is destroyed.
  FirewallSwitch() { app_.emplace(CLSID_HvPersonalFirewallApp, appObject_); }

  void StopService() {
    // An empty value together with HVERROR_SERVICE_NOT_RUNNING is how the enable-settings category
    // answers a stopped service, which makes TakeAction fall back to the application object.
    root_->categories[HVFWCONFIG_ENABLEFIREWALLSETTINGS] = {ATL::CComVariant(), HVERROR_SERVICE_NOT_RUNNING};
  }

  ATL::CComPtr<ATL::CComObject<AppDouble>> appObject_ = ptxtest::MakeDouble<AppDouble>();
  std::optional<ptxtest::ScopedClassDouble> app_;
};

// Major versions 10 and 6 create the application object through the surrogate, while 5 creates it
// directly; each case must still end with exactly one enable call with value 1.
TEST_F(FirewallSwitch, TheProviderActionSwitchesTheFirewallOnThroughTheSurrogateOnNewerSystems) {
  SurrogateInstalled surrogate;
  StopService();
  const struct {
    const char* os;
    const char* major;
    bool throughSurrogate;
  } cases[] = {{"Windows 10", "10", true}, {"Windows Vista", "6", true}, {"Windows XP", "5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    plat::SetMachineSetting("os.major", c.major);
    const std::size_t before = surrogate.Creations().size();
    // Clearing `enables` keeps every case's check to its own call.
    appObject_->enables.clear();
    WCHAR type[] = u"0F167695-3F7C-421c-89E8-40544CE9D1A1";
    EXPECT_EQ(Facade().TakeAction(type, 512, 1), S_OK);
    EXPECT_EQ(appObject_->enables, std::vector<LONG>{1});
    const auto creations = surrogate.Creations();
    ASSERT_EQ(creations.size() - before, c.throughSurrogate ? 1u : 0u);
    if (c.throughSurrogate) {
      EXPECT_EQ(creations.back(), CLSID_HvPersonalFirewallApp);
    }
  }
}

// Problem 511 and action 2 are ignored without error. With the service answering, problem 512 with
// action 1 writes -1 (true) straight into the enable value, and the application object is never
// used.
TEST_F(FirewallSwitch, OtherProblemsAndActionsDoNothingAndARunningServiceIsSwitchedDirectly) {
  WCHAR type[] = u"any";
  EXPECT_EQ(Facade().TakeAction(type, 511, 1), S_OK);
  EXPECT_EQ(Facade().TakeAction(type, 512, 2), S_OK);
  EXPECT_EQ(Settings(HVFWCONFIG_ENABLEFIREWALLSETTINGS).sets, 0);
  Values(HVFWCONFIG_ENABLEFIREWALLSETTINGS)[0] = ATL::CComVariant(false);
  EXPECT_EQ(Facade().TakeAction(type, 512, 1), S_OK);
  EXPECT_EQ(NumberOf(Values(HVFWCONFIG_ENABLEFIREWALLSETTINGS)[0]), -1);
  EXPECT_TRUE(appObject_->enables.empty());
}

// Major version 5 skips the surrogate, so the failure comes from the application double's
// enableResult and yields E_FAIL with two log lines; the second, at level 4, carries hr 0x0 and
// the product result.
TEST_F(FirewallSwitch, AFailedActionIsLoggedAndAnsweredE_FAIL) {
  ptxtest::LogCapture log;
  StopService();
  plat::SetMachineSetting("os.major", "5");
  appObject_->enableResult = HVERROR_FAILED;
  WCHAR type[] = u"any";
  EXPECT_EQ(Facade().TakeAction(type, 512, 1), E_FAIL);
  const auto lines = log.LinesOf(u"CFirewallSettings::TakeAction");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "TakeAction: dwProblemID=512");
  EXPECT_EQ(lines[1], (ptxtest::LogLine{4, u"CFirewallSettings::TakeAction",
                                        "TakeAction: failed to enalbefirewall. hr=0x0, hrHvRet=0x6020001"}));
}

class SettingsFiles : public ShimTest {
 protected:
  // Writes a file below the host root and sets its modification time, which is the only thing
  // IsResetToDefaults compares.
  void WriteAt(const char* relative, std::filesystem::file_time_type when) {
    const auto path = HostPath(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "settings";
    std::filesystem::last_write_time(path, when);
  }
  bool IsDefault() {
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the second check proves the method wrote an
    // answer.
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(Facade().IsResetToDefaults(&answer), S_OK);
    EXPECT_TRUE(answer == VARIANT_TRUE || answer == VARIANT_FALSE);
    return answer == VARIANT_TRUE;
  }
};

// The file in the product folder and the one under the common application data folder must have
// equal times; moving the latter forward by 5 minutes makes the settings count as changed.
TEST_F(SettingsFiles, TheSettingsAreDefaultWhileBothFilesKeepTheirInstallationTime) {
  EXPECT_TRUE(IsDefault());  // neither file: both count as time zero
  const auto installed = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  WriteAt("C/Program Files/Halvex/PTX/Ptx.dat", installed);
  WriteAt("C/ProgramData/Halvex/PTX/Ptx.dat", installed);
  EXPECT_TRUE(IsDefault());
  WriteAt("C/ProgramData/Halvex/PTX/Ptx.dat", installed + std::chrono::minutes(5));  // a saved change
  EXPECT_FALSE(IsDefault());
}

// Both lists are fetched first so their caches hold rows whose clearing can be observed.
TEST_F(SettingsFiles, ResetToDefaultsAsksTheApiAndForgetsEveryRowId) {
  List(HVFWCONFIG_IP_RULES).AddNew({});
  List(HVFWCONFIG_INTERNET_APPLICATIONS).AddNew({});
  Fetched(Facade(), ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
  Fetched(Facade(), ShimList::Programs, HVFWCONFIG_INTERNET_APPLICATIONS);
  Settings(HVFWCONFIG_SECURITY_SETTINGS).failures[HVFW_SECURITY_SETTING_RESTORE_DEFAULTS] = {E_ACCESSDENIED,
                                                                                             HVERROR_FAILED};
  LONG result = 0;
  // A failing restore passes the API's HRESULT and product result through unchanged and leaves the
  // cache alone: row 1 can still be found.
  EXPECT_EQ(Facade().ResetToDefaults(&result), E_ACCESSDENIED);
  EXPECT_EQ(result, HVERROR_FAILED);
  EXPECT_NE(Facade().Cache(ShimList::IPAddresses).Find(1), nullptr);

  Settings(HVFWCONFIG_SECURITY_SETTINGS).failures.clear();
  // On success the restore value is written as -1 (true), and both caches lose their last id,
  // their items and their collection.
  EXPECT_EQ(Facade().ResetToDefaults(&result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(NumberOf(Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_RESTORE_DEFAULTS]), -1);
  for (const ShimList list : {ShimList::Programs, ShimList::IPAddresses}) {
    EXPECT_EQ(Facade().Cache(list).LastId(), 0u);
    EXPECT_TRUE(Facade().Cache(list).Items().empty());
    EXPECT_EQ(Facade().Cache(list).collection, nullptr);
  }
}

// The OEM value maps to VARIANT_TRUE or VARIANT_FALSE; once the values are cleared, the read
// fails, the call still answers S_OK, the preset 7 stays and one line is logged.
TEST_F(SettingsFiles, RemotePortVisibilityIsTheOemSettingAndAFailedReadChangesNothing) {
  for (const bool shown : {true, false}) {
    Values(HVFWCONFIG_OEM_SETTINGS)[HVFW_OEM_SHOWOUTBOUNDSYSTEMPORTS] = ATL::CComVariant(shown);
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(Facade().IsRemotePortVisible(&answer), S_OK);
    EXPECT_EQ(answer, shown ? VARIANT_TRUE : VARIANT_FALSE);
  }
  ptxtest::LogCapture log;
  Values(HVFWCONFIG_OEM_SETTINGS).clear();
  VARIANT_BOOL answer = 7;
  EXPECT_EQ(Facade().IsRemotePortVisible(&answer), S_OK);
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(log.LinesOf(u"CFirewallSettings::IsRemotePortVisible").size(), 1u);
}

}  // namespace
