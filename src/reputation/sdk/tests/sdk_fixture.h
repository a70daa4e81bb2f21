// A started SDK with a log function that keeps every record it is given.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_sdk.h"

namespace sdktest {

struct LogRecord {
  uint32_t level;
  uint32_t area;
  std::string text;
};

class RecordedLog {
 public:
  // A plain static function, so SQ_LogFunctionSet can take it. The mutex orders it against Take.
  static void Sink(uint32_t level, uint32_t area, const char* text) {
    std::lock_guard guard(lock());
    records().push_back({level, area, text});
  }
  // Hands over everything recorded so far, so tests also call it just to discard.
  static std::vector<LogRecord> Take() {
    std::lock_guard guard(lock());
    return std::move(records());
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<LogRecord>& records() {
    static std::vector<LogRecord> r;
    return r;
  }
};

class SdkTest : public ::testing::Test {
 protected:
  // Drains whatever SQ_Init logged, so tests start with an empty log.
  SdkTest() {
    EXPECT_EQ(SQ_Init(), SQ_OK);
    RecordedLog::Take();
  }
  // The handle is destroyed before SQ_Cleanup.
  ~SdkTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    SQ_Cleanup();
  }

  // A handle whose records go to RecordedLog.
  void CreateLoggedHandle() {
    ASSERT_EQ(SQ_HandleCreate(&handle_, "serial-1", "client-1", "Product", "1.0"), SQ_OK);
    ASSERT_EQ(SQ_LogFunctionSet(handle_, RecordedLog::Sink), SQ_OK);
    RecordedLog::Take();
  }

  sq_handle* handle_ = nullptr;
};

}  // namespace sdktest
