// The reports to the suite on a machine root set up by the stand-in installer: the engine
// library PtxEvt made through COM and started, its event handler made through COM from
// the same library and handed to raisers by the broker, the suite's lightweight API,
// report log, message bus and resource libraries as the installer placed them.
#include "engine/events/event_ids.h"
#include "engine/reportlog/log_info.h"
#include "engine/suite/qarn_helper.h"
#include "engine/tests/installed_items.h"
#include "idl/hvfw_events.h"
#include "idl/ptx_service.h"
#include "shared/base/init_com.h"
#include "shared/suite/suite_locale.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/util/text_utils.h"

#include <eventbroker/stand_in.h>
#include <hvlwapi/stand_in.h>
#include <ptxsetup/setup.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>
#include <qxapi/stand_in.h>
#include <reportlog/stand_in.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace suite_reports_test {
namespace {

using namespace std::chrono_literals;

class SuiteReportsInstalled : public ptxtest::MachineTest {
 protected:
  SuiteReportsInstalled() {
    engine_test::InstallBuiltItems({u"PtxEvt.dll", u"hvxfwctl.dll", u"FirewallAPI.dll", u"Powrprof.dll",
                                    u"PortName.dll", u"Doroz.dll", u"L10N.dll", u"HvLWAPI.DLL", u"HvReportLog.dll",
                                    u"MessageBus.dll", u"MessageBusBroker.exe", u"VescRes.dll", u"VescUI.dll",
                                    u"OemUI.dll", u"PtxRes.dll", u"PtxUI.dll", u"1033\\HvOemRes.dll"});
    lightWeightApi_.reset(LoadLibraryW(Suite(u"HvLWAPI.DLL").c_str()));
    reportLog_.reset(LoadLibraryW(Suite(u"HvReportLog.dll").c_str()));
  }
  ~SuiteReportsInstalled() override {
    if (service_ != nullptr) service_->Stop();
    service_.Release();
    handler_.Release();
    CQarnHelper::RevokeReportLog();
    CQarnHelper::LightWeightApi().Unload();
    CoFreeUnusedLibraries();
  }

  static std::u16string Suite(const char16_t* name) { return std::u16string(ptxsetup::kSuiteFolder) + u"\\" + name; }

  std::vector<std::u16string> Notices() const {
    hvlwapi_stand_in::Record record;
    reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(lightWeightApi_.get(), hvlwapi_stand_in::kRecordExport))(
        &record);
    return record.notices;
  }
  std::vector<reportlog_stand_in::Record> Records() const {
    std::vector<reportlog_stand_in::Record> records;
    reinterpret_cast<reportlog_stand_in::RecordsFn>(
        GetProcAddress(reportLog_.get(), reportlog_stand_in::kRecordsExport))(&records);
    return records;
  }
  int LiveReportLogs() const {
    return reinterpret_cast<reportlog_stand_in::LiveObjectsFn>(
        GetProcAddress(reportLog_.get(), reportlog_stand_in::kLiveObjectsExport))();
  }

  // The engine library's handler, made by COM from the installed library, as the broker
  // hands it to the raisers of the service and blocked-traffic events.
  void InstallHandler() {
    ASSERT_EQ(CoCreateInstance(CLSID_PtxpAPIImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&handler_)),
              S_OK);
    for (const char16_t* id : {kServiceEventId, kBlockedIncoming3EventId}) broker_.SetHandler(id, handler_);
  }
  void StartService() {
    ASSERT_EQ(CoCreateInstance(CLSID_PTXServiceImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IPTXServiceControl,
                               reinterpret_cast<void**>(&service_)),
              S_OK);
    ASSERT_EQ(service_->Start(), S_OK);
  }

  ptxtest::InProcessBus inProcess_;
  CInitCom com_;
  qxapi_stand_in::ScopedQxService qx_;
  eventbroker_stand_in::ScopedEventBroker broker_;
  ptxtest::UniqueLibrary lightWeightApi_;
  ptxtest::UniqueLibrary reportLog_;
  ATL::CComPtr<IUnknown> handler_;
  ATL::CComPtr<IPTXServiceControl> service_;
};

TEST_F(SuiteReportsInstalled, TheEnginesStatusChangesAndRecordsReachTheInstalledSuite) {
  ptxtest::BusLibrary bus(Suite(u"MessageBus.dll"));
  ASSERT_NE(bus.table(), nullptr);
  ptxtest::BusRecorder recorder(*bus.table(), u"Core\\.Firewall\\..*");
  InstallHandler();
  StartService();
  ptxtest::ClockPump pump(clock(), 1s);
  // The handler's notice on the service-started event.
  ASSERT_TRUE(ptxtest::Eventually([&] { return !Notices().empty(); }));
  EXPECT_EQ(Notices()[0], u"PTX");
  const auto notice = recorder.Await(u"Core.Firewall.ProtectionStatusChange");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->source, u"PTX");
  EXPECT_EQ(notice->payload, u"");

  // Ten blocked packets raised to the handler give ten records.
  std::vector<HVFW_EVENT_BLOCKED3> packets(10);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    HVFW_EVENT_BLOCKED& packet = packets[i].blockevent2.blockevent;
    const BYTE source[4] = {198, 51, 100, static_cast<BYTE>(i + 1)};
    std::memcpy(&packet.dwSourceIP, source, 4);
    packet.dwDestinationPort = NetToHostShort(445);
    packet.dwFlags = 0x0021;
  }
  ATL::CComPtr<IHvFWBlockedIncomingEvent3> incoming;
  ASSERT_EQ(handler_->QueryInterface(IID_IHvFWBlockedIncomingEvent3, reinterpret_cast<void**>(&incoming)), S_OK);
  EXPECT_EQ(incoming->OnBlockedIncomingEvent3(static_cast<ULONG>(packets.size()), packets.data()), S_OK);
  auto records = Records();
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[9].fields,
            (std::vector<std::pair<DWORD, std::u16string>>{{2, u"198.51.100.10"}, {3, u"198.51.100.10"}, {4, u"SMB"}}));
  EXPECT_NE(records[0].details[0].second.find(u"File and printer sharing"), std::u16string::npos);
  EXPECT_EQ(LiveReportLogs(), 1);

  // The stop: the handler tells the suite once more and lets the report log go.
  ASSERT_EQ(service_->Stop(), S_OK);
  EXPECT_TRUE(ptxtest::Eventually([&] { return LiveReportLogs() == 0; })) << LiveReportLogs();
  EXPECT_EQ(Notices(), (std::vector<std::u16string>{u"PTX", u"PTX"}));
}

TEST_F(SuiteReportsInstalled, TheHelpersReportsAndTheProductNameUseTheInstalledLibraries) {
  ptxtest::LogCapture log;
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), S_OK);
  EXPECT_EQ(Notices(), std::vector<std::u16string>{u"PTX"});
  const auto lines = log.Lines();
  const auto said = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const ptxtest::LogLine& line) { return line.message == text; });
  };
  EXPECT_TRUE(said("Notified protection status changed successfully."));
  EXPECT_FALSE(said("NotifyProtectionStatusChange failed, m_pNotifyProtectionStatusChange pointer is null"));

  CSHvLogInfo record(CSHvLogInfo::Kind{u"{43508679-0D17-4009-B84A-5C35452B8F6A}", 121, 2, 3, 3, nullptr});
  record.SetField(0, 22, u"tool.exe");
  EXPECT_EQ(CQarnHelper::ReportLog(record), S_OK);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].fields[0].second, u"tool.exe");

  // The name from the firewall's strings with the OEM's company; the firewall's own
  // company without the OEM library.
  EXPECT_EQ(CQarnHelper::GetProductName(), u"Halvex Personal Firewall");
  const auto oem = plat::HostPathOf(std::u16string(ptxsetup::kProductFolder) + u"\\1033\\HvOemRes.so");
  ASSERT_TRUE(oem.has_value());
  std::filesystem::remove(*oem);
  EXPECT_EQ(CQarnHelper::GetProductName(), u"Halvex Software Personal Firewall");

  // Without the lightweight API library the notice fails, and says why.
  CQarnHelper::LightWeightApi().Unload();
  lightWeightApi_.reset();
  const auto library = plat::HostPathOf(Suite(u"HvLWAPI.so"));
  ASSERT_TRUE(library.has_value());
  std::filesystem::remove(*library);
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), E_FAIL);
  const auto after = log.Lines();
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const ptxtest::LogLine& line) {
    return line.message == "NotifyProtectionStatusChange failed, m_pNotifyProtectionStatusChange pointer is null";
  }));
}

}  // namespace
}  // namespace suite_reports_test
