/*
 * Checks the SDK's tracing: which levels and areas SQ_LogLevelSet accepts, which records
 * TraceWanted lets through, how records are decorated and cut, and how tracing behaves with no log
 * function, after SQ_Cleanup and across threads. The fixture creates a handle that logs to
 * RecordedLog, and Texts drains that log into plain strings, so every check sees only what was
 * traced since the last drain.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/threads/drel_mutex.h"
#include "reputation/sdk/api/sq_library.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace {

using sdktest::LogRecord;
using sdktest::RecordedLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class TraceTest : public sdktest::SdkTest {
 protected:
  void SetUp() override { CreateLoggedHandle(); }

  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& r : RecordedLog::Take()) texts.push_back(r.text);
    return texts;
  }
};

constexpr uint32_t kArea = sqsdk::kAreaConnectionRating;

}  // namespace

TEST_F(TraceTest, LevelSetRefusesBadLevelsAndAreas) {
  struct Case {
    int level;
    uint32_t areas;
    const char* error;
  };
  // Levels 1 to 17 and area masks up to 0x3FFFF are accepted: 0 and 18 fail on the level, and 17
  // with bit 0x40000 set fails on the areas.
  const Case cases[] = {{0, 1, "Invalid level: 0"}, {18, 1, "Invalid level: 18"}, {17, 0x40000, "Invalid areas"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SQ_LogLevelSet(handle_, c.level, c.areas), SQ_ERROR) << c.level;
    // Errors show at the start level, bare.
    EXPECT_THAT(Texts(), ElementsAre(c.error));
  }
  // The refused calls leave the start setting: level 5 wants every area, even none, and level 6
  // wants nothing.
  for (uint32_t area : {0u, 1u, 0x3FFFFu}) EXPECT_TRUE(sqsdk::TraceWanted(handle_, 5, area));
  EXPECT_FALSE(sqsdk::TraceWanted(handle_, 6, 1));
}

TEST_F(TraceTest, LevelSetCoversEverySubsetOfTheAreas) {
  ASSERT_EQ(SQ_LogLevelSet(handle_, 9, 0x5), SQ_OK);
  struct Case {
    uint32_t area;
    bool atNine;
  };
  // An area is wanted when all its bits lie in the set mask 0x5, so 0x2, 0x3 and 0x7 fail on bit
  // 0x2.
  const Case cases[] = {{0x0, true}, {0x1, true}, {0x4, true}, {0x5, true}, {0x2, false}, {0x3, false}, {0x7, false}};
  for (const auto& c : cases) EXPECT_EQ(sqsdk::TraceWanted(handle_, 9, c.area), c.atNine) << c.area;
}

TEST_F(TraceTest, FullLevelShowsEveryRecordDecorated) {
  ASSERT_EQ(SQ_LogLevelSet(handle_, 17, SQ_LOG_AREAS_ALL), SQ_OK);
  // The first call's own records are dropped; the second call is traced from start to end at level
  // 17.
  RecordedLog::Take();
  ASSERT_EQ(SQ_LogLevelSet(handle_, 17, SQ_LOG_AREAS_ALL), SQ_OK);
  const auto records = RecordedLog::Take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 16u);
  EXPECT_EQ(records[0].area, 0x40u);
  // A ctime-style date, then the thread as hex, the function with -ENTER or -EXIT, the file, the
  // line and the message; the arguments show 0x3ffff, the value of SQ_LOG_AREAS_ALL.
  const std::string time = R"([A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]+ [0-9]+)";
  EXPECT_THAT(records[0].text,
              MatchesRegex(time + R"(\|0x[0-9a-f]+\|SQ_LogLevelSet-ENTER\|sq_log_settings\.cpp\|[0-9]+\| args\(0x[0-9a-f]+, 17, 0x3ffff\))"));
  EXPECT_THAT(records[1].text, MatchesRegex(time + R"(\|0x[0-9a-f]+\|SQ_LogLevelSet-EXIT\|.*\| Returning 0)"));

  ASSERT_EQ(SQ_LogFunctionSet(handle_, RecordedLog::Sink), SQ_OK);
  EXPECT_THAT(Texts(), ElementsAre(HasSubstr("|SQ_LogFunctionSet-ENTER|"), MatchesRegex(".*\\| Logging function set to: 0x[0-9a-f]+"),
                                   HasSubstr("|SQ_LogFunctionSet-EXIT|")));
}

TEST_F(TraceTest, ErrorLevelLeavesOnlyBareErrors) {
  ASSERT_EQ(SQ_LogLevelSet(handle_, 3, SQ_LOG_AREAS_ALL), SQ_OK);
  // Level 3 keeps errors and drops warnings, infos and entries, and below level 6 an error is the
  // bare message.
  SQ_TRACE(handle_, SQ_LOG_ERROR, kArea, "failed with %d", 7);
  SQ_TRACE(handle_, SQ_LOG_WARNING, kArea, "warned");
  SQ_TRACE(handle_, SQ_LOG_INFO, kArea, "informed");
  SQ_TRACE_ENTER(handle_, kArea, "args()");
  EXPECT_THAT(Texts(), ElementsAre("failed with 7"));
}

TEST_F(TraceTest, DecorationStartsAtLevelSix) {
  for (int level : {5, 6}) {
    ASSERT_EQ(SQ_LogLevelSet(handle_, level, kArea), SQ_OK);
    SQ_TRACE(handle_, SQ_LOG_ERROR, kArea, "message");
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    if (level == 5)
      EXPECT_EQ(texts[0], "message");
    else
      EXPECT_THAT(texts[0], MatchesRegex(R"(.+\|0x[0-9a-f]+\|TestBody\|trace_test\.cpp\|[0-9]+\| message)"));
  }
}

TEST_F(TraceTest, LongMessagesArriveCutTo4095Characters) {
  const std::string longText(5000, 'x');
  for (int level : {5, 17}) {
    ASSERT_EQ(SQ_LogLevelSet(handle_, level, kArea), SQ_OK);
    RecordedLog::Take();
    // At level 17 the decoration shares the 4095 characters with the message, and the last kept
    // character is still message text.
    SQ_TRACE(handle_, SQ_LOG_ERROR, kArea, "%s", longText.c_str());
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 4095u) << "level " << level;
    EXPECT_EQ(texts[0].back(), 'x');
  }
}

TEST_F(TraceTest, DisabledRecordIsNeverFormatted) {
  // sq_log_format writes into one shared buffer guarded by the trace lock; its result is kept to
  // show that a skipped record leaves that buffer alone.
  Drel_MutexLock(sqsdk::TraceLock());
  const char* shared = sq_log_format("%s", "sentinel");
  Drel_MutexUnlock(sqsdk::TraceLock());
  int formatted = 0;
  const auto count = [&] { return ++formatted; };
  // At the start level neither info records nor entries are wanted, so the macros return before
  // count() is ever called.
  SQ_TRACE(handle_, SQ_LOG_INFO, kArea, "%d", count());
  SQ_TRACE_ENTER(handle_, kArea, "%d", count());
  EXPECT_EQ(formatted, 0) << "not even the arguments were evaluated";
  EXPECT_STREQ(shared, "sentinel");
  EXPECT_TRUE(Texts().empty());
}

TEST_F(TraceTest, NullLogFunctionPrintsToStandardOutput) {
  ASSERT_EQ(SQ_LogFunctionSet(handle_, nullptr), SQ_OK);
  ::testing::internal::CaptureStdout();
  SQ_TRACE(handle_, SQ_LOG_ERROR, kArea, "to the console %d", 1);
  std::fflush(stdout);
  // With no log function the message goes to standard output with a newline added, and the
  // recorded log gets nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to the console 1\n");
  EXPECT_TRUE(Texts().empty());
}

TEST_F(TraceTest, NothingIsTracedOutsideInitAndCleanup) {
  SQ_Cleanup();
  SQ_TRACE(handle_, SQ_LOG_ERROR, kArea, "after cleanup");
  EXPECT_TRUE(Texts().empty());
  // Tracing resumes once the library is initialised again, and the handle made before cleanup
  // still logs.
  ASSERT_EQ(SQ_Init(), SQ_OK);
  SQ_TRACE(handle_, SQ_LOG_ERROR, kArea, "started again");
  EXPECT_THAT(Texts(), ElementsAre("started again"));
}

TEST_F(TraceTest, DestroyTracesItsEntry) {
  ASSERT_EQ(SQ_LogLevelSet(handle_, 16, sqsdk::kAreaHandle), SQ_OK);
  ASSERT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  // Only the ENTER record arrives; no EXIT record follows the handle's destruction.
  EXPECT_THAT(Texts(), ElementsAre(HasSubstr("|SQ_HandleDestroy-ENTER|")));
}

// Records of several handles on several threads pass the one trace lock whole.
TEST(TraceThreads, RecordsFromManyThreadsArriveWhole) {
  // This test has no fixture, so it starts the library and creates its own handles.
  ASSERT_EQ(SQ_Init(), SQ_OK);
  RecordedLog::Take();
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<sq_handle*> handles(kThreads, nullptr);
  for (auto& h : handles) {
    ASSERT_EQ(SQ_HandleCreate(&h, "s", "c", nullptr, nullptr), SQ_OK);
    ASSERT_EQ(SQ_LogFunctionSet(h, RecordedLog::Sink), SQ_OK);
    ASSERT_EQ(SQ_LogLevelSet(h, 6, SQ_LOG_AREAS_ALL), SQ_OK);
  }
  RecordedLog::Take();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) SQ_TRACE(handles[t], SQ_LOG_ERROR, kArea, "thread %d record %d end", t, i);
    });
  for (auto& thread : threads) thread.join();
  const auto records = RecordedLog::Take();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kRecords));
  // Each of the 800 records ends with one whole message after its decoration.
  for (const auto& r : records) ASSERT_THAT(r.text, MatchesRegex(R"(.*\| thread [0-9] record [0-9]+ end)"));
  for (auto& h : handles) SQ_HandleDestroy(&h);
  SQ_Cleanup();
}
