#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/tests/database/clinfo_cookie.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/database/download_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::KeyCoded;

using DownloadRequestTest = sdktest::DownloadTest;

TEST_F(DownloadRequestTest, DirectRequestIsTheGoldenText) {
  server_.Answer({.body = {"x"}});
  ASSERT_EQ(Download(), 1);
  const std::vector<std::string> expected = {
      "POST /cgi-bin/updatelist HTTP/1.0\r\n"
      "Host: 127.0.0.1\r\n"
      "Content-Length: 260\r\n"
      "\r\n"
      "downloadAPI=1.1&serialNumber=c2VyaWFsLTE=&listVersion=R0tC&listType=ABETBwUNX1U=&listSerial=Qw==&SDKVersion="
      "QUtHR1BCHQEtMTAw&listMode=FRAeBQ==&clientID=EAkbDA8YAAA=&transactionID=QlJEXlNeGAcwMA==&productType="
      "IxcdDRQPWQ==&productVersion=QktC&OS=JAwcDQ4bXhExMA=="};
  EXPECT_EQ(server_.Requests(), expected);
}

TEST_F(DownloadRequestTest, ProxiedRequestWithEveryFieldIsTheGoldenText) {
  sdktest::DatabaseBuilder().Header({.serial = 77}).Install(handle_);
  handle_->database->downloadFlags = 0;
  std::strcpy(info_.serverHost, "lists.example.test");
  info_.serverPort = 8080;
  std::strcpy(info_.proxyHost, "127.0.0.1");
  info_.proxyPort = server_.port();
  std::strcpy(info_.proxyUser, "user");
  std::strcpy(info_.proxyPassword, "s3cr3t p@ss");
  std::strcpy(info_.path, "//lists/get");
  std::strcpy(info_.key, "K3y");
  std::strcpy(info_.serverSerial, "SRV-9");
  info_.databaseType = 3;
  std::strcpy(info_.productType, "Suite");
  std::strcpy(info_.productVersion, "9.1");
  const char partner[] = "partner";
  info_.distributesTo = partner;
  info_.userCount = 3;
  server_.Answer({.body = {"x"}});
  ASSERT_EQ(Download(12), 1);
  const std::vector<std::string> expected = {
      "POST http://lists.example.test:8080/lists/get HTTP/1.0\r\n"
      "Host: lists.example.test\r\n"
      "Proxy-Authorization: Basic dXNlcjpzM2NyM3QgcEBzcw==\r\n"
      "Content-Length: 301\r\n"
      "\r\n"
      "downloadAPI=1.1&serialNumber=SzN5&pSerialNumber=GGEvLTk=&listVersion=fx1J&listType=OEI=&listSerial=fAQ=&"
      "SDKVersion=eR1MLjEuMDAtMTAw&listMode=egE=&clientID=KF8QZW50LTE=&transactionID=egRPNzIyNTYwMA==&productType="
      "GEYQdGU=&productVersion=ch1I&OS=HFoXZG93cyAxMA==&distributesTo=O1ILdG5lcg==&userCount=eA=="};
  EXPECT_EQ(server_.Requests(), expected);
}

TEST_F(DownloadRequestTest, NoTraceHoldsTheProxyPassword) {
  ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_ALL, SQ_LOG_AREAS_ALL), SQ_OK);
  std::strcpy(info_.proxyHost, "127.0.0.1");
  info_.proxyPort = server_.port();
  std::strcpy(info_.proxyUser, "user");
  std::strcpy(info_.proxyPassword, "s3cr3t p@ss");
  server_.Answer({.body = {"x"}});
  sdktest::RecordedLog::Take();
  ASSERT_EQ(Download(), 1);
  bool headersTraced = false;
  for (const auto& record : sdktest::RecordedLog::Take()) {
    EXPECT_EQ(record.text.find("s3cr3t"), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find("dXNlcjpzM2NyM3Q"), std::string::npos) << record.text;
    if (sdktest::BareMessage(record.text).rfind("Sending headers: ", 0) == 0) {
      headersTraced = true;
      EXPECT_NE(record.text.find("Proxy-Authorization: Basic ****\r\n"), std::string::npos) << record.text;
    }
  }
  EXPECT_TRUE(headersTraced);
}

TEST_F(DownloadRequestTest, ServerSerialAndUserCountGoBackOnlyAfterACookieGaveThem) {
  server_.Answer({.cookie = "pSerialNumber=SRV-9|usercount=3", .body = {"x"}});
  ASSERT_EQ(Download(), 1);
  EXPECT_STREQ(info_.serverSerial, "SRV-9");
  EXPECT_EQ(info_.userCount, 3u);
  ASSERT_EQ(Download(), 1);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::size_t content = requests[0].find("\r\n\r\n") + 4;
  EXPECT_EQ(requests[0].find("&pSerialNumber="), std::string::npos);
  EXPECT_EQ(requests[0].find("&userCount="), std::string::npos);
  const std::string start = "downloadAPI=1.1&serialNumber=c2VyaWFsLTE=&listVersion=";
  EXPECT_EQ(requests[0].compare(content, start.size(), start), 0);
  EXPECT_NE(requests[1].find("&serialNumber=c2VyaWFsLTE=&pSerialNumber=" + KeyCoded("SRV-9", "serial-1") + "&"),
            std::string::npos);
  EXPECT_NE(requests[1].find("&userCount=" + KeyCoded("3", "serial-1")), std::string::npos);
}

TEST_F(DownloadRequestTest, ListTypeAndModeFollowTheRequest) {
  const struct {
    std::uint32_t databaseType;
    std::uint32_t flags;
    int requestType;
    const char* listType;
    const char* listMode;
  } cases[] = {
      {1, 1, -2, "standard", "full"}, {2, 1, -1, "xls", "current"}, {2, 0, -3, "xl", "info"},
      {3, 1, -4, "sqs", "subscription"}, {3, 0, 0, "sq", "0"}, {1, 0, -7, "standard", "-7"},
  };
  server_.Answer({.body = {"x"}});
  for (const auto& c : cases) {
    handle_->database->downloadFlags = c.flags;
    info_.databaseType = c.databaseType;
    ASSERT_EQ(Download(c.requestType), 1) << c.listType;
    const std::string request = server_.Requests().back();
    EXPECT_NE(request.find("&listType=" + KeyCoded(c.listType, "serial-1") + "&"), std::string::npos) << c.listType;
    EXPECT_NE(request.find("&listMode=" + KeyCoded(c.listMode, "serial-1") + "&"), std::string::npos) << c.listMode;
  }
}

TEST_F(DownloadRequestTest, MissingProductTextsFailTheBuild) {
  sq_handle* bare = nullptr;
  ASSERT_EQ(SQ_HandleCreate(&bare, "serial-1", "client-1", nullptr, nullptr), SQ_OK);
  ASSERT_EQ(SQ_LogFunctionSet(bare, sdktest::RecordedLog::Sink), SQ_OK);
  ASSERT_EQ(SQ_LogLevelSet(bare, SQ_LOG_INFO, 0x8), SQ_OK);
  info_.handle = bare;
  sdktest::RecordedLog::Take();
  EXPECT_EQ(Download(), 0);
  EXPECT_EQ(info_.downloadStatus, 1u);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
            std::vector<std::string>{"No product type specified and no default in handle"});
  std::strcpy(info_.productType, "Suite");
  EXPECT_EQ(Download(), 0);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
            std::vector<std::string>{"No product version specified and no default in handle"});
  EXPECT_EQ(server_.connections(), 0);
  SQ_HandleDestroy(&bare);
}

}  // namespace
