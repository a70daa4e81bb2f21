/*
 * Loads the suite libraries into the engine and checks what reaches them. It covers the HvUtil
 * load with and without the file, the connected-standby monitor's events, and the suppression of
 * the reputation ask rule, which depends on standby and on time since boot. It also covers
 * statistics and protection notices sent through HvLWAPI, read back through that library's record
 * export. Fixtures decide the machine's uptime, and Install picks which build of the HvUtil
 * library is present.
 */
#include "shared/suite/hv_util.h"
#include "engine/suite/qarn_helper.h"
#include "engine/suite/statistic_counter.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/hvutil_fixture.h"
#include "engine/tests/installed_items.h"

#include <hvlwapi/stand_in.h>
#include <hvutil/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxsetup/setup.h>
#include <ptxtest/install_library.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace engine_test {
namespace {

using HvUtilBinding = WithHvUtil<EngineTest>;

TEST_F(HvUtilBinding, WithoutALibraryNothingIsBound) {
  // With no library installed the load fails with ERROR_MOD_NOT_FOUND, the standby export stays
  // null, and suppression answers false.
  EXPECT_EQ(engine.HvUtil().Load(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(engine.HvUtil().IsCSModeOn(), nullptr);
  EXPECT_FALSE(engine.IsSqAskRuleSuppressed());
}

TEST_F(HvUtilBinding, TheStandbyMonitorHandsOutEventsTheSuiteSignals) {
  Install(PTX_HVUTIL_STAND_IN, 0);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  HANDLE enter = nullptr;
  HANDLE exit = nullptr;
  LPWSTR text = nullptr;
  // Begin hands out an enter event, an exit event and a text. SignalStandby(TRUE) below sets only
  // the enter event.
  ASSERT_EQ(engine.HvUtil().HvBeginCSMonitor()(&enter, &exit, &text), 0u);
  EXPECT_EQ(std::u16string(text), hvutil_stand_in::kMonitorText);
  SignalStandby(TRUE);
  EXPECT_EQ(WaitForSingleObject(enter, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(exit, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(engine.HvUtil().HvEndCSMonitor()(enter, exit, text), 0u);
  // End must get back the same text that begin handed out, and the library records whether it did.
  EXPECT_TRUE(Record().endGotBeginText);
}

TEST_F(EngineTest, TheInstalledSuiteLibrariesAreBoundAndReachedByTheEngine) {
  InstallBuiltItems({u"HvUtil.dll", u"HvLWAPI.DLL"});
  // InstallBuiltItems fails through fatal assertions of its own, so the test checks for them and
  // stops.
  if (HasFatalFailure()) return;

  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  WCHAR id[260] = {};
  ASSERT_NE(engine.HvUtil().HvGetHardwareID(), nullptr);
  EXPECT_EQ(engine.HvUtil().HvGetHardwareID()(id, 260, 3902), 0u);
  // Submitting the counter should reach HvLWAPI as exactly one statistic: category PTX\Activity
  // and name TotalInboundConnectionBlocked.
  EXPECT_EQ(InboundConnectionBlockedCounter().Submit(7), S_OK);

  ptxtest::UniqueLibrary library(LoadLibraryW((std::u16string(ptxsetup::kSuiteFolder) + u"\\HvLWAPI.DLL").c_str()));
  ASSERT_NE(library, nullptr);
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  EXPECT_EQ(record.statistics, (std::vector<std::pair<std::u16string, std::u16string>>{
                                   {u"PTX\\Activity", u"TotalInboundConnectionBlocked"}}));
  // Unloading the library keeps it from staying loaded into the tests that follow.
  CQarnHelper::LightWeightApi().Unload();
}

// The engine made while the machine has been up for `upTime`.
class StandbyAtBoot : public WithHvUtil<EngineTest> {
 protected:
  // The engine is made when the machine has been up for 10 s.
  StandbyAtBoot() : WithHvUtil<EngineTest>(std::chrono::seconds(10)) {}
};

TEST_F(StandbyAtBoot, TheAskRuleStaysUntilTwoMinutesAfterBootAndStart) {
  Install(PTX_HVUTIL_STAND_IN, 1);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  EXPECT_FALSE(engine.IsSqAskRuleSuppressed());
  clock().Advance(std::chrono::seconds(100));  // 110 s up, 100 s since the engine was made
  EXPECT_FALSE(engine.IsSqAskRuleSuppressed());
  clock().Advance(std::chrono::seconds(15));  // 125 s up, 115 s since construction
  // Suppression switches on between 110 s and 125 s of uptime.
  EXPECT_TRUE(engine.IsSqAskRuleSuppressed());
}

TEST_F(HvUtilBinding, LongAfterBootStandbyIsAnsweredAtOnce) {
  Install(PTX_HVUTIL_STAND_IN, 1);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  // The default fixture's uptime is already past that point, so standby is answered at once.
  EXPECT_TRUE(engine.IsSqAskRuleSuppressed());
}

TEST_F(StandbyAtBoot, WithoutTheStandbyExportTheAnswerIsNo) {
  Install(PTX_HVUTIL_NO_CS_MODE, 1);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  clock().Advance(std::chrono::minutes(5));
  // Without the standby export, the answer stays false even at five minutes past boot.
  EXPECT_FALSE(engine.IsSqAskRuleSuppressed());
}

TEST_F(EngineTest, ProtectionNoticesAndStatisticsReachTheSuite) {
  const std::u16string path =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN), u"C:\\Program Files\\Halvex\\Vesc", u"HvLWAPI.DLL");
  ptxtest::UniqueLibrary library(LoadLibraryW(path.c_str()));
  ASSERT_NE(library, nullptr);
  const LONG inboundBefore = CQarnHelper::InboundBlockedCount();
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), S_OK);
  EXPECT_EQ(CQarnHelper::ReportStatData(u"TotalIPReputationConnections"), S_OK);
  EXPECT_EQ(CQarnHelper::ReportStatData(u"TotalInboundConnectionBlocked"), S_OK);
  // A null name is rejected with E_INVALIDARG and recorded nowhere.
  EXPECT_EQ(CQarnHelper::ReportStatData(nullptr), E_INVALIDARG);
  EXPECT_EQ(CQarnHelper::InboundBlockedCount(), inboundBefore + 1);
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  EXPECT_EQ(record.notices, (std::vector<std::u16string>{u"PTX"}));
  // Both names return S_OK, but only the IP-reputation one reaches the library. The
  // inbound-blocked one only raises the count checked above.
  ASSERT_EQ(record.statistics.size(), 1u);
  EXPECT_EQ(record.statistics[0].first, u"PTX\\Activity");
  EXPECT_EQ(record.statistics[0].second, u"TotalIPReputationConnections");
  CQarnHelper::LightWeightApi().Unload();
}

}  // namespace
}  // namespace engine_test
