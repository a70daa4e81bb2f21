// A started SDK with a logged handle and one URL object, and readers of what a URL holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/url/sq_url.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_parse.h"
#include "reputation/sdk/url/sq_url_record.h"

namespace urltest {

inline std::vector<std::string> Segments(const sq_url* url) {
  std::vector<std::string> segments;
  for (std::uint32_t i = 0; i < url->path_count; ++i) segments.emplace_back(url->Segment(i));
  return segments;
}

// The text sq_url_format writes into a roomy buffer, or nothing when it fails.
inline std::optional<std::string> Formatted(const sq_url* url, std::uint32_t flags, std::int32_t segments = 128,
                                            std::int32_t parameters = -1) {
  std::vector<char> text(4096);
  if (sq_url_format(url, text.data(), text.size(), flags, segments, parameters) != 1) return std::nullopt;
  return std::string(text.data());
}

class UrlTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    CreateLoggedHandle();
    ASSERT_EQ(SQ_UrlCreate(handle_, &url_), SQ_OK);
  }
  void TearDown() override {
    for (sq_url** url : {&url_, &other_})
      if (*url != nullptr) {
        EXPECT_EQ(SQ_UrlDestroy(handle_, url), SQ_OK);
      }
  }

  int Parse(const std::string& text, int upper = 0, std::uint32_t options = 0, const char* host = nullptr,
            sq_url* url = nullptr) {
    return sq_url_parse(handle_, text.c_str(), host, url != nullptr ? url : url_, upper, options);
  }
  // A second URL object, made on first use.
  sq_url* Other() {
    if (other_ == nullptr) {
      EXPECT_EQ(SQ_UrlCreate(handle_, &other_), SQ_OK);
    }
    return other_;
  }

  sq_url* url_ = nullptr;
  sq_url* other_ = nullptr;
};

}  // namespace urltest
