#include "engine/reportlog/log_info.h"
#include "engine/reportlog/log_records.h"
#include "engine/reportlog/record_text.h"
#include "engine/suite/qarn_helper.h"
#include "shared/base/init_com.h"
#include "shared/os/localized_string.h"
#include "shared/suite/ids_attack_text.h"
#include "shared/tests/install_folder.h"

#include <gtest/gtest.h>
#include <hvlwapi/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/file_version.h>
#include <ptxtest/variant_array.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <reportlog/stand_in.h>
#include <win32/files/machine.h>

#include <cstring>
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

namespace engine_test {
namespace {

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
constexpr char16_t kProvider[] = u"{820B1F90-F6DF-4F3A-9658-2A2E12F7B57C}";

TEST_F(ReportLogRecords, AnIntrusionNamesItsAttackAndTheRolesOfTheRemoteComputer) {
  HVFW_EVENT_BLOCKED intrusion{};
  const BYTE source[4] = {10, 0, 0, 1};
  std::memcpy(&intrusion.dwSourceIP, source, 4);
  intrusion.dwDestinationPort = 445;
  intrusion.dwFlags = 0x0010u << 16;  // the gateway
  intrusion.dwExCode = 2;
  CSHvLogInfoIDS record(intrusion);
  const Record read = Written(record);
  EXPECT_EQ(read.typeId, u"{5BA3E254-D6E8-4ED3-8698-CF35EA885AFB}");
  EXPECT_EQ(read.code, 111u);
  EXPECT_EQ(read.fields, (Fields{{12, u"10.0.0.1"}, {13, u"10.0.0.1"}, {14, LoadLocalizedString(20101)}}));
  std::u16string details =
      LoadLocalizedString(21326) + u" " + LoadLocalizedString(20102) + u"<br /><br /> " + LoadLocalizedString(21331);
  ReplacePlaceholder(details, u"%remote_address%", u"10.0.0.1");
  EXPECT_EQ(read.details, (Details{{u"%ids_details%", u"<![CDATA[" + details + u"]]>"},
                                   {u"%remote_address%", u"10.0.0.1"},
                                   {u"%remote_name%", u"10.0.0.1"},
                                   {u"%port_number%", u"445"}}));
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{202, 203}));
  EXPECT_EQ(read.actionProvider, kProvider);
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalIntrusionsDetected"}));
}

TEST_F(ReportLogRecords, AnAttackOutsideTheTableIsNamedByItsFourBytes) {
  struct Case {
    DWORD id;
    std::u16string name;
    bool known;
  } cases[] = {{0x41424344, u"ABCD", false}, {9, u"", false}, {21, LoadLocalizedString(20135), true}};
  for (const auto& c : cases) {
    std::u16string name, description;
    EXPECT_EQ(GetIdsAttackText(c.id, name, description), c.known);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(description, c.known ? LoadLocalizedString(20136) : c.name);
  }
}

TEST_F(ReportLogRecords, ABlockedProgramKeepsItsNameInsideTheCDataSection) {
  ptxtest::FileVersion version;
  version.strings = {{u"FileDescription", u"a]]><b"}, {u"CompanyName", u"Maker"}};
  ptxtest::SetFileVersion(u"C:\\Apps\\tool.exe", version);
  std::u16string path = u"C:\\Apps\\tool.exe";
  HVFW_BLOCKED_APPLICATION application{0, 0, path.data()};
  CSHvLogInfoOutbound record(application);
  const Record read = Written(record);
  EXPECT_EQ(read.typeId, u"{43508679-0D17-4009-B84A-5C35452B8F6A}");
  EXPECT_EQ(read.code, 121u);
  EXPECT_EQ(read.fields, (Fields{{22, u"a]]><b"}, {23, u"c:\\apps\\tool.exe"}}));
  std::u16string details = LoadLocalizedString(21327);
  ReplacePlaceholder(details, u"%program%", u"a]]&gt;&lt;b");
  ASSERT_EQ(read.details.size(), 3u);
  EXPECT_EQ(read.details[0].second, u"<![CDATA[" + details + u"]]>");
  EXPECT_EQ(read.details[0].second.find(u"]]>"), read.details[0].second.size() - 3);
  EXPECT_EQ(read.details[1], (std::pair<std::u16string, std::u16string>{u"%program%", u"a]]&gt;&lt;b"}));
  EXPECT_EQ(read.details[2],
            (std::pair<std::u16string, std::u16string>{u"%location%", u"<span dir='ltr'>c:\\apps\\tool.exe</span>"}));
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{1, 2, 5}));
  EXPECT_TRUE(Statistics().empty());
}

TEST_F(ReportLogRecords, AHostIntrusionNeedsASignatureAndAProcess) {
  const ATL::CComVariant parameters =
      ptxtest::VariantArray({ATL::CComVariant(u"Sig<1>"), ATL::CComVariant(u"C:\\Apps\\evil.exe")});
  CSHvLogInfoHips record(parameters);
  EXPECT_EQ(record.ReportToLog(), 1);
  const Record read = Written(record);
  EXPECT_EQ(read.typeId, u"{695C0D21-B112-464e-8B1F-0C8A46F7094B}");
  EXPECT_EQ(read.code, 131u);
  EXPECT_EQ(read.fields, (Fields{{15, u"Sig<1>"}, {16, u"evil.exe"}, {0, u""}}));
  std::u16string details = LoadLocalizedString(21333);
  ReplacePlaceholder(details, u"%signature%", u"Sig<1>");
  ReplacePlaceholder(details, u"%process%", u"C:\\Apps\\evil.exe");
  EXPECT_NE(details.find(u"Sig&lt;1&gt;"), std::u16string::npos);
  EXPECT_EQ(read.details, (Details{{u"%hips_details%", u"<![CDATA[" + details + u"]]>"}}));
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{0, 0}));

  const ATL::CComVariant withFlag =
      ptxtest::VariantArray({ATL::CComVariant(u"S"), ATL::CComVariant(u"C:\\p.exe"), ATL::CComVariant(0L)});
  EXPECT_EQ(CSHvLogInfoHips(withFlag).ReportToLog(), 0);

  const ATL::CComVariant tooShort = ptxtest::VariantArray({ATL::CComVariant(u"S")});
  CSHvLogInfoHips refused(tooShort);
  EXPECT_EQ(refused.Status(), E_INVALIDARG);
  EXPECT_EQ(CQarnHelper::ReportLog(refused), E_OUTOFMEMORY);
  ATL::CComVariant notAnArray(7L);
  EXPECT_EQ(CSHvLogInfoHips(notAnArray).Status(), E_INVALIDARG);
  EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
}  // namespace engine_test
