// Ratings against the loopback cloud double through the handle's own network manager over
// TLS: a handle on a fake clock that stands still (no attempt runs out of time on a slow
// machine), traced into the recorded log, with a result attributes object.
#pragma once

#include <ptxtest/fake_clock.h>
#include <ptxtest/test_pki.h>

#include <cstdint>
#include <string>

#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/tls/ssl_fixture.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "win32/threads/clock.h"

namespace sdktest {

class CloudRatingTest : public SslTest {
 protected:
  CloudRatingTest() {
    plat::SetClock(&clock_);
    EXPECT_EQ(SQ_Init(), SQ_OK);
    EXPECT_EQ(SQ_HandleCreate(&handle_, "serial", "client", "p", "v"), SQ_OK);
    SQ_LogFunctionSet(handle_, RecordedLog::Sink);
    EXPECT_EQ(SQ_AttributesCreate(handle_, &attributes_), SQ_OK);
  }
  ~CloudRatingTest() override {
    SQ_AttributesDestroy(handle_, &attributes_);
    SQ_HandleDestroy(&handle_);
    SQ_Cleanup();
    plat::SetClock(nullptr);
  }

  // The handle's network configured for the double on `port`, trusting the test authority.
  void Configure(std::uint16_t port) {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    ASSERT_EQ(SQ_NetLookupConfigureInternal(handle_, "device", "127.0.0.1", port, nullptr, 0, nullptr, 0, ca.c_str(),
                                            static_cast<std::uint32_t>(ca.size())),
              1);
  }

  ptxtest::FakeClock clock_;
  sq_handle* handle_ = nullptr;
  sq_attributes* attributes_ = nullptr;
};

}  // namespace sdktest
