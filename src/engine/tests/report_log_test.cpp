#include "engine/reportlog/app_name_cache.h"
#include "engine/reportlog/log_info.h"
#include "engine/reportlog/log_records.h"
#include "engine/reportlog/record_text.h"
#include "engine/suite/qarn_helper.h"
#include "engine/tests/report_log_fixture.h"
#include "shared/base/init_com.h"
#include "shared/net/port_name_resources.h"
#include "shared/os/localized_string.h"
#include "shared/suite/ids_attack_text.h"
#include "shared/tests/install_folder.h"
#include "shared/util/text_utils.h"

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

// The sample's kind reads two fields, three details and three actions, so the third field and the
// fourth action id that Sample sets never appear in the record read back.
TEST_F(ReportLogTest, ARecordIsReadAtTheSuitesOffsets) {
  auto record = Sample(u"app.exe", nullptr);
  EXPECT_EQ(CQarnHelper::ReportLog(*record), S_OK);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const Record& read = records[0];
  EXPECT_EQ(read.typeId, u"{43508679-0D17-4009-B84A-5C35452B8F6A}");
  // The reserved value is written as zero.
  EXPECT_EQ(read.reserved, 0u);
  EXPECT_EQ(read.code, 121u);
  EXPECT_EQ(read.fields, (std::vector<std::pair<DWORD, std::u16string>>{{22, u"app.exe"}, {23, u"C:\\Apps\\app.exe"}}));
  EXPECT_EQ(read.details, (std::vector<std::pair<std::u16string, std::u16string>>{
                              {u"%outbound_details%", u"<![CDATA[app.exe]]>"}, {u"", u""}, {u"", u""}}));
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{1, 2, 5}));
  // The action flag is 1 and the action text empty, even though Sample sets neither of them.
  EXPECT_EQ(read.actionFlag, 1u);
  EXPECT_EQ(read.actionText, u"");
  EXPECT_EQ(read.actionProvider, u"{820B1F90-F6DF-4F3A-9658-2A2E12F7B57C}");
}

// Each ReportLog call tries the write at most twice and counts its statistic exactly once,
// whatever the outcome.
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
    // Starting with the very next write, the given number of writes fail with `hr` and
    // `suiteError`.
    FailNext(0, c.failures, c.hr, c.suiteError);
    auto record = Sample(u"app.exe", u"TotalApplicationsBlocked");
    EXPECT_EQ(CQarnHelper::ReportLog(*record), c.result);
    written += c.written;
    EXPECT_EQ(Records().size(), written);
    // The statistic grows by one per call, even in the last case, where both tries fail.
    EXPECT_EQ(Statistics().size(), ++counted);
    // Clears any failures still queued, so that the next case starts from a report log that
    // answers normally.
    FailNext(0, 0, S_OK, 0);
  }
}

TEST_F(ReportLogTest, AListResumesAtTheFailingRecordSoEachIsWrittenAndCountedOnce) {
  auto first = Sample(u"one.exe", u"TotalApplicationsBlocked");
  auto second = Sample(u"two.exe", u"TotalApplicationsAllowed");
  auto third = Sample(u"three.exe", u"TotalIntrusionsDetected");
  // Skipping one write before failing means the first record succeeds and the second fails on its
  // first try.
  FailNext(1, 1, S_OK, 1);  // the second write fails once
  // Resuming at the failing record writes each record once and ends with S_OK, rather than
  // starting the list again.
  EXPECT_EQ(CQarnHelper::ReportLog({first.get(), second.get(), third.get()}), S_OK);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[0].second, u"one.exe");
  EXPECT_EQ(records[1].fields[0].second, u"two.exe");
  EXPECT_EQ(records[2].fields[0].second, u"three.exe");
  // Each record's statistic is counted once, in list order, despite the retry.
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalApplicationsBlocked", u"TotalApplicationsAllowed",
                                                       u"TotalIntrusionsDetected"}));
}

// With the server unregistered, no report log can be obtained, so the write fails.
TEST_F(ReportLogTest, WithoutAReportLogTheFailureIsReturnedAndTheStatisticStillCounted) {
  auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(reportLog_.get(), "DllUnregisterServer"));
  ASSERT_NE(unregisterServer, nullptr);
  unregisterServer();
  auto record = Sample(u"app.exe", u"TotalApplicationsBlocked");
  EXPECT_TRUE(FAILED(CQarnHelper::ReportLog(*record)));
  EXPECT_TRUE(Records().empty());
  // The statistic is still counted even though nothing was written.
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalApplicationsBlocked"}));
}

// The lightweight API that CQarnHelper loads is unloaded after each test, so the next test loads
// its own freshly installed copy.
class ProtectionStatusReport : public ptxtest::MachineTest {
 protected:
  ~ProtectionStatusReport() override { CQarnHelper::LightWeightApi().Unload(); }
};

// The change goes out both as a bus message and as a lightweight API notice, except while Windows
// shuts down.
TEST_F(ProtectionStatusReport, TheChangeReachesTheLightweightApiAndTheBus) {
  ptxtest::InProcessBus inProcess;
  ptxtest::BusLibrary bus(ptxtest::InstallBuiltMessageBus());
  ASSERT_NE(bus.table(), nullptr);
  // Records only messages whose names match the pattern "Core\.Firewall\..*".
  ptxtest::BusRecorder recorder(*bus.table(), u"Core\\.Firewall\\..*");
  ptxtest::UniqueLibrary library(
      LoadLibraryW(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN), u"C:\\Program Files\\Halvex\\Vesc",
                                           u"HvLWAPI.DLL")
                       .c_str()));
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), S_OK);
  // Waits for the message by name; it has no value when the message never arrives.
  const auto notice = recorder.Await(u"Core.Firewall.ProtectionStatusChange");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->source, u"PTX");
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  EXPECT_EQ(record.notices, (std::vector<std::u16string>{u"PTX"}));

  // While Windows shuts down nothing is told.
  plat::SetMachineSetting("shutting_down", "1");
  // Even during shutdown the caller gets S_OK.
  EXPECT_EQ(CQarnHelper::ReportProtectionStatusChanged(), S_OK);
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  // The record is read again, and it still holds only the first notice.
  EXPECT_EQ(record.notices.size(), 1u);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// The remote address is both the second and the third field, and the details join three localized
// sentences with the address filled in.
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
  // Two HTML line breaks separate the attack description from the role sentence.
  std::u16string details =
      LoadLocalizedString(21326) + u" " + LoadLocalizedString(20102) + u"<br /><br /> " + LoadLocalizedString(21331);
  ReplacePlaceholder(details, u"%remote_address%", u"10.0.0.1");
  EXPECT_EQ(read.details, (Details{{u"%ids_details%", u"<![CDATA[" + details + u"]]>"},
                                   {u"%remote_address%", u"10.0.0.1"},
                                   {u"%remote_name%", u"10.0.0.1"},
                                   {u"%port_number%", u"445"}}));
  // Intrusions carry the two actions 202 and 203, with the engine's own provider.
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{202, 203}));
  EXPECT_EQ(read.actionProvider, kProvider);
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalIntrusionsDetected"}));
}

// Ids outside the table give false, and their description equals their name; the known id 21 gives
// true and its own localized description.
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

// The program's description contains "]]>", which must not end the CDATA section early.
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
  // The name comes from the file's version description, and the path is lowercased.
  EXPECT_EQ(read.fields, (Fields{{22, u"a]]><b"}, {23, u"c:\\apps\\tool.exe"}}));
  std::u16string details = LoadLocalizedString(21327);
  // Angle brackets in the program name are escaped before it is put into the details.
  ReplacePlaceholder(details, u"%program%", u"a]]&gt;&lt;b");
  ASSERT_EQ(read.details.size(), 3u);
  EXPECT_EQ(read.details[0].second, u"<![CDATA[" + details + u"]]>");
  // After escaping, the only "]]>" left is the closing one at the very end.
  EXPECT_EQ(read.details[0].second.find(u"]]>"), read.details[0].second.size() - 3);
  EXPECT_EQ(read.details[1], (std::pair<std::u16string, std::u16string>{u"%program%", u"a]]&gt;&lt;b"}));
  // The location is wrapped in a left-to-right span so that the path reads correctly in
  // right-to-left languages.
  EXPECT_EQ(read.details[2],
            (std::pair<std::u16string, std::u16string>{u"%location%", u"<span dir='ltr'>c:\\apps\\tool.exe</span>"}));
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{1, 2, 5}));
  // A blocked-program record built this way counts no statistic.
  EXPECT_TRUE(Statistics().empty());
}

TEST_F(ReportLogRecords, AHostIntrusionNeedsASignatureAndAProcess) {
  const ATL::CComVariant parameters =
      ptxtest::VariantArray({ATL::CComVariant(u"Sig<1>"), ATL::CComVariant(u"C:\\Apps\\evil.exe")});
  CSHvLogInfoHips record(parameters);
  // A two-element array has no report flag and is reported.
  EXPECT_EQ(record.ReportToLog(), 1);
  const Record read = Written(record);
  EXPECT_EQ(read.typeId, u"{695C0D21-B112-464e-8B1F-0C8A46F7094B}");
  EXPECT_EQ(read.code, 131u);
  // The third field is written with id 0 and empty text.
  EXPECT_EQ(read.fields, (Fields{{15, u"Sig<1>"}, {16, u"evil.exe"}, {0, u""}}));
  std::u16string details = LoadLocalizedString(21333);
  ReplacePlaceholder(details, u"%signature%", u"Sig<1>");
  ReplacePlaceholder(details, u"%process%", u"C:\\Apps\\evil.exe");
  // The signature's angle brackets arrive escaped in the localized details.
  EXPECT_NE(details.find(u"Sig&lt;1&gt;"), std::u16string::npos);
  EXPECT_EQ(read.details, (Details{{u"%hips_details%", u"<![CDATA[" + details + u"]]>"}}));
  // Host intrusions carry two zero action ids.
  EXPECT_EQ(read.actionIds, (std::vector<DWORD>{0, 0}));

  const ATL::CComVariant withFlag =
      ptxtest::VariantArray({ATL::CComVariant(u"S"), ATL::CComVariant(u"C:\\p.exe"), ATL::CComVariant(0L)});
  // An explicit 0 in the third element turns reporting off.
  EXPECT_EQ(CSHvLogInfoHips(withFlag).ReportToLog(), 0);

  const ATL::CComVariant tooShort = ptxtest::VariantArray({ATL::CComVariant(u"S")});
  CSHvLogInfoHips refused(tooShort);
  // An array with only the signature leaves the record in the E_INVALIDARG state.
  EXPECT_EQ(refused.Status(), E_INVALIDARG);
  // A record that could not be built is not written; its statistic still counts.
  EXPECT_EQ(CQarnHelper::ReportLog(refused), E_OUTOFMEMORY);
  // The second TotalIntrusionsDetected comes from the refused record.
  EXPECT_EQ(Statistics(), (std::vector<std::u16string>{u"TotalIntrusionsDetected", u"TotalIntrusionsDetected"}));
  ATL::CComVariant notAnArray(7L);
  // A variant that is not an array is refused in the same way.
  EXPECT_EQ(CSHvLogInfoHips(notAnArray).Status(), E_INVALIDARG);
  // Only the first, valid record reached the report log.
  EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// Inbound records, with the port-name libraries installed beside the localised strings.
class InboundRecords : public ReportLogRecords {
 protected:
  // The port-name resources are reset before the libraries are installed, so names are loaded from
  // these copies and not from whatever an earlier test left behind.
  InboundRecords() {
    CPortNameResources::ResetForTesting();
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PORTNAME_LIBRARY), ptxtest::kInstallFolder, u"PortName.dll");
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_DOROZ_LIBRARY), ptxtest::kInstallFolder, u"Doroz.dll");
  }
  // Resetting again keeps later tests from reusing libraries loaded by this one.
  ~InboundRecords() override { CPortNameResources::ResetForTesting(); }

  // A blocked IPv4 packet from 192.168.1.7 as the event log raises it (ports in network
  // order), owned by `path` when given.
  static HVFW_EVENT_BLOCKED3 Packet(DWORD flags, USHORT port, LPWSTR path = nullptr, LPWSTR md5 = nullptr) {
    HVFW_EVENT_BLOCKED3 blocked{};
    HVFW_EVENT_BLOCKED& packet = blocked.blockevent2.blockevent;
    const BYTE source[4] = {192, 168, 1, 7};
    std::memcpy(&packet.dwSourceIP, source, 4);
    packet.dwSourcePort = NetToHostShort(50000);
    packet.dwDestinationPort = NetToHostShort(port);
    packet.dwFlags = flags;
    blocked.blockevent2.pwszPath = path;
    blocked.pwszMD5 = md5;
    return blocked;
  }
};

TEST_F(InboundRecords, SummaryDetailsAndActionsFollowTheReasonTheProtocolAndTheRoles) {
  struct Case {
    DWORD flags;
    USHORT port;
    std::u16string summary;
    std::u16string details;
    DWORD lastAction;
  } cases[] = {
      // TCP, reason 1, a port with a name and a description.
      {0x0021, 445, u"SMB",
       u"The firewall blocked a connection from 192.168.1.7 to TCP port 445 because it broke the rules of TCP."
       u"<br /><br />This port is known as SMB. File and printer sharing on Windows networks.<br /><br />",
       213},
      // UDP, an unknown port, the remote computer is this computer's host.
      {0x0041 | (0x01u << 16), 9999, u"UDP port 9999",
       u"The firewall blocked a connection from 192.168.1.7 to UDP port 9999 because it broke the rules of UDP."
       u"<br /><br /> The remote computer is this computer's host.",
       0},
      // ICMP: the reason gains 4.
      {0x0060, 0, u"Blocked an unusual connection attempt",
       u"A computer at 192.168.1.7 tried to reach  over ICMP. The firewall blocked it because no rule allows it."
       u"<br /><br />",
       213},
      // IP, reason 12 (two sentences), a computer on the local network.
      {0x000C | (0x02u << 16), 445, u"Port 445",
       u"The firewall blocked 192.168.1.7 after it tried to reach .<br /><br /> The remote computer is on your local "
       u"network.",
       213},
      // A port scan, the gateway and the DNS server.
      {160 | (0x14u << 16), 80, u"Blocked a remote computer that scanned your ports",
       u"The computer at 192.168.1.7 tried many of your ports in a short time. The firewall blocked it.<br /><br /> "
       u"The remote computer is your gateway. The remote computer is your DNS server.",
       0},
      {128, 80, u"Inbound connection blocked",
       u"The firewall detected an attack from 192.168.1.7 and blocked it.<br /><br />", 213},
      {0x001F, 80, u"Port 80", u"The firewall blocked a connection from 192.168.1.7 to Port 80.<br /><br />", 213},
  };
  // The engine's inbound counter is read first, because it may already hold counts from earlier
  // tests.
  const LONG countedBefore = CQarnHelper::InboundBlockedCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CSHvLogInfoInbound record(Packet(c.flags, c.port));
    const Record read = Written(record);
    EXPECT_EQ(read.typeId, u"{F731AE6E-2761-4DE3-A56D-77F74B4CCD7A}");
    EXPECT_EQ(read.code, 101u);
    // The summary is the port's name, "TCP/UDP port N", "Port N" or a sentence, depending on the
    // case.
    EXPECT_EQ(read.fields, (Fields{{2, u"192.168.1.7"}, {3, u"192.168.1.7"}, {4, c.summary}}));
    EXPECT_EQ(read.details, (Details{{u"%inbound_details%", u"<![CDATA[" + c.details + u"]]>"}}));
    // The third action is 213, or 0 for the host and port-scan cases.
    EXPECT_EQ(read.actionIds, (std::vector<DWORD>{211, 212, c.lastAction}));
    EXPECT_EQ(read.actionProvider, kProvider);
  }
  // The inbound statistic is the engine's own counter's, never sent from here.
  EXPECT_EQ(CQarnHelper::InboundBlockedCount(), countedBefore + static_cast<LONG>(std::size(cases)));
  // Nothing reaches the lightweight API's statistics.
  EXPECT_TRUE(Statistics().empty());
}

TEST_F(InboundRecords, TheProgramIsNamedFromItsVersionResourceWithItsAngleBracketsEscaped) {
  ptxtest::FileVersion version;
  version.strings = {{u"FileDescription", u"Srv <x>]]>"}};
  ptxtest::SetFileVersion(u"C:\\Apps\\srv.exe", version);
  std::u16string path = u"C:\\Apps\\srv.exe";
  std::u16string md5 = u"0123456789ABCDEF0123456789ABCDEF";
  CSHvLogInfoInbound record(Packet(0x0009, 445, path.data(), md5.data()));
  const Record read = Written(record);
  // The version description is escaped, and its "]]>" comes out as "]]&gt;".
  EXPECT_EQ(read.details[0].second,
            u"<![CDATA[Srv &lt;x&gt;]]&gt; (c:\\apps\\srv.exe) is not allowed to accept connections on Port 445."
            u"<br /><br />]]>");
  // Without an MD5 text the program is not looked up.
  CSHvLogInfoInbound anonymous(Packet(0x0009, 445, path.data(), nullptr));
  // Without an MD5, both the program name and its path come out empty.
  EXPECT_EQ(Written(anonymous).details[0].second,
            u"<![CDATA[ () is not allowed to accept connections on Port 445.<br /><br />]]>");
}

TEST_F(InboundRecords, AnIPv6PacketIsNamedByItsAddress) {
  HVFW_EVENT_BLOCKED_IPV6 blocked{};
  const BYTE source[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(blocked.dwSourceIP, source, 16);
  blocked.dwDestinationPort = NetToHostShort(80);
  blocked.dwFlags = 0x0021;
  CSHvLogInfoInbound record(blocked);
  const Record read = Written(record);
  // The address is written in compressed form, and port 80 is named HTTP by the port-name library.
  EXPECT_EQ(read.fields, (Fields{{2, u"2001:db8::1"}, {3, u"2001:db8::1"}, {4, u"HTTP"}}));
  EXPECT_NE(read.details[0].second.find(u"from 2001:db8::1 to TCP port 80"), std::u16string::npos);
}

TEST_F(InboundRecords, TheApplicationNameCacheKeepsItsNewestEntriesOnly) {
  ptxtest::FileVersion version;
  version.strings = {{u"FileDescription", u"First"}};
  ptxtest::SetFileVersion(u"C:\\Apps\\kept.exe", version);
  // Holds at most three entries.
  CAppNameCache cache(3);
  std::u16string path, name;
  cache.Get(u"C:\\Apps\\kept.exe", u"AA", path, name);
  EXPECT_EQ(name, u"First");
  // A program that is found comes back with its path lowercased.
  EXPECT_EQ(path, u"c:\\apps\\kept.exe");
  // A changed program is still named from the cache while its entry is kept.
  version.strings = {{u"FileDescription", u"Second"}};
  ptxtest::SetFileVersion(u"C:\\Apps\\kept.exe", version);
  // The same path and MD5 are answered from the cache without reading the file again.
  cache.Get(u"C:\\Apps\\kept.exe", u"AA", path, name);
  EXPECT_EQ(name, u"First");
  // Another MD5 is another entry; a missing program is named by its file name.
  cache.Get(u"C:\\Apps\\kept.exe", u"BB", path, name);
  EXPECT_EQ(name, u"Second");
  cache.Get(u"C:\\Apps\\gone.exe", u"CC", path, name);
  // A missing program keeps its path exactly as given.
  EXPECT_EQ(name, u"gone.exe");
  EXPECT_EQ(path, u"C:\\Apps\\gone.exe");
  // A fourth entry drops the oldest: the first one is read anew.
  cache.Get(u"C:\\Apps\\other.exe", u"DD", path, name);
  // The cache held three entries before this call; the fourth brings it back to three by evicting
  // AA, the oldest.
  EXPECT_EQ(cache.Size(), 3u);
  cache.Get(u"C:\\Apps\\kept.exe", u"AA", path, name);
  // The evicted entry is read from the file again and picks up the new description.
  EXPECT_EQ(name, u"Second");

  // The service's cache stops at 1,024 programs.
  for (int i = 0; i < 1100; ++i)
    GetCachedAppNameAndPath(u"C:\\Apps\\p" + FormatCString(u"%d", i) + u".exe", u"EE", path, name);
  // The process-wide cache never grows beyond its capacity.
  EXPECT_EQ(ProcessAppNameCache().Size(), CAppNameCache::kCapacity);
  EXPECT_EQ(CAppNameCache::kCapacity, 1024u);
}

}  // namespace
}  // namespace engine_test
