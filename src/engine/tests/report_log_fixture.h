// The report log as the engine's tests see it: the report-log stand-in installed and
// registered, the lightweight API stand-in installed, and (for the records) the product's
// localised strings, under the test's machine root.
#pragma once

#include "engine/reportlog/log_info.h"
#include "engine/suite/qarn_helper.h"
#include "shared/base/init_com.h"
#include "shared/os/localized_string.h"
#include "shared/tests/install_folder.h"

#include <gtest/gtest.h>
#include <hvlwapi/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <reportlog/stand_in.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine_test {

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

  int LiveReportLogs() const {
    return reinterpret_cast<reportlog_stand_in::LiveObjectsFn>(
        GetProcAddress(reportLog_.get(), reportlog_stand_in::kLiveObjectsExport))();
  }

  CInitCom com_;
  ptxtest::UniqueLibrary reportLog_;
  ptxtest::UniqueLibrary lightWeightApi_;
};

// The records of each kind as the report log reads them, with the product's localised
// strings installed.
class ReportLogRecords : public ReportLogTest {
 protected:
  ReportLogRecords() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    ResetLocalizedStringsForTesting();
  }
  ~ReportLogRecords() override { ResetLocalizedStringsForTesting(); }

  Record Written(CSHvLogInfo& record) {
    EXPECT_EQ(CQarnHelper::ReportLog(record), S_OK);
    const auto records = Records();
    return records.empty() ? Record{} : records.back();
  }
};

using Fields = std::vector<std::pair<DWORD, std::u16string>>;
using Details = std::vector<std::pair<std::u16string, std::u16string>>;
inline constexpr char16_t kProvider[] = u"{820B1F90-F6DF-4F3A-9658-2A2E12F7B57C}";

}  // namespace engine_test
