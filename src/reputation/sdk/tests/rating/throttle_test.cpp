/*
 * Drives a handle's query throttle through sq_throttle_update and sq_throttle_check, using a fake
 * clock and a scripted random source so each check's draw is set exactly. ReadResponse serves
 * threshold fields from a map, each one a big-endian 16-bit value built by Be16. The fixture
 * installs both fakes before the handle exists and queues the draw that creation takes. It then
 * zeroes the draw counts, so each test counts only the draws of its own checks.
 */
#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/rating/sq_throttle.h"
#include "reputation/sdk/tests/sample_data.h"
#include "reputation/sdk/tests/scripted_random.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::Bits32For;
using sdktest::ScriptedRandom;
using std::chrono::hours;
using std::chrono::seconds;
using sdktest::Bytes;

// Response fields by type, read as the attributes give them.
using Responses = std::map<std::uint32_t, Bytes>;
// A missing field returns 1, which the update takes as no limit: an empty map lifts every
// threshold to 0xFFFF. A field longer than *size reports its length with SQ_BUFFER_TOO_SMALL. Be16
// fields read fine while three-byte fields fail, so the update offers exactly two bytes.
int ReadResponse(sq_handle*, const void* responses, std::uint32_t type, void* value, std::uint32_t* size) {
  const auto& fields = *static_cast<const Responses*>(responses);
  const auto found = fields.find(type);
  if (found == fields.end()) return 1;
  const auto length = static_cast<std::uint32_t>(found->second.size());
  if (*size < length) {
    *size = length;
    return SQ_BUFFER_TOO_SMALL;
  }
  if (length > 0) std::memcpy(value, found->second.data(), length);
  *size = length;
  return SQ_OK;
}

// High byte first, so Be16(0x8000) is {0x80, 0x00}.
Bytes Be16(std::uint16_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }

class ThrottleTest : public sdktest::SdkTest {
 protected:
  // The fakes go in before SetUp creates the handle, because creation already draws once. The
  // queued 0 serves that trial draw, which succeeds and keeps the handle on 32-bit draws.
  ThrottleTest() {
    plat::SetClock(&clock_);
    drel::SetRandomSource(&random_);
    random_.bits32.push_back(0);  // the trial draw of the handle's throttle
  }
  // The handle is destroyed while the fakes are still installed; the base destructor then finds
  // handle_ null.
  ~ThrottleTest() override {
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    drel::SetRandomSource(nullptr);
    plat::SetClock(nullptr);
  }
  void SetUp() override {
    CreateLoggedHandle();
    random_.draws32 = random_.draws15 = 0;
  }

  int Update(const Responses& responses) { return sq_throttle_update(handle_, ReadResponse, &responses); }
  // Returns 0 to send and SQ_THROTTLED to drop. It returns 1 for a type that is no kind, or when
  // the draw fails.
  int Check(int type) { return sq_throttle_check(&handle_->throttle, type); }

  ptxtest::FakeClock clock_;
  ScriptedRandom random_;
};

}  // namespace

// A query passes when the draw is at most the threshold, so 0x8000 passes a draw of 0x8000 and
// drops 0x8001. Type 0 takes the smaller of fields 51 and 52, so 0x100 drops 0x101 despite 0x9000.
TEST_F(ThrottleTest, ADrawAboveTheThresholdDropsTheQuery) {
  const struct {
    const char* name;
    Responses fields;
    int type;
    std::uint32_t draw;
    int result;
  } cases[] = {
      {"0x8000 sends a draw of 0x8000", {{51, Be16(0x8000)}}, 1, 0x8000, 0},
      {"0x8000 drops a draw of 0x8001", {{51, Be16(0x8000)}}, 1, 0x8001, SQ_THROTTLED},
      {"threshold 0 sends a draw of 0", {{51, Be16(0)}}, 1, 0, 0},
      {"threshold 0 drops a draw of 1", {{51, Be16(0)}}, 1, 1, SQ_THROTTLED},
      {"the highest draw passes 0xFFFE", {{54, Be16(0xFFFE)}}, 5, 65534, 0},
      {"field 51 limits queries without direction", {{51, Be16(0x8000)}}, 0, 0x8001, SQ_THROTTLED},
      {"without direction, the smaller of fields 51 and 52", {{51, Be16(0x9000)}, {52, Be16(0x100)}}, 0, 0x101, SQ_THROTTLED},
      {"field 52 limits outbound", {{52, Be16(0x100)}}, 2, 0x101, SQ_THROTTLED},
      {"field 53 limits type 3", {{53, Be16(0x100)}}, 3, 0x101, SQ_THROTTLED},
      {"field 56 limits type 4", {{56, Be16(0x100)}}, 4, 0x101, SQ_THROTTLED},
      {"field 54 limits URLs", {{54, Be16(0x100)}}, 5, 0x101, SQ_THROTTLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Update(c.fields), 0);
    // Exactly one draw is queued. A second draw would find the queue empty and fail, and a skipped
    // draw would leave it non-empty.
    random_.bits32 = {Bits32For(c.draw)};
    EXPECT_EQ(Check(c.type), c.result);
    EXPECT_TRUE(random_.bits32.empty()) << "one draw";
  }
}

// With only field 51 set, types 2, 3 and 5 keep 0xFFFF and send without drawing. Types 6 and -1
// return 1 without drawing.
TEST_F(ThrottleTest, OnlyALimitedKindDraws) {
  ASSERT_EQ(Update({{51, Be16(0x8000)}}), 0);
  const struct {
    int type;
    int result;
    int draws;
  } cases[] = {
      {2, 0, 0},  // outbound: field 52 absent, no limit
      {3, 0, 0},
      {5, 0, 0},
      {6, 1, 0},  // not a kind
      {-1, 1, 0},
  };
  for (const auto& c : cases) {
    random_.draws32 = 0;
    EXPECT_EQ(Check(c.type), c.result) << c.type;
    EXPECT_EQ(random_.draws32, c.draws) << c.type;
  }
  random_.fail32 = true;
  EXPECT_EQ(Check(1), 1) << "a failed draw";
}

// An update is all or nothing. A bad field, even one after a good field, leaves earlier thresholds
// untouched and logs the reader's return code. The one-byte field reads with SQ_OK but is short.
TEST_F(ThrottleTest, AFieldOfTheWrongLengthFailsTheUpdateAndKeepsTheThresholds) {
  ASSERT_EQ(Update({{51, Be16(0x10)}, {54, Be16(0x20)}}), 0);
  // Drops what the first update logged, so only each case's error is compared.
  sdktest::RecordedLog::Take();
  const struct {
    const char* name;
    Responses fields;
    const char* message;
  } cases[] = {
      {"three bytes", {{51, Bytes{0, 0, 1}}}, "Error getting throttle value. SQ_AttributesGetSQResponseField returned 11"},
      {"one byte", {{52, Bytes{1}}}, "Error getting throttle value. SQ_AttributesGetSQResponseField returned 0"},
      {"a good field before a bad one", {{51, Be16(0x1)}, {54, Bytes{0, 0, 0}}},
       "Error getting throttle value. SQ_AttributesGetSQResponseField returned 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Update(c.fields), 1);
    EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR), std::vector<std::string>{c.message});
    EXPECT_EQ(handle_->throttle.thresholds[0], 0x10);
    EXPECT_EQ(handle_->throttle.thresholds[4], 0x20);
  }
  EXPECT_EQ(Update({}), 0) << "a response without the fields lifts every limit";
  for (std::uint16_t threshold : handle_->throttle.thresholds) EXPECT_EQ(threshold, 0xFFFF);
}

// Each case resets the throttle first, and the day counts from that reset, not from the update.
// Threshold 0 would drop draw 1; a lapsed threshold is back to 0xFFFF and sends without drawing.
TEST_F(ThrottleTest, ThresholdsLapseADayAfterTheLastResetOrWhenTheClockGoesBack) {
  using std::chrono::nanoseconds;
  const struct {
    const char* name;
    nanoseconds beforeUpdate;
    nanoseconds afterUpdate;
    std::uint64_t wallBack;  // FILETIME ticks
    bool lapsed;
  } cases[] = {
      {"a day later they still hold", nanoseconds(0), hours(24), 0, false},
      {"a day and a second later they lapse", nanoseconds(0), hours(24) + seconds(1), 0, true},
      {"thresholds received later lapse with the same reset", hours(23), hours(1) + seconds(1), 0, true},
      {"a wall clock set back a second", nanoseconds(0), nanoseconds(0), 10000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sq_throttle_reset(&handle_->throttle);
    clock_.Advance(c.beforeUpdate);
    ASSERT_EQ(Update({{51, Be16(0)}}), 0);
    clock_.Advance(c.afterUpdate);
    // 10,000,000 FILETIME ticks of 100 ns make one second. Setting the wall clock back alone
    // lapses the thresholds.
    clock_.SetSystemTimeTicks(clock_.SystemTimeTicks() - c.wallBack);
    random_.bits32 = {Bits32For(1)};
    random_.draws32 = 0;
    EXPECT_EQ(Check(1), c.lapsed ? 0 : SQ_THROTTLED);
    EXPECT_EQ(random_.draws32, c.lapsed ? 0 : 1);
    EXPECT_EQ(handle_->throttle.thresholds[0], c.lapsed ? 0xFFFF : 0);
  }
}

// A handle created while 32-bit draws fail keeps drawing 15 bits after they work again, so draws32
// stays 0. The scaled values in the cases are compared with threshold 0x8000, which is 32,768.
TEST_F(ThrottleTest, WithoutSystemRandomNumbersDrawsTakeFifteenBits) {
  SQ_HandleDestroy(&handle_);
  random_.fail32 = true;
  CreateLoggedHandle();
  ASSERT_EQ(Update({{51, Be16(0x8000)}}), 0);
  random_.fail32 = false;
  const struct {
    std::uint32_t bits15;
    int result;
  } cases[] = {
      {16384, 0},             // 16,384 x 65,535 / 32,768 = 32,767.5
      {16385, SQ_THROTTLED},  // 32,769.5
      {0, 0},
      {32767, SQ_THROTTLED},  // 65,533
  };
  for (const auto& c : cases) {
    random_.bits15 = {c.bits15};
    random_.draws32 = 0;
    EXPECT_EQ(Check(1), c.result) << c.bits15;
    EXPECT_EQ(random_.draws32, 0) << "the 15-bit road stays";
  }
}

// With no scripted source the handle uses the system's numbers, and each check at 0x8000 passes
// with probability of about one half.
TEST_F(ThrottleTest, WithTheSystemsNumbersAboutHalfPassAtHalfTheRange) {
  SQ_HandleDestroy(&handle_);
  drel::SetRandomSource(nullptr);
  CreateLoggedHandle();
  ASSERT_EQ(Update({{51, Be16(0x8000)}}), 0);
  int sent = 0;
  for (int i = 0; i < 10000; ++i) sent += Check(1) == 0 ? 1 : 0;
  // 5,000 expected with a spread of 50: ten spreads either side.
  EXPECT_GT(sent, 4500);
  EXPECT_LT(sent, 5500);
}

// Before any update every threshold is 0xFFFF, so types 0 to 5 send and neither draw count moves.
TEST_F(ThrottleTest, ANewHandleSendsEverythingWithoutDrawing) {
  for (std::uint16_t threshold : handle_->throttle.thresholds) EXPECT_EQ(threshold, 0xFFFF);
  for (int type = 0; type <= 5; ++type) EXPECT_EQ(Check(type), 0) << type;
  EXPECT_EQ(random_.draws32 + random_.draws15, 0);
}
