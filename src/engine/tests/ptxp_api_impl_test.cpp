#include "engine/handler/ptxp_api_impl.h"
#include "engine/suite/qarn_helper.h"
#include "engine/tests/report_log_fixture.h"
#include "shared/util/text_utils.h"

#include <atlbase.h>
#include <atlcom.h>
#include <gtest/gtest.h>
#include <ptxtest/variant_array.h>
#include <win32/files/machine.h>

#include <cstring>
#include <string>
#include <vector>

namespace engine_test {
namespace {

// The engine library's handler as the broker hands it out, writing into the installed
// report-log stand-in.
class EventHandlerReports : public ReportLogRecords {
 protected:
  // CreateInstance leaves the new object with no references; assigning its IUnknown to the CComPtr
  // takes the first one, so the handler lives exactly as long as the fixture.
  EventHandlerReports() {
    ATL::CComObject<CPtxpAPIImpl>* object = nullptr;
    EXPECT_EQ(ATL::CComObject<CPtxpAPIImpl>::CreateInstance(&object), S_OK);
    if (object != nullptr) handler_ = object->GetUnknown();
  }

  static HVFW_EVENT_BLOCKED3 FromAddress(BYTE last, USHORT port) {
    HVFW_EVENT_BLOCKED3 blocked{};
    HVFW_EVENT_BLOCKED& packet = blocked.blockevent2.blockevent;
    const BYTE source[4] = {10, 0, 0, last};
    std::memcpy(&packet.dwSourceIP, source, 4);
    packet.dwDestinationPort = NetToHostShort(port);
    packet.dwFlags = 0x0001;
    return blocked;
  }
  // A failed QueryInterface fails the test and returns a null pointer, so the call made through it
  // crashes rather than passing silently.
  template <class I>
  ATL::CComPtr<I> As() {
    ATL::CComPtr<I> face;
    EXPECT_EQ(handler_->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&face)), S_OK);
    return face;
  }

  // Stays null when CreateInstance fails; every `As` call then dereferences it.
  ATL::CComPtr<IUnknown> handler_;
};

// Three IPv4 packets in one call, one IPv6 packet, and an empty call with a null array must give
// exactly four records, in the order raised.
TEST_F(EventHandlerReports, BlockedInboundPacketsGiveOneRecordEachInArrayOrder) {
  HVFW_EVENT_BLOCKED3 packets[] = {FromAddress(1, 21), FromAddress(2, 22), FromAddress(3, 23)};
  EXPECT_EQ(As<IHvFWBlockedIncomingEvent3>()->OnBlockedIncomingEvent3(3, packets), S_OK);
  HVFW_EVENT_BLOCKED_IPV6 ipv6{};
  // Only the last of the sixteen bytes is set, which is why the fourth record's address reads
  // "::1".
  ipv6.dwSourceIP[15] = 1;
  ipv6.dwDestinationPort = NetToHostShort(80);
  EXPECT_EQ(As<IHvFWBlockedIncomingEventIPv6>()->OnBlockedIncomingEventIPv6(1, &ipv6), S_OK);
  EXPECT_EQ(As<IHvFWBlockedIncomingEventIPv6>()->OnBlockedIncomingEventIPv6(0, nullptr), S_OK);
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  const std::u16string addresses[] = {u"10.0.0.1", u"10.0.0.2", u"10.0.0.3", u"::1"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i].typeId, u"{F731AE6E-2761-4DE3-A56D-77F74B4CCD7A}");
    EXPECT_EQ(records[i].fields[0].second, addresses[i]);
  }
  // The second packet's destination port 22 shows up in the third field as "Port 22".
  EXPECT_EQ(records[1].fields[2].second, u"Port 22");

  // A report log that keeps failing changes nothing for the raiser.
  FailNext(0, 4, E_FAIL, 0);
  // Four queued failures outlast the write and its retry, yet the raiser still gets S_OK and no
  // record is kept.
  EXPECT_EQ(As<IHvFWBlockedIncomingEvent3>()->OnBlockedIncomingEvent3(1, packets), S_OK);
  EXPECT_EQ(Records().size(), 4u);
}

// Unlike blocked packets, intrusions and blocked programs pass the report log's result back to
// their caller.
TEST_F(EventHandlerReports, IntrusionsAndBlockedProgramsAnswerWithTheReportsResult) {
  HVFW_EVENT_BLOCKED intrusion = FromAddress(9, 445).blockevent2.blockevent;
  intrusion.dwExCode = 2;
  EXPECT_EQ(As<IHvFWIntrusionDetectedEvent>()->OnBlockedIntrusionEvent(&intrusion), S_OK);
  std::u16string path = u"C:\\Apps\\blocked.exe";
  HVFW_BLOCKED_APPLICATION application{0, 0, path.data()};
  EXPECT_EQ(As<IHvFWBlockedOutgoingEvent>()->OnBlockedOutgoingEvent(&application), S_OK);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, 111u);
  EXPECT_EQ(records[0].details[3], (std::pair<std::u16string, std::u16string>{u"%port_number%", u"445"}));
  EXPECT_EQ(records[1].code, 121u);
  // Only the intrusion counts a statistic; the blocked-program record counts none.
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalIntrusionsDetected"}));

  // Two failures cover the write and its single retry, so E_ACCESSDENIED reaches the caller.
  FailNext(0, 2, E_ACCESSDENIED, 0);
  EXPECT_EQ(As<IHvFWBlockedOutgoingEvent>()->OnBlockedOutgoingEvent(&application), E_ACCESSDENIED);
  // A null intrusion is refused with E_POINTER before any record is built.
  EXPECT_EQ(As<IHvFWIntrusionDetectedEvent>()->OnBlockedIntrusionEvent(nullptr), E_POINTER);
}

// The third array element decides whether the report is written: 1 writes it, 0 keeps it silent
// but still returns S_OK.
TEST_F(EventHandlerReports, AHostIntrusionIsWrittenOnlyWhenItsParametersAskForIt) {
  const ATL::CComVariant report = ptxtest::VariantArray(
      {ATL::CComVariant(u"Sig"), ATL::CComVariant(u"C:\\Apps\\evil.exe"), ATL::CComVariant(1L), ATL::CComVariant(0L)});
  const ATL::CComVariant silent = ptxtest::VariantArray(
      {ATL::CComVariant(u"Sig"), ATL::CComVariant(u"C:\\Apps\\evil.exe"), ATL::CComVariant(0L), ATL::CComVariant(0L)});
  const ATL::CComVariant tooShort = ptxtest::VariantArray({ATL::CComVariant(u"Sig")});
  EXPECT_EQ(CPtxpAPIImpl::ReportHipsEvent(&silent), S_OK);
  // A single-element array lacks the process, so it is refused like a null variant.
  EXPECT_EQ(CPtxpAPIImpl::ReportHipsEvent(&tooShort), E_INVALIDARG);
  EXPECT_EQ(CPtxpAPIImpl::ReportHipsEvent(nullptr), E_INVALIDARG);
  EXPECT_EQ(Records().size(), 0u);
  EXPECT_EQ(CPtxpAPIImpl::ReportHipsEvent(&report), S_OK);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The full process path is cut down to its file name in the second field.
  EXPECT_EQ(records[0].fields[1].second, u"evil.exe");
}

// A stop both revokes the report-log object and notifies the lightweight API, unless Windows is
// shutting down.
TEST_F(EventHandlerReports, TheServicesStopRevokesTheReportLogAndOnlyForgetsItDuringShutdown) {
  HVFW_EVENT_BLOCKED3 packet = FromAddress(1, 21);
  auto service = As<IHvFWServiceEvent>();
  EXPECT_EQ(service->OnServiceStarted(), S_OK);
  EXPECT_EQ(As<IHvFWBlockedIncomingEvent3>()->OnBlockedIncomingEvent3(1, &packet), S_OK);
  // The first record created one live report-log object.
  EXPECT_EQ(LiveReportLogs(), 1);
  EXPECT_EQ(service->OnServiceStopped(), S_OK);
  EXPECT_EQ(LiveReportLogs(), 0) << "revoked from the interface table";
  hvlwapi_stand_in::Record notices;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(lightWeightApi_.get(), hvlwapi_stand_in::kRecordExport))(
      &notices);
  // Both the start and the stop sent a "PTX" notice to the lightweight API.
  EXPECT_EQ(notices.notices, (std::vector<std::u16string>{u"PTX", u"PTX"}));

  // While Windows shuts down the object is only forgotten: the table still holds it, and
  // the next record makes a new one.
  EXPECT_EQ(As<IHvFWBlockedIncomingEvent3>()->OnBlockedIncomingEvent3(1, &packet), S_OK);
  // With the setting on, the stop leaves the object live in the interface table.
  plat::SetMachineSetting("shutting_down", "1");
  EXPECT_EQ(service->OnServiceStopped(), S_OK);
  EXPECT_EQ(LiveReportLogs(), 1);
  plat::SetMachineSetting("shutting_down", "0");
  EXPECT_EQ(As<IHvFWBlockedIncomingEvent3>()->OnBlockedIncomingEvent3(1, &packet), S_OK);
  // Switching the setting back off makes the next record build a second object while the first is
  // still counted.
  EXPECT_EQ(LiveReportLogs(), 2);
  // Every one of the three packets raised in this test was written, whichever object took it.
  EXPECT_EQ(Records().size(), 3u);
}

}  // namespace
}  // namespace engine_test
