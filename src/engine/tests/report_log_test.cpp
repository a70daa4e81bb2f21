#include "engine/reportlog/log_info.h"
#include "engine/suite/qarn_helper.h"
#include "shared/base/init_com.h"

#include <gtest/gtest.h>
#include <hvlwapi/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <reportlog/stand_in.h>
#include <win32/files/machine.h>

#include <string>
#include <vector>

namespace engine_test {
namespace {

using reportlog_stand_in::Record;

// The report-log stand-in installed and registered, and the lightweight API stand-in
// installed, under the test's machine root.
class ReportLogTest : public ptxtest::MachineTest {
 protected:
  ReportLogTest()
      : reportLog_(LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_REPORTLOG_STAND_IN),
                                                        u"C:\\Program Files (x86)\\Halvex\\Karvell", u"HvReportLog.dll")
                                    .c_str())),
        lightWeightApi_(LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN),
                                                             u"C:\\Program Files\\Halvex\\Vesc", u"HvLWAPI.DLL")
                                         .c_str())) {
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(reportLog_.get(), "DllRegisterServer"));
    EXPECT_TRUE(registerServer != nullptr && registerServer() == S_OK);
    CQarnHelper::RevokeReportLog();
  }
  ~ReportLogTest() override {
    CQarnHelper::RevokeReportLog();
    CQarnHelper::LightWeightApi().Unload();
  }

  std::vector<Record> Records() const {
    std::vector<Record> records;
    reinterpret_cast<reportlog_stand_in::RecordsFn>(
        GetProcAddress(reportLog_.get(), reportlog_stand_in::kRecordsExport))(&records);
    return records;
  }
  void FailNext(int after, int count, HRESULT hr, LONG result) const {
    reinterpret_cast<reportlog_stand_in::FailNextFn>(
        GetProcAddress(reportLog_.get(), reportlog_stand_in::kFailNextExport))(after, count, hr, result);
  }
  std::vector<std::u16string> Statistics() const {
    hvlwapi_stand_in::Record record;
    reinterpret_cast<hvlwapi_stand_in::RecordFn>(
        GetProcAddress(lightWeightApi_.get(), hvlwapi_stand_in::kRecordExport))(&record);
    std::vector<std::u16string> names;
    for (const auto& [group, name] : record.statistics) names.push_back(name);
    return names;
  }

  // A record of the blocked-program layout, named by `name`, counting `statistic`.
  static std::unique_ptr<CSHvLogInfo> Sample(const std::u16string& name, const char16_t* statistic) {
    auto record = std::make_unique<CSHvLogInfo>(
        CSHvLogInfo::Kind{u"{43508679-0D17-4009-B84A-5C35452B8F6A}", 121, 2, 3, 3, statistic});
    record->SetField(0, 22, name);
    record->SetField(1, 23, u"C:\\Apps\\" + name);
    record->SetField(2, 99, u"beyond the count");
    record->SetDetail(0, u"%outbound_details%", u"<![CDATA[" + name + u"]]>");
    record->SetActionId(0, 1);
    record->SetActionId(1, 2);
    record->SetActionId(2, 5);
    record->SetActionId(3, 9);
    return record;
  }

  CInitCom com_;
  ptxtest::UniqueLibrary reportLog_;
  ptxtest::UniqueLibrary lightWeightApi_;
};

TEST_F(ReportLogTest, ARecordIsReadAtTheSuitesOffsets) {
  auto record = Sample(u"app.exe", nullptr);
  EXPECT_EQ(CQarnHelper::ReportLog(*record), S_OK);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const Record& read = records[0];
  EXPECT_EQ(read.typeId, u"{43508679-0D17-4009-B84A-5C35452B8F6A}");
  EXPECT_EQ(read.reserved, 0u);
  EXPECT_EQ(read.code, 121u);
  EXPECT_EQ(read.fields, (std::vector<std::pair<DWORD, std::u16string>>{{22, u"app.exe"}, {23, u"C:\\Apps\\app.exe"}}));
  EXPECT_EQ(read.details, (std::vector<std::pair<std::u16string, std::u16string>>{
                              {u"%outbound_details%", u"<![CDATA[app.exe]]>"}, {u"", u""}, {u"", u""}}));
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{1, 2, 5}));
  EXPECT_EQ(read.actionFlag, 1u);
  EXPECT_EQ(read.actionText, u"");
  EXPECT_EQ(read.actionProvider, u"{820B1F90-F6DF-4F3A-9658-2A2E12F7B57C}");
}

TEST_F(ReportLogTest, AFailedWriteIsTriedOnceMoreAndItsStatisticCountedOnce) {
  struct Case {
    int failures;
    HRESULT hr;
    LONG suiteError;
    HRESULT result;
    std::size_t written;
  } cases[] = {
      {1, S_OK, 1, S_OK, 1},    // suite error 1, then written by a new object
      {1, E_FAIL, 0, S_OK, 1},  // a failing call, then written
      // Above the problem bits the answer counts as written (the stand-in kept nothing).
      {1, S_OK, 0x20000, S_OK, 0},
      {2, E_ACCESSDENIED, 0, E_ACCESSDENIED, 0},
  };
  std::size_t written = 0;
  std::size_t counted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    FailNext(0, c.failures, c.hr, c.suiteError);
    auto record = Sample(u"app.exe", u"TotalApplicationsBlocked");
    EXPECT_EQ(CQarnHelper::ReportLog(*record), c.result);
    written += c.written;
    EXPECT_EQ(Records().size(), written);
    EXPECT_EQ(Statistics().size(), ++counted);
    FailNext(0, 0, S_OK, 0);
  }
}

TEST_F(ReportLogTest, AListResumesAtTheFailingRecordSoEachIsWrittenAndCountedOnce) {
  auto first = Sample(u"one.exe", u"TotalApplicationsBlocked");
  auto second = Sample(u"two.exe", u"TotalApplicationsAllowed");
  auto third = Sample(u"three.exe", u"TotalIntrusionsDetected");
  FailNext(1, 1, S_OK, 1);  // the second write fails once
  EXPECT_EQ(CQarnHelper::ReportLog({first.get(), second.get(), third.get()}), S_OK);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[0].second, u"one.exe");
  EXPECT_EQ(records[1].fields[0].second, u"two.exe");
  EXPECT_EQ(records[2].fields[0].second, u"three.exe");
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalApplicationsBlocked", u"TotalApplicationsAllowed",
                                                       u"TotalIntrusionsDetected"}));
}

TEST_F(ReportLogTest, WithoutAReportLogTheFailureIsReturnedAndTheStatisticStillCounted) {
  auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(reportLog_.get(), "DllUnregisterServer"));
  ASSERT_NE(unregisterServer, nullptr);
  unregisterServer();
  auto record = Sample(u"app.exe", u"TotalApplicationsBlocked");
  EXPECT_TRUE(FAILED(CQarnHelper::ReportLog(*record)));
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalApplicationsBlocked"}));
}

class ProtectionStatusReport : public ptxtest::MachineTest {
 protected:
  ~ProtectionStatusReport() override { CQarnHelper::LightWeightApi().Unload(); }
};

TEST_F(ProtectionStatusReport, TheChangeReachesTheLightweightApiAndTheBus) {
  ptxtest::InProcessBus inProcess;
  ptxtest::BusLibrary bus(ptxtest::InstallBuiltMessageBus());
  ASSERT_NE(bus.table(), nullptr);
  ptxtest::BusRecorder recorder(*bus.table(), u"Core\\.Firewall\\..*");
  ptxtest::UniqueLibrary library(
      LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN), u"C:\\Program Files\\Halvex\\Vesc",
                                           u"HvLWAPI.DLL")
                       .c_str()));
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), S_OK);
  const auto notice = recorder.Await(u"Core.Firewall.ProtectionStatusChange");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->source, u"PTX");
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  EXPECT_EQ(record.notices, (std::vector<std::u16string>{u"PTX"}));

  // While Windows shuts down nothing is told.
  plat::SetMachineSetting("shutting_down", "1");
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), S_OK);
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  EXPECT_EQ(record.notices.size(), 1u);
}

}  // namespace
}  // namespace engine_test
