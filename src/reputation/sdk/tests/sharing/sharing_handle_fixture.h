// A started SDK on a fresh machine root with handles whose trace records are kept, for the
// tests of the sharing service.
#pragma once

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace sharingtest {

class SharingHandleTest : public ptxtest::MachineTest {
 protected:
  // The first handle traces the transport area from `level` up.
  explicit SharingHandleTest(std::uint32_t level = SQ_LOG_FUNCTION) {
    EXPECT_EQ(SQ_Init(), SQ_OK);
    handle_ = NewHandle(level);
    sdktest::RecordedLog::Take();
  }
  ~SharingHandleTest() override {
    for (sq_handle*& handle : handles_) SQ_HandleDestroy(&handle);
    SQ_Cleanup();
  }

  sq_handle* NewHandle(std::uint32_t level = SQ_LOG_FUNCTION) {
    sq_handle* handle = nullptr;
    EXPECT_EQ(SQ_HandleCreate(&handle, "serial", "client", "p", "v"), SQ_OK);
    SQ_LogFunctionSet(handle, sdktest::RecordedLog::Sink);
    SQ_LogLevelSet(handle, level, sqsdk::kAreaTransport);
    handles_.push_back(handle);
    return handle;
  }
  // Destroys the first handle before the test ends.
  void DestroyHandle() {
    SQ_HandleDestroy(&handles_.front());
    handle_ = nullptr;
  }

  // How many trace records so far held the text (in any part).
  std::size_t Traced(const std::string& text) {
    for (auto& record : sdktest::RecordedLog::Take()) log_.push_back(std::move(record.text));
    std::size_t count = 0;
    for (const std::string& line : log_) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  sq_handle* handle_ = nullptr;

 private:
  std::vector<sq_handle*> handles_;
  std::vector<std::string> log_;
};

}  // namespace sharingtest
