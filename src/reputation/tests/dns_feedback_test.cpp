/*
 * Checks the DNS feedback run against a local feedback server, plus the registry, hosts table and
 * DNS cache table of a machine test. It covers the opt-in gate, run settings with their defaults
 * and limits, which cache names are reported, sending in one batch, the record of names already
 * sent, retrying after a failed transmission, logged library codes, the thread entry's serial text
 * and the sent-name store's eviction. Each fixture test writes its state through OptIn, SetDword,
 * SetText, Install or Ready, then checks return values, the captured log messages and what the
 * server received.
 */
#include "reputation/dns_feedback.h"

#include "reputation/dns_feedback_names.h"
#include "reputation/dns_feedback_settings.h"
#include "reputation/libfeedback/tests/feedback_pki.h"
#include "reputation/libfeedback/tests/feedback_server.h"
#include "shared/registry/registry_value.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/loopback_listener.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/name_tables.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char16_t kFeedbackKey[] = u"Software\\Halvex\\PTX\\DNSFeedback";

class DnsFeedback : public ptxtest::MachineTest {
 protected:
  void OptIn(DWORD submit) {
    // Submit is written enciphered under the opt-in key; 1 opts in, and 0 is the refusal the first
    // test checks.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Vesc\\Settings\\Optin", u"Submit", REG_DWORD,
                                 &submit, sizeof submit, kRegValueEnciphered),
              ERROR_SUCCESS);
  }
  void SetDword(LPCWSTR name, DWORD value) {
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kFeedbackKey, name, REG_DWORD, &value, sizeof value, 0),
              ERROR_SUCCESS);
  }
  void SetText(LPCWSTR key, LPCWSTR name, const std::u16string& text) {
    // The size counts the terminating char16_t, because REG_SZ data includes it.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text.c_str(),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)), 0),
              ERROR_SUCCESS);
  }
  // The client's certificate, key and CA file in the install directory's "data" folder.
  void Install() {
    const auto& pki = feedbacktest::FeedbackPki::Get();
    // The files go into the "data" subfolder of the folder that "Install Dir" names below.
    const std::filesystem::path data = HostPath("C/Program Files/PTX/data");
    std::filesystem::create_directories(data);
    std::ofstream(data / "SqClient.crt") << pki.Client().CertificatePem();
    std::ofstream(data / "SqClient.key") << pki.Client().PrivateKeyPem();
    std::ofstream(data / "Sq_CA.crt") << pki.Ca().CertificatePem();
    SetText(u"SOFTWARE\\Halvex\\PTX", u"Install Dir", u"C:\\Program Files\\PTX");
  }
  // Opted in, installed, the server on localhost at `port`.
  void Ready(std::uint16_t port) {
    ASSERT_NO_FATAL_FAILURE(OptIn(1));
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", u"localhost"));
    ASSERT_NO_FATAL_FAILURE(SetDword(u"port", port));
  }

  // Messages of the run's own lines.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& line : log_.Lines()) lines.push_back(line.message);
    return lines;
  }
  bool Logged(const std::string& message) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  ptxtest::LogCapture log_;
};

std::vector<std::string> DataOf(const std::vector<feedbacktest::ReceivedRecord>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) {
    EXPECT_EQ(record.type, 19);
    // A record without field 1 counts as an empty name, and sorting makes the comparison
    // independent of record order.
    names.push_back(record.Field(1) != nullptr ? *record.Field(1) : "");
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DnsFeedback, WithoutTheOptInARunTouchesNeitherTheCacheNorTheNetwork) {
  feedbacktest::FeedbackServer server;
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", u"localhost"));
  ASSERT_NO_FATAL_FAILURE(SetDword(u"port", server.port()));
  ptxtest::WriteHostsTable("127.0.0.1 optout.test\n");
  ptxtest::WriteDnsCacheTable({{"optout.test", 1}});
  // The first run has no Submit value at all, the second has Submit 0, and both refuse.
  EXPECT_FALSE(FeedBackDNSCache("SN"));
  ASSERT_NO_FATAL_FAILURE(OptIn(0));
  EXPECT_FALSE(FeedBackDNSCache("SN"));
  EXPECT_FALSE(GetFeedbackOptIn());
  const auto lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DNS_FB] User doesn't allow dsn feedback"), 2);
  // Exactly two lines are logged: the two refusals and nothing else.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_FALSE(dns_feedback::ProcessSentNames().Contains(u"optout.test"));
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(DnsFeedback, SettingsOutOfRangeOrOfTheWrongTypeKeepTheirDefaults) {
  using dns_feedback::ReadRunSettings;
  // An empty key and an empty serial give the defaults.
  const auto defaults = ReadRunSettings("");
  EXPECT_EQ(defaults.port, 443u);
  EXPECT_EQ(defaults.storeSize, 1048576u);
  EXPECT_EQ(defaults.timeoutMs, 15000u);
  EXPECT_EQ(defaults.serial, kDefaultFeedbackSerial);
  EXPECT_EQ(defaults.server, u"dnsfeedback.halvex.com");
  EXPECT_EQ(defaults.certificateFile, u"data\\SqClient.crt");  // no install directory found

  const struct {
    LPCWSTR name;
    DWORD value;
    DWORD port, storeSize;
  } cases[] = {
      {u"port", 0, 443, 1048576},          {u"port", 70000, 443, 1048576},    {u"port", 8443, 8443, 1048576},
      {u"store size", 512, 443, 1048576},  {u"store size", 1024, 443, 1024},  {u"store size", 10485761, 443, 1048576},
  };
  // Each value is written alone and the key is deleted after it, so cases do not leak into each
  // other: port 0 and 70000 and store sizes 512 and 10485761 keep their defaults, while 8443 and
  // 1024 are used.
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(SetDword(c.name, c.value));
    const auto settings = ReadRunSettings("SN");
    EXPECT_EQ(settings.port, c.port) << c.value;
    EXPECT_EQ(settings.storeSize, c.storeSize) << c.value;
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kFeedbackKey, 0, 0), ERROR_SUCCESS);
  }

  // A timeout stored as text has the wrong type and keeps 15000, while serial and server stored as
  // text are used.
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"timeout", u"5000"));
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"serial", u"SN-STORED"));
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", u"feed.test"));
  // With Install Dir set, the three file paths become absolute under its data folder.
  ASSERT_NO_FATAL_FAILURE(Install());
  auto settings = ReadRunSettings("");
  EXPECT_EQ(settings.timeoutMs, 15000u);
  EXPECT_EQ(settings.serial, "SN-STORED");
  EXPECT_EQ(settings.server, u"feed.test");
  EXPECT_EQ(settings.certificateFile, u"C:\\Program Files\\PTX\\data\\SqClient.crt");
  EXPECT_EQ(settings.keyFile, u"C:\\Program Files\\PTX\\data\\SqClient.key");
  EXPECT_EQ(settings.caFile, u"C:\\Program Files\\PTX\\data\\Sq_CA.crt");
  // A serial passed in wins over the stored one.
  EXPECT_EQ(ReadRunSettings("SN-GIVEN").serial, "SN-GIVEN");
  ASSERT_NO_FATAL_FAILURE(SetDword(u"timeout", 0));
  // A DWORD timeout of 0 is kept, unlike a port of 0.
  EXPECT_EQ(ReadRunSettings("").timeoutMs, 0u);
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", std::u16string(260, u'x')));
  // A 260-character server name falls back to the default.
  EXPECT_EQ(ReadRunSettings("").server, u"dnsfeedback.halvex.com");
}

TEST_F(DnsFeedback, ACacheOfLocalhostAndTheServersOwnNameHasNothingToReport) {
  ASSERT_NO_FATAL_FAILURE(Ready(443));
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", u"Feed.Test"));
  ptxtest::WriteHostsTable("127.0.0.1 feed.test\n");
  ptxtest::WriteDnsCacheTable({{"localhost", 1}, {"LOCALHOST", 1}, {"feed.test", 1}, {"FEED.TEST", 1},
                               {"aaaa-only.test", 28}});
  // Localhost and the server's own name are skipped in any letter case, and the type-28 record is
  // not reported, so the run has nothing to send.
  EXPECT_FALSE(EnumDNSCache(u"Feed.Test"));
  EXPECT_FALSE(FeedBackDNSCache("SN"));
  EXPECT_TRUE(Logged("[DNS_FB] feedback_set_server succeeded with Feed.Test"));
  EXPECT_TRUE(Logged("[DNS_FB] EnumDNSCache: no data to feedback"));
  // The type-28 name is not remembered as sent either.
  EXPECT_FALSE(dns_feedback::ProcessSentNames().Contains(u"aaaa-only.test"));
}

TEST_F(DnsFeedback, AnOptedInRunReportsTheNewNamesOfTheCacheInOneBatch) {
  feedbacktest::FeedbackServer server;
  ASSERT_NO_FATAL_FAILURE(Ready(server.port()));
  ptxtest::WriteHostsTable("127.0.0.11 one.e2e.test\n127.0.0.12 two.e2e.test\n127.0.0.13 three.e2e.test\n");
  // Cache names are reported in lower case, so "One.E2E.test" arrives as "one.e2e.test";
  // four.e2e.test (type 28) and localhost are left out.
  ptxtest::WriteDnsCacheTable({{"One.E2E.test", 1}, {"two.e2e.test", 1}, {"three.e2e.test", 1},
                               {"four.e2e.test", 28}, {"localhost", 1}});
  EXPECT_TRUE(FeedBackDNSCache("SN-E2E"));
  ASSERT_TRUE(server.WaitForEnded(1));
  const auto batches = server.Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(DataOf(batches[0].records), (std::vector<std::string>{"one.e2e.test", "three.e2e.test", "two.e2e.test"}));
  for (const auto& record : batches[0].records) {
    // Every record carries the serial in field 0 and the product name in field 4, and its field 2
    // begins with "TLV01".
    EXPECT_EQ(*record.Field(0), "SN-E2E");
    EXPECT_EQ(*record.Field(4), kFeedbackProductName);
    EXPECT_EQ(record.Field(2)->substr(0, 5), "TLV01");
  }
  EXPECT_TRUE(Logged("[DNS_FB] DNS feedback: one.e2e.test"));
  EXPECT_TRUE(Logged("[DNS_FB] feedback_transmit succeeded"));
  EXPECT_TRUE(Logged("[DNS_FB] DNS feedback succeeded"));

  // A second run: every name was sent before.
  EXPECT_FALSE(FeedBackDNSCache("SN-E2E"));
  // The second run finds only names already sent, returns false and opens no connection, so the
  // server still counts one.
  EXPECT_TRUE(Logged("[DNS_FB] Domain two.e2e.test was already sent before"));
  EXPECT_TRUE(Logged("[DNS_FB] EnumDNSCache: no data to feedback"));
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(DnsFeedback, NamesOfAFailedTransmissionAreReportedByTheNextRun) {
  std::uint16_t closedPort = 0;
  {
    // The listener closes at the end of the block, leaving a port that refuses connections.
    ptxtest::LoopbackListener closed([](int, int) {});
    closedPort = closed.port();
  }
  ASSERT_NO_FATAL_FAILURE(Ready(closedPort));
  ptxtest::WriteHostsTable("127.0.0.21 retry.test\n");
  ptxtest::WriteDnsCacheTable({{"retry.test", 1}});
  EXPECT_FALSE(FeedBackDNSCache("SN"));
  EXPECT_TRUE(Logged("[DNS_FB] feedback_transmit failed, iRet=12"));
  // A failed transmission does not record the name as sent, so the next run sends it.
  EXPECT_FALSE(dns_feedback::ProcessSentNames().Contains(u"retry.test"));

  feedbacktest::FeedbackServer server;
  ASSERT_NO_FATAL_FAILURE(SetDword(u"port", server.port()));
  // An empty serial with none stored sends kDefaultFeedbackSerial.
  EXPECT_TRUE(FeedBackDNSCache(""));
  ASSERT_TRUE(server.WaitForEnded(1));
  ASSERT_EQ(server.Records().size(), 1u);
  EXPECT_EQ(*server.Records()[0].Field(1), "retry.test");
  EXPECT_EQ(*server.Records()[0].Field(0), kDefaultFeedbackSerial);
}

TEST_F(DnsFeedback, FailedStepsAreLoggedWithTheLibrarysCode) {
  ASSERT_NO_FATAL_FAILURE(OptIn(1));
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", u"localhost"));
  // Without Install the certificate files are missing, and set_certs fails with the logged code 4.
  EXPECT_FALSE(FeedBackDNSCache("SN"));  // no certificate files
  EXPECT_TRUE(Logged("[DNS_FB] feedback_set_certs failed, iRet=4"));
  ASSERT_NO_FATAL_FAILURE(SetText(kFeedbackKey, u"server", u"unknown.test"));
  // unknown.test resolves only to the IPv6 loopback, and set_server fails with code 15.
  ptxtest::WriteHostsTable("::1 unknown.test\n");
  EXPECT_FALSE(FeedBackDNSCache("SN"));
  EXPECT_TRUE(Logged("[DNS_FB] feedback_set_server failed, iRet=15"));
}

TEST_F(DnsFeedback, TheThreadRunsForItsSerialInTheAnsiCodePage) {
  auto serial = std::make_unique<std::u16string>(u"HW-\u00e91");
  // The string is released from its unique_ptr and handed to the thread as its argument.
  HANDLE thread = CreateThread(nullptr, 0, &FeedBackDNSCacheThreadProc, serial.release(), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // A null argument is accepted as well; without the opt-in, both threads log the refusal and end.
  HANDLE empty = CreateThread(nullptr, 0, &FeedBackDNSCacheThreadProc, nullptr, 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(WaitForSingleObject(empty, 20000), WAIT_OBJECT_0);
  CloseHandle(empty);
  const auto lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DNS_FB] User doesn't allow dsn feedback"), 2);

  // Opted in, the thread's run reports under its serial in the ANSI code page.
  feedbacktest::FeedbackServer server;
  ASSERT_NO_FATAL_FAILURE(Ready(server.port()));
  ptxtest::WriteHostsTable("127.0.0.31 ansi.test\n");
  ptxtest::WriteDnsCacheTable({{"ansi.test", 1}});
  auto opted = std::make_unique<std::u16string>(u"HW-\u00e91");
  HANDLE submitting = CreateThread(nullptr, 0, &FeedBackDNSCacheThreadProc, opted.release(), 0, nullptr);
  ASSERT_NE(submitting, nullptr);
  EXPECT_EQ(WaitForSingleObject(submitting, 20000), WAIT_OBJECT_0);
  CloseHandle(submitting);
  ASSERT_TRUE(server.WaitForEnded(1));
  ASSERT_EQ(server.Records().size(), 1u);
  EXPECT_EQ(*server.Records()[0].Field(1), "ansi.test");
  // The literal is split so the hex escape \xe9 does not take in the following 1; é arrives as the
  // single byte 0xE9.
  EXPECT_EQ(*server.Records()[0].Field(0), std::string("HW-\xe9" "1"));  // Windows-1252
}

TEST(DnsFeedbackNames, TheLeastRecentlySeenNameIsDroppedFirst) {
  dns_feedback::SentNames names;
  const auto name = [](int i) {
    const std::string digits = std::to_string(i);
    return u"na" + std::u16string(digits.begin(), digits.end());
  };
  // Fills the store to 10000 names, each of them new.
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(names.Insert(name(i)));
  EXPECT_FALSE(names.Insert(u"na0"));  // seen again: now the most recent
  // Because na0 was refreshed, "new" evicts na1, now the least recently seen, and the size stays
  // 10000.
  EXPECT_TRUE(names.Insert(u"new"));
  EXPECT_EQ(names.size(), 10000u);
  EXPECT_TRUE(names.Contains(u"na0"));
  EXPECT_FALSE(names.Contains(u"na1"));
  EXPECT_TRUE(names.Contains(u"na2"));
  names.Remove(u"new");
  EXPECT_FALSE(names.Contains(u"new"));
  // After Remove, the name counts as new again.
  EXPECT_TRUE(names.Insert(u"new"));
}

}  // namespace
