#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/database/sq_download_state.h"
#include "reputation/sdk/tests/database/download_fixture.h"
#include "reputation/sdk/tests/database/sigblock_bytes.h"
#include "reputation/sdk/tests/net/socket_pair.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::FullDatabase;
using sdktest::kDay;
using sdktest::kFakeNow;
using sdktest::ListAnswer;
using sdktest::UpdateDatabase;

constexpr std::uint32_t kNone = 0xFFFFFFFF;
const std::string kPrevious = "the database downloaded before";

std::string SigBlockText(std::uint32_t entries) {
  const sdktest::Bytes block = sdktest::SigBlockBytes({.entries = entries});
  return std::string(block.begin(), block.end());
}

// A body in pieces of `piece` bytes.
std::vector<std::string> Pieces(const std::string& body, std::size_t piece) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += piece) pieces.push_back(body.substr(at, piece));
  return pieces;
}

struct DownloadCase {
  const char* name;
  ListAnswer answer = {};
  std::uint32_t ageDays = kNone;
  std::uint32_t sizeKiB = kNone;
  int result = 1;
  std::uint32_t status = 0;
  std::uint32_t http = 200;
  const char* file = nullptr;  // the target afterwards when the download completes (else the body)
};

std::vector<DownloadCase> DownloadCases() {
  const std::string twoKiB(2048, 'x');
  const std::string block = SigBlockText(2);
  const std::string oldFull = FullDatabase(kFakeNow - 10 * kDay);
  std::vector<std::string> undatedPieces = {FullDatabase(0)};
  for (const std::string& piece : Pieces(std::string(2 << 20, 'u'), 65536)) undatedPieces.push_back(piece);
  return {
      {.name = "ten bytes with their length", .answer = {.body = {"0123456789"}}},
      {.name = "ten bytes until the server closes", .answer = {.noLength = true, .body = {"01234", "56789"}}},
      {.name = "announced 2048 bytes over a 1 KiB limit", .answer = {.body = {twoKiB}}, .sizeKiB = 1,
       .result = 255, .status = 9},
      {.name = "unannounced bytes over a 1 KiB limit", .answer = {.noLength = true, .body = {"a", "b", twoKiB}},
       .sizeKiB = 1, .result = 255, .status = 9},
      {.name = "announced exactly the 1 KiB limit", .answer = {.body = {std::string(1024, 'k')}}, .sizeKiB = 1},
      {.name = "exactly the 1 KiB limit until the server closes",
       .answer = {.noLength = true, .body = {std::string(1000, 'k'), std::string(24, 'k')}}, .sizeKiB = 1},
      {.name = "announced one byte past the 1 KiB limit", .answer = {.body = {std::string(1025, 'k')}}, .sizeKiB = 1,
       .result = 255, .status = 9},
      {.name = "one byte past the 1 KiB limit until the server closes",
       .answer = {.noLength = true, .body = {std::string(1024, 'k'), "k"}}, .sizeKiB = 1, .result = 255, .status = 9},
      {.name = "4,194,304 KiB do not wrap to no room", .answer = {.body = {"0123456789"}}, .sizeKiB = 4194304},
      {.name = "503 may be retried", .answer = {.status = 503, .reason = "Busy"}, .result = 0, .status = 6, .http = 503},
      {.name = "404 is refused", .answer = {.status = 404, .reason = "Not Found"}, .result = 255, .status = 6,
       .http = 404},
      {.name = "400 without the disabling code is refused", .answer = {.status = 400, .cookie = "msgCode=12"},
       .result = 255, .status = 6, .http = 400},
      {.name = "400 with code 370 disables downloads",
       .answer = {.status = 400, .cookie = "msgCode=370|disableTime=3600"}, .result = 254, .status = 8, .http = 400},
      {.name = "full database 10 days old, limit 7", .answer = {.body = {oldFull}}, .ageDays = 7, .result = 255,
       .status = 10},
      {.name = "full database 10 days old, limit 30", .answer = {.body = {oldFull}}, .ageDays = 30},
      {.name = "update 10 days old, limit 7", .answer = {.body = {UpdateDatabase(kFakeNow - 10 * kDay)}},
       .ageDays = 7, .result = 255, .status = 10},
      {.name = "another kind passes any age limit", .answer = {.body = {"hello world"}}, .ageDays = 1},
      {.name = "signature blocks are skipped for the age", .answer = {.body = {block, block, oldFull}},
       .ageDays = 7, .result = 255, .status = 10},
      {.name = "an incomplete block waits for the rest",
       .answer = {.body = {block.substr(0, 1000), block.substr(1000), FullDatabase(kFakeNow - kDay)}}, .ageDays = 7},
      {.name = "a full database whose date stays 0 ends after 1 MiB", .answer = {.body = undatedPieces},
       .ageDays = 7, .result = 255, .status = 10},
      {.name = "a block that claims 4 GiB ends after 1 MiB",
       .answer = {.body = {SigBlockText(1).substr(0, 4) + std::string("\xFF\xFF\xFF\xFF", 4) +
                           SigBlockText(1).substr(8)},
                  .repeat = 1100},
       .ageDays = 7, .result = 255, .status = 10},
      {.name = "an age limit of 49,711 days does not wrap to 63,104 seconds", .answer = {.body = {oldFull}},
       .ageDays = 49711},
      {.name = "a negative length is malformed", .answer = {.length = "-5", .body = {"x"}}, .result = 0, .status = 1},
      {.name = "a length that is no number", .answer = {.length = "ten", .body = {"x"}}, .result = 0, .status = 1},
      {.name = "a length with trailing letters", .answer = {.length = "12abc", .body = {"x"}}, .result = 0,
       .status = 1},
      {.name = "a length past 2^31 - 1", .answer = {.length = "2147483648", .body = {"x"}}, .result = 0,
       .status = 1},
      {.name = "content past its length is not kept", .answer = {.length = "5", .body = {"0123456789"}},
       .file = "01234"},
      {.name = "a body cut off", .answer = {.length = "100", .body = {std::string(50, 'c')}}, .result = 0,
       .status = 2},
      {.name = "closed before the header ended", .answer = {.rawHeader = "HTTP/1.0 200 OK\r\n"}, .result = 0,
       .status = 2, .http = 0},
      {.name = "a status line without a space", .answer = {.rawHeader = "HTTP/1.0\r\n\r\n"}, .result = 0,
       .status = 2, .http = 0},
      {.name = "a status line without a code", .answer = {.rawHeader = "HTTP/1.0 OK\r\n\r\n"}, .result = 0,
       .status = 1, .http = 0},
      {.name = "a header longer than the receive buffer",
       .answer = {.rawHeader = "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(6000, 'p') + "\r\n\r\n"}, .result = 0,
       .status = 1, .http = 0},
  };
}

using DownloadTest = sdktest::DownloadTest;

TEST_F(DownloadTest, AnswersEndAsTheirRowSays) {
  for (DownloadCase& c : DownloadCases()) {
    SCOPED_TRACE(c.name);
    Write(target_, kPrevious);
    std::string body;
    for (std::size_t round = 0; round < c.answer.repeat; ++round)
      for (const std::string& piece : c.answer.body) body += piece;
    server_.Answer(c.answer);
    Limits(c.ageDays, c.sizeKiB);
    info_.messageCode = 0;
    EXPECT_EQ(Download(), c.result);
    EXPECT_EQ(info_.downloadStatus, c.status);
    EXPECT_EQ(info_.httpStatus, c.http);
    const std::string expected = c.result == 1 ? (c.file != nullptr ? c.file : body) : kPrevious;
    EXPECT_EQ(Read(target_) == expected, true) << "the target holds " << Read(target_).size() << " bytes";
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"sqdb.dat"}) << "no temporary file is left";
  }
}

// A new handle's limits: an answer that never ends is refused once it passes 256 MiB,
// instead of being written until the disk is full and reported complete.
TEST_F(DownloadTest, AnEndlessAnswerEndsAtTheDefaultSizeLimit) {
  const std::string mebibyte(1 << 20, 'e');
  server_.Answer({.noLength = true, .body = {mebibyte}, .repeat = 4096});
  EXPECT_EQ(sq_database_download_func_default(nullptr, sqsdk::kRequestSubscription, &info_), 255);
  EXPECT_EQ(info_.downloadStatus, 9u);
  const auto traces = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find_if(traces.begin(), traces.end(),
                         [](const std::string& trace) {
                           return trace.find("exceeds database security maximum (268435456 bytes)") !=
                                  std::string::npos;
                         }),
            traces.end());
}

TEST_F(DownloadTest, DisablingAnswerMovesTheDisabledTimeAhead) {
  server_.Answer({.status = 400, .reason = "Bad Request", .cookie = "msgCode=370|disableTime=3600"});
  EXPECT_EQ(Download(), 254);
  EXPECT_EQ(handle_->download.disableTimeSeconds, 3600u);
  EXPECT_EQ(handle_->download.disabledUntil.seconds, kFakeNow + 3600);
  const auto traces = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Downloads disabled for 3600  seconds"), traces.end());
}

TEST_F(DownloadTest, AgeLimitFromTheAbortedTraces) {
  Limits(7, kNone);
  server_.Answer({.body = {FullDatabase(kFakeNow - 10 * kDay)}});
  EXPECT_EQ(Download(), 255);
  const auto traces = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find(traces.begin(), traces.end(),
                      "Age of data downloaded (864000 seconds) exceeds database security maximum (604800 seconds (7 "
                      "days)), download aborted."),
            traces.end());
}

TEST_F(DownloadTest, UnknownDatabaseTypeIsRefusedWithoutConnecting) {
  info_.databaseType = 4;
  EXPECT_EQ(Download(), 255);
  EXPECT_EQ(info_.downloadStatus, 1u);
  EXPECT_EQ(server_.connections(), 0);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
            (std::vector<std::string>{"Invalid database type (4) requested", "Failed to build download request string"}));
}

TEST_F(DownloadTest, SubscriptionInfoNeedsNoFile) {
  server_.Answer({.body = {"subscription=1"}});
  EXPECT_EQ(sq_database_download_func_default(nullptr, sqsdk::kRequestSubscription, &info_), 1);
  EXPECT_EQ(server_.connections(), 1);
  EXPECT_TRUE(FolderEntries().empty());
  // Any other request type needs one.
  EXPECT_EQ(sq_database_download_func_default(nullptr, sqsdk::kRequestInfo, &info_), 0);
  EXPECT_EQ(info_.downloadStatus, 1u);
  EXPECT_EQ(server_.connections(), 1);
  EXPECT_EQ(sq_database_download_func_default(target_.c_str(), 2, nullptr), -1);
}

TEST_F(DownloadTest, UnreachableServersFailBeforeAConnection) {
  info_.serverHost[0] = '\0';  // the default list server, which our DNS does not know
  EXPECT_EQ(Download(), -1);
  EXPECT_EQ(info_.downloadStatus, 5u);
  sdktest::LoopbackPort refusing(false);
  std::strcpy(info_.serverHost, "127.0.0.1");
  info_.serverPort = static_cast<std::uint16_t>(ntohs(refusing.Record().port));
  EXPECT_EQ(Download(), -1);
  EXPECT_EQ(info_.downloadStatus, 4u);
  EXPECT_TRUE(FolderEntries().empty()) << "no temporary file is left";
  // A target in a folder that does not exist.
  EXPECT_EQ(sq_database_download_func_default((folder_ / "none" / "db").c_str(), -2, &info_), 0);
  EXPECT_EQ(info_.downloadStatus, 3u);
}

TEST_F(DownloadTest, ServerNamesAreResolved) {
  dns_.Add("lists.example.test", 1, {0, {sdktest::DnsAnswerTable::A("lists.example.test", "127.0.0.1")}});
  std::strcpy(info_.serverHost, "lists.example.test");
  server_.Answer({.body = {"named"}});
  EXPECT_EQ(Download(), 1);
  EXPECT_EQ(Read(target_), "named");
}

TEST_F(DownloadTest, CancelRequestedBeforeTheStartEndsTheFirstPass) {
  Write(target_, kPrevious);
  server_.Answer({.body = {"0123456789"}});
  ASSERT_EQ(sq_download_cancel_request(handle_), 0);
  EXPECT_EQ(Download(), 7);
  EXPECT_EQ(info_.downloadStatus, 7u);
  EXPECT_EQ(Read(target_), kPrevious);
  EXPECT_FALSE(sq_download_cancel_requested(handle_)) << "consumed";
}

// The progress callback of the cancel test: it cancels once some content has arrived.
std::atomic<bool> cancelled{false};
std::atomic<std::uint32_t> lastDone{0};

void CancelOnProgress(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t done, std::uint32_t, void* handle) {
  lastDone = done;
  if (done > 0 && !cancelled.exchange(true)) sq_download_cancel_request(static_cast<sq_handle*>(handle));
}

TEST_F(DownloadTest, CancelMidBodyKeepsThePreviousFile) {
  Write(target_, kPrevious);
  cancelled = false;
  ASSERT_EQ(sq_download_progress_callback_set(handle_, CancelOnProgress, handle_, 0), 0);
  ListAnswer answer{.body = Pieces(std::string(100000, 'b'), 1000)};
  // Each piece after the first waits until the download has asked to stop.
  answer.beforePiece = [](std::size_t piece) {
    if (piece > 0) ptxtest::Eventually([] { return cancelled.load(); });
  };
  server_.Answer(answer);
  EXPECT_EQ(Download(), 7);
  EXPECT_EQ(info_.downloadStatus, 7u);
  EXPECT_GT(lastDone.load(), 0u);
  EXPECT_LT(lastDone.load(), 100000u);
  EXPECT_EQ(Read(target_), kPrevious);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"sqdb.dat"});
}

TEST_F(DownloadTest, SilentServerTimesOut) {
  sqsdk::SetDownloadWaitForTests(300);
  Write(target_, kPrevious);
  server_.Answer({.length = "100", .body = {"0123456789"}, .stall = true});
  EXPECT_EQ(Download(), 0);
  EXPECT_EQ(info_.downloadStatus, 2u);
  EXPECT_EQ(Read(target_), kPrevious);
  const auto traces = sdktest::TakeMessages(SQ_LOG_INFO);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Download timed out waiting for response"), traces.end());
}

TEST_F(DownloadTest, ProgressFollowsTheContent) {
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
  reports.clear();
  ASSERT_EQ(sq_download_progress_callback_set(
                handle_,
                [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t done, std::uint32_t total, void*) {
                  reports.emplace_back(done, total);
                },
                nullptr, 0),
            0);
  server_.Answer({.body = Pieces(std::string(30000, 'p'), 3000)});
  EXPECT_EQ(Download(), 1);
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, 30000u);
    EXPECT_LT(reports[i].first, 30000u);
    if (i > 0) {
      EXPECT_GT(reports[i].first, reports[i - 1].first);
    }
  }
}

TEST_F(DownloadTest, TwoDownloadsToOneTargetWriteApart) {
  std::atomic<int> arrived{0};
  std::atomic<int> looked{0};
  std::vector<std::vector<std::string>> seen(2);
  std::mutex seenLock;
  ListAnswer answer{.body = {std::string(20000, 'a'), std::string(20000, 'b')}};
  // The first piece of each answer waits until both downloads are under way, looks at the
  // folder, and goes on once both have looked.
  answer.beforePiece = [&](std::size_t piece) {
    if (piece != 0) return;
    const int number = arrived.fetch_add(1);
    ptxtest::Eventually([&] { return arrived.load() == 2; });
    {
      std::lock_guard guard(seenLock);
      seen[static_cast<std::size_t>(number)] = FolderEntries();
    }
    looked.fetch_add(1);
    ptxtest::Eventually([&] { return looked.load() == 2; });
  };
  server_.Answer(answer);
  sq_download_info second = info_;
  int results[2] = {};
  std::thread other([&] { results[1] = sq_database_download_func_default(target_.c_str(), -2, &second); });
  results[0] = Download();
  other.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  for (const auto& names : seen) {
    EXPECT_EQ(names.size(), 2u) << "two temporary files side by side";
    for (const auto& name : names) EXPECT_EQ(name.rfind("sqdb.dat.", 0), 0u) << name;
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"sqdb.dat"});
  EXPECT_EQ(Read(target_), std::string(20000, 'a') + std::string(20000, 'b'));
}

}  // namespace
