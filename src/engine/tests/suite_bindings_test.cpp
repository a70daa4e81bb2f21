#include "engine/suite/hv_util.h"
#include "engine/suite/qarn_helper.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/hvutil_fixture.h"

#include <hvlwapi/stand_in.h>
#include <hvutil/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace engine_test {
namespace {

void WritePlatformValue(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(key);
}

using HvUtilBinding = WithHvUtil<EngineTest>;

TEST_F(HvUtilBinding, TheNewestVersionFolderIsFoundAndItsEntriesBound) {
  Install(PTX_HVUTIL_STAND_IN, 0);
  for (const char* older : {"C/Program Files/Common Files/Halvex/Platform/hvutil/1,2,3,3",
                            "C/Program Files/Common Files/Halvex/Platform/hvutil/0,9,9,9",
                            "C/Program Files/Common Files/Halvex/Platform/hvutil/2,0,0"}) {
    std::filesystem::create_directories(HostPath(older));
  }
  WCHAR found[MAX_PATH] = {};
  EXPECT_TRUE(CHvUtil::FindLatestVersionFolder(u"C:\\Program Files\\Common Files\\Halvex\\Platform\\hvutil", found,
                                               MAX_PATH));
  EXPECT_EQ(std::u16string(found), kUtilFolder);
  EXPECT_FALSE(CHvUtil::FindLatestVersionFolder(u"C:\\Nowhere", found, MAX_PATH));
  EXPECT_FALSE(CHvUtil::FindLatestVersionFolder(u"", found, MAX_PATH));
  EXPECT_FALSE(CHvUtil::FindLatestVersionFolder(u"C:\\Program Files\\Common Files\\Halvex\\Platform\\hvutil", found, 10));

  CHvUtil& util = engine.HvUtil();
  EXPECT_EQ(util.Load(), 0u);
  ASSERT_NE(util.HvGetHardwareID(), nullptr);
  EXPECT_NE(util.IsCSModeOn(), nullptr);
  EXPECT_NE(util.HvBeginCSMonitor(), nullptr);
  EXPECT_NE(util.HvEndCSMonitor(), nullptr);
  WCHAR id[260] = {};
  EXPECT_EQ(util.HvGetHardwareID()(id, 260, 3902), 0u);
  EXPECT_EQ(std::u16string(id), u"HW-1");
  EXPECT_EQ(Record().lastFlags, 3902u);
}

TEST_F(HvUtilBinding, TheRegistryNamesTheFolderFirst) {
  const std::u16string elsewhere = u"C:\\Suite\\Util";
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVUTIL_NO_HARDWARE_ID), elsewhere, u"HvUtil.dll");
  Install(PTX_HVUTIL_STAND_IN, 0);
  WritePlatformValue(u"hvutil64_install_dir", elsewhere);
  EXPECT_EQ(engine.HvUtil().Load(), 0u);
  EXPECT_EQ(engine.HvUtil().HvGetHardwareID(), nullptr);  // the variant without it was taken
  EXPECT_NE(engine.HvUtil().IsCSModeOn(), nullptr);
}

TEST_F(HvUtilBinding, WithoutALibraryNothingIsBound) {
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
  ASSERT_EQ(engine.HvUtil().HvBeginCSMonitor()(&enter, &exit, &text), 0u);
  EXPECT_EQ(std::u16string(text), hvutil_stand_in::kMonitorText);
  SignalStandby(TRUE);
  EXPECT_EQ(WaitForSingleObject(enter, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(exit, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(engine.HvUtil().HvEndCSMonitor()(enter, exit, text), 0u);
  EXPECT_TRUE(Record().endGotBeginText);
}

// The engine made while the machine has been up for `upTime`.
class StandbyAtBoot : public WithHvUtil<EngineTest> {
 protected:
  StandbyAtBoot() : WithHvUtil<EngineTest>(std::chrono::seconds(10)) {}
};

TEST_F(StandbyAtBoot, TheAskRuleStaysUntilTwoMinutesAfterBootAndStart) {
  Install(PTX_HVUTIL_STAND_IN, 1);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  EXPECT_FALSE(engine.IsSqAskRuleSuppressed());
  clock().Advance(std::chrono::seconds(100));  // 110 s up, 100 s since the engine was made
  EXPECT_FALSE(engine.IsSqAskRuleSuppressed());
  clock().Advance(std::chrono::seconds(15));  // 125 s up, 115 s since construction
  EXPECT_TRUE(engine.IsSqAskRuleSuppressed());
}

TEST_F(HvUtilBinding, LongAfterBootStandbyIsAnsweredAtOnce) {
  Install(PTX_HVUTIL_STAND_IN, 1);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  EXPECT_TRUE(engine.IsSqAskRuleSuppressed());
}

TEST_F(StandbyAtBoot, WithoutTheStandbyExportTheAnswerIsNo) {
  Install(PTX_HVUTIL_NO_CS_MODE, 1);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  clock().Advance(std::chrono::minutes(5));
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
  EXPECT_EQ(CQarnHelper::ReportStatData(nullptr), E_INVALIDARG);
  EXPECT_EQ(CQarnHelper::InboundBlockedCount(), inboundBefore + 1);
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  EXPECT_EQ(record.notices, (std::vector<std::u16string>{u"PTX"}));
  ASSERT_EQ(record.statistics.size(), 1u);
  EXPECT_EQ(record.statistics[0].first, u"PTX\\Activity");
  EXPECT_EQ(record.statistics[0].second, u"TotalIPReputationConnections");
  CQarnHelper::LightWeightApi().Unload();
}

}  // namespace
}  // namespace engine_test
