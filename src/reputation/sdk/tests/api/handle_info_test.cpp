/*
 * Tests SQ_HandleInfoGet. For each info type it copies database, statistics or version facts into
 * a caller buffer, and type 10003 sets the database's expiry days instead. A fake clock is
 * installed around every test so expiry can be reached by advancing it, and the fixture can
 * install a built database and feed hit counters and lookup times. Each case pairs a type with the
 * exact bytes expected. Types that need a database answer SQ_NO_DATABASE with a trace until one is
 * loaded, and a buffer one byte short is refused with nothing written.
 */
#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/sample_data.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::Bytes;

constexpr std::uint32_t kCreated = 1700000000;
constexpr std::uint64_t kExpiry = 0x123456789ULL;  // past 2106: only its low 32 bits fit type 2

class HandleInfoTest : public sdktest::SdkTest {
 protected:
  // The fake clock is set before SetUp creates the handle and cleared only after the destructor
  // destroys it.
  HandleInfoTest() { plat::SetClock(&clock_); }
  ~HandleInfoTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    plat::SetClock(nullptr);
  }
  void SetUp() override {
    CreateLoggedHandle();
    // Info messages for area 0x200 are what the no-database cases read with TakeMessages.
    ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x200), SQ_OK);
  }

  // The header values match InfoCases: checksum, creation time, serial 42 and flags;
  // maxCategorySet is then set directly to 6, the value type 4 reports.
  void LoadDatabase(std::uint64_t expiry = kExpiry) {
    sdktest::DatabaseBuilder()
        .Header({.checksum = 0xC0FFEE, .created = kCreated, .serial = 42, .flags = 0x208})
        .Expiry(expiry)
        .Install(handle_);
    handle_->database->maxCategorySet = 6;
  }

  void FeedStatistics() {
    // Counters get 10 through 18 in order; the cases show, for example, type 11 reading 10 and
    // type 9 reading 16.
    const std::uint32_t increments[sqsdk::kHitCounters] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    sq_statistics_increment_hit_stats(handle_, increments);
    // Index 0 gets 1.0 and 3.0, averaging 2.0 as type 17 reports; index 1 averages 0.5 (type 18)
    // and index 2 averages 0.25 (type 15).
    sq_statistics_update_lookup_times(handle_, 0, 1.0);
    sq_statistics_update_lookup_times(handle_, 0, 3.0);
    sq_statistics_update_lookup_times(handle_, 1, 0.5);
    sq_statistics_update_lookup_times(handle_, 2, 0.25);
  }

  // The call's result and the bytes it wrote into a buffer of `size` bytes.
  std::pair<int, Bytes> Get(int type, std::uint32_t size) {
    // The 0xEE fill shows which bytes the call left untouched.
    Bytes buffer(size, 0xEE);
    const int result = SQ_HandleInfoGet(handle_, type, buffer.data(), size);
    return {result, buffer};
  }

  ptxtest::FakeClock clock_;
};

template <class T>
Bytes BytesOf(T value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Text with its terminator at the start of a size-byte buffer, the rest left 0xEE; for type 7 the
// exact size is 80.
Bytes TextBytes(const char* text, std::size_t size) {
  Bytes bytes(size, 0xEE);
  std::memcpy(bytes.data(), text, std::strlen(text) + 1);
  return bytes;
}

struct InfoCase {
  int type;
  Bytes value;  // what an exact buffer holds afterwards
  const char* withoutDatabase;  // the trace when the type needs a database, else null
};

// Types 5 to 21 answer without a database, and the others need one; type 2 expects 0x23456789, the
// low 32 bits of kExpiry.
std::vector<InfoCase> InfoCases() {
  return {
      {1, BytesOf<std::int32_t>(0), "Attempted to retrieve if database is expired but no database is loaded"},
      {2, BytesOf<std::uint32_t>(0x23456789), "Attempted to retrieve database expiration date but no database is loaded"},
      {3, BytesOf<std::uint32_t>(42), "Attempted to retrieve database serial number but no database is loaded"},
      {4, BytesOf<std::uint32_t>(6), "Attempted to retrieve database max category set but no database is loaded"},
      {5, BytesOf<std::int32_t>(2), nullptr},
      {6, BytesOf<std::int32_t>(5), nullptr},
      {7, TextBytes("Solvique SDK 2.5.1.00 (Build 100)", 80), nullptr},
      {8, TextBytes("2.5.1.00-100", 20), nullptr},
      {9, BytesOf<std::uint32_t>(16), nullptr},
      {10, BytesOf<std::uint32_t>(12), nullptr},
      {11, BytesOf<std::uint32_t>(10), nullptr},
      {12, BytesOf<std::uint32_t>(13), nullptr},
      {13, BytesOf<std::uint32_t>(11), nullptr},
      {14, BytesOf<std::uint32_t>(14), nullptr},
      {15, BytesOf<double>(0.25), nullptr},
      {16, BytesOf<double>(0.0), nullptr},
      {17, BytesOf<double>(2.0), nullptr},
      {18, BytesOf<double>(0.5), nullptr},
      {19, BytesOf<std::int32_t>(1), nullptr},
      {20, BytesOf<std::uint32_t>(17), nullptr},
      {21, BytesOf<std::uint32_t>(18), nullptr},
      {10000, BytesOf<std::uint32_t>(kCreated), "Attempted to retrieve database creation date but no database is loaded"},
      {10001, BytesOf<std::uint32_t>(0xC0FFEE), "Attempted to retrieve database checksum but no database is loaded"},
      {10002, BytesOf<std::uint32_t>(0x208), "Attempted to retrieve database flags but no database is loaded"},
  };
}

TEST_F(HandleInfoTest, EveryInfoTypeWithAndWithoutADatabase) {
  FeedStatistics();
  for (const InfoCase& c : InfoCases()) {
    const auto size = static_cast<std::uint32_t>(c.value.size());
    const auto [result, bytes] = Get(c.type, size);
    if (c.withoutDatabase != nullptr) {
      EXPECT_EQ(result, SQ_NO_DATABASE) << c.type;
      // A refused call leaves the whole buffer at its 0xEE fill.
      EXPECT_EQ(bytes, Bytes(size, 0xEE)) << c.type;
      EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO), std::vector<std::string>{c.withoutDatabase}) << c.type;
    } else {
      EXPECT_EQ(result, SQ_OK) << c.type;
      EXPECT_EQ(bytes, c.value) << c.type;
    }
  }
  LoadDatabase();
  for (const InfoCase& c : InfoCases()) {
    const auto size = static_cast<std::uint32_t>(c.value.size());
    const auto [result, bytes] = Get(c.type, size);
    EXPECT_EQ(result, SQ_OK) << c.type;
    EXPECT_EQ(bytes, c.value) << c.type;
    // Drops the successful call's trace so the short call's error stands alone.
    sdktest::RecordedLog::Take();
    // One byte short: refused, nothing written.
    const auto [shortResult, shortBytes] = Get(c.type, size - 1);
    EXPECT_EQ(shortResult, SQ_ERROR) << c.type;
    EXPECT_EQ(shortBytes, Bytes(size - 1, 0xEE)) << c.type;
    EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
              std::vector<std::string>{"Desired information size greater than info_size"})
        << c.type;
  }
}

TEST_F(HandleInfoTest, AveragesAreZeroBeforeAnyRating) {
  // With no lookup times fed, type 15 reads 0.0.
  const auto [result, bytes] = Get(15, 8);
  EXPECT_EQ(result, SQ_OK);
  EXPECT_EQ(bytes, BytesOf<double>(0.0));
}

TEST_F(HandleInfoTest, ExpiryIsFoundOnceAndMarked) {
  const Drel_TimeVal now = [] {
    Drel_TimeVal t{};
    Drel_GetTimeOfDay(&t, nullptr);
    return t;
  }();
  // Expiry is set 60 seconds past the current time, so type 1 first reads 0.
  LoadDatabase(now.seconds + 60);
  EXPECT_EQ(Get(1, 4).second, BytesOf<std::int32_t>(0));
  // After 60 seconds the expiry time is reached: type 1 reads 1 and bit 0 of expiredFlags is set.
  clock_.Advance(std::chrono::seconds(60));
  EXPECT_EQ(Get(1, 4).second, BytesOf<std::int32_t>(1)) << "the expiry time is reached";
  EXPECT_EQ(handle_->database->expiredFlags & 1u, 1u);
  // Moving expiry an hour out doesn't clear the mark; type 1 keeps reading 1.
  handle_->database->expiryTime = now.seconds + 3600;
  EXPECT_EQ(Get(1, 4).second, BytesOf<std::int32_t>(1)) << "the mark stays";
}

TEST_F(HandleInfoTest, ExpirationDaysAreSetWithinTheirRange) {
  LoadDatabase();
  // 0, 1000 and -5 fall outside [1, 999], and each is refused with its value in the error.
  for (const int days : {0, 1000, -5}) {
    EXPECT_EQ(SQ_HandleInfoGet(handle_, 10003, const_cast<int*>(&days), sizeof days), SQ_ERROR) << days;
    EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
              std::vector<std::string>{"Attempted to set database expire days to " + std::to_string(days) +
                                       ", but the accepted range is [1, 999]"});
  }
  EXPECT_EQ(handle_->database->expiryTime, kExpiry) << "unchanged";
  EXPECT_EQ(handle_->database->expirationDays, 0u);

  int days = 30;
  EXPECT_EQ(SQ_HandleInfoGet(handle_, 10003, &days, sizeof days), SQ_OK);
  // 30 days is 30 × 86400 = 2592000 seconds past the creation time.
  EXPECT_EQ(handle_->database->expiryTime, kCreated + 2592000ULL);
  EXPECT_EQ(handle_->database->expirationDays, 30u);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO), std::vector<std::string>{"Set database expiration to 30 days"});
  // 999 days past a creation near 2^32 does not wrap.
  handle_->database->header[16 + 3] = 0xFF;
  days = 999;
  EXPECT_EQ(SQ_HandleInfoGet(handle_, 10003, &days, sizeof days), SQ_OK);
  EXPECT_EQ(handle_->database->expiryTime, ((kCreated & 0x00FFFFFFu) | 0xFF000000u) + 999ULL * 86400);
}

TEST_F(HandleInfoTest, ExpirationDaysWithoutADatabaseAreKeptForLater) {
  int days = 7;
  // With no database loaded, the days are accepted and stored, and expiryTime stays 0.
  EXPECT_EQ(SQ_HandleInfoGet(handle_, 10003, &days, sizeof days), SQ_OK);
  EXPECT_EQ(handle_->database->expirationDays, 7u);
  EXPECT_EQ(handle_->database->expiryTime, 0u);
}

TEST_F(HandleInfoTest, UnknownTypesMissingBuffersAndHandlesAreRefused) {
  std::uint32_t value = 0;
  // None of these is an accepted type; -1 shows in the trace as 0xffffffff, and 0 as plain 0 under
  // %#x.
  for (const int type : {0, 22, 9999, 10004, -1}) {
    EXPECT_EQ(SQ_HandleInfoGet(handle_, type, &value, sizeof value), SQ_ERROR) << type;
    char expected[64];
    std::snprintf(expected, sizeof expected, "Invalid info_type parameter (%#x)\n", static_cast<unsigned>(type));
    EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR), std::vector<std::string>{expected});
  }
  // A null buffer is refused, and so are a null handle and, below, a destroyed one.
  EXPECT_EQ(SQ_HandleInfoGet(handle_, 5, nullptr, 4), SQ_ERROR);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR), std::vector<std::string>{"NULL info parameter"});
  EXPECT_EQ(SQ_HandleInfoGet(nullptr, 5, &value, sizeof value), SQ_ERROR);
  sq_handle* gone = handle_;
  ASSERT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  EXPECT_EQ(SQ_HandleInfoGet(gone, 5, &value, sizeof value), SQ_ERROR);
}

}  // namespace
