/*
 * Tests the SDK's attributes objects through the public calls: reading values with
 * SQ_AttributesInfoGet and its size rules, adding and reading query fields, copying, resetting and
 * destroying, refusal of bad arguments with their log messages, and the result cache and throttle
 * working from attributes. The fixture creates a logged handle and one attributes object before
 * each test. The table of edge cases runs each scenario as its own named parameterised test on
 * that same fixture, and the plain tests set record fields directly before reading them back
 * through the API.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/rating/sq_throttle.h"
#include "reputation/sdk/tests/packet/rpl_test_util.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::Bytes;

// Public throughout, so that tables of scenarios can drive it.
class AttributesTest : public sdktest::SdkTest {
 public:
  using sdktest::SdkTest::handle_;

  // If creation fails the assertion ends the test, attributes_ stays null and the destructor
  // destroys nothing.
  void SetUp() override {
    CreateLoggedHandle();
    ASSERT_EQ(SQ_AttributesCreate(handle_, &attributes_), SQ_OK);
  }
  // Destroys only when a test has not already done so; destroying through the API sets attributes_
  // to null.
  ~AttributesTest() override {
    if (attributes_ != nullptr) SQ_AttributesDestroy(handle_, &attributes_);
  }

  // Passes the size through unchanged so tests can offer buffers that are too small.
  int Info(int type, void* destination, std::uint32_t size) {
    return SQ_AttributesInfoGet(handle_, attributes_, type, destination, size);
  }
  std::int32_t IntInfo(int type) {
    // Starts at -1 so a failed read shows both as the EXPECT failure and as a wrong value in the
    // caller's check.
    std::int32_t value = -1;
    EXPECT_EQ(Info(type, &value, sizeof value), SQ_OK) << type;
    return value;
  }
  int Add(std::uint32_t type, const std::string& value) {
    return SQ_AttributesAddSQQueryField(handle_, attributes_, type, value.data(), static_cast<std::uint32_t>(value.size()));
  }
  void SetRawRequest(sq_attributes* a, const Bytes& bytes) {
    // Sets the record's members directly, so raw requests with zero bytes in them can be built.
    a->rawRequest = std::make_unique<unsigned char[]>(bytes.size());
    std::memcpy(a->rawRequest.get(), bytes.data(), bytes.size());
    a->rawRequestLength = static_cast<std::uint32_t>(bytes.size());
  }
  // The fields of an object as (type, value) pairs.
  std::vector<std::pair<std::uint32_t, std::string>> Fields(sq_attributes* a) {
    // Builds each value from the field's bytes and length, not as a C string, so empty values and
    // values holding zero bytes compare exactly.
    std::vector<std::pair<std::uint32_t, std::string>> fields;
    sqsdk::ForEachField(a->fields.get(), [&](const sq_query_field& f) {
      fields.emplace_back(f.type, std::string(reinterpret_cast<const char*>(f.value()), f.length));
      return true;
    });
    return fields;
  }

  sq_attributes* attributes_ = nullptr;
};

// One scenario: name becomes the test's name and its printed form, and check runs against the
// fixture.
struct AttributesCase {
  const char* name;
  std::function<void(AttributesTest&)> check;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const AttributesCase& c, std::ostream* out) { *out << c.name; }

// The edge cases of attributes objects, one scenario each.
class AttributesEdgeCases : public AttributesTest, public ::testing::WithParamInterface<AttributesCase> {};

TEST_P(AttributesEdgeCases, Hold) { GetParam().check(*this); }

INSTANTIATE_TEST_SUITE_P(
    Attributes, AttributesEdgeCases,
    ::testing::Values(
        AttributesCase{"FreshObjectKnowsNoReputation",
                       [](AttributesTest& c) {
                         // A new object reports all three reputations as unknown and both
                         // time-to-live values as 0.
                         for (int type : {SQ_INFO_REPUTATION, SQ_INFO_REPUTATION_ADDRESS1, SQ_INFO_REPUTATION_ADDRESS2})
                           EXPECT_EQ(c.IntInfo(type), SQ_REPUTATION_UNKNOWN) << type;
                         EXPECT_EQ(c.IntInfo(SQ_INFO_TTL), 0);
                         EXPECT_EQ(c.IntInfo(SQ_INFO_TTL_ADDRESS2), 0);
                       }},
        AttributesCase{"CodeNeedsRoomForItsTerminator",
                       [](AttributesTest& c) {
                         // Copies three bytes, "XY" and its terminator.
                         std::memcpy(c.attributes_->code, "XY", 3);
                         char code[3] = {'-', '-', '-'};
                         // Two bytes are one short of "XY" plus terminator; the call fails without
                         // writing, as code[0] still holding '-' shows.
                         EXPECT_EQ(c.Info(SQ_INFO_CODE, code, 2), SQ_ERROR);
                         EXPECT_EQ(code[0], '-');
                         ASSERT_EQ(c.Info(SQ_INFO_CODE, code, 3), SQ_OK);
                         EXPECT_STREQ(code, "XY");
                       }},
        AttributesCase{"MissingRawRequestIsAnEmptyText",
                       [](AttributesTest& c) {
                         // With no raw request, one byte takes just the terminator; zero bytes
                         // have no room even for that.
                         char text[1] = {'x'};
                         ASSERT_EQ(c.Info(SQ_INFO_RAW_REQUEST, text, 1), SQ_OK);
                         EXPECT_EQ(text[0], '\0');
                         EXPECT_EQ(c.Info(SQ_INFO_RAW_REQUEST, text, 0), SQ_ERROR);
                       }},
        AttributesCase{"EmptyField62IsSentWithoutValue",
                       [](AttributesTest& c) {
                         // The written field is expected to be four bytes ending in 0x3e, the type
                         // 62, with no value bytes after them.
                         ASSERT_EQ(SQ_AttributesAddSQQueryField(c.handle_, c.attributes_, 62, "", 0), SQ_OK);
                         rpl::OwnedPacket packet = sdktest::NewPacket(true);
                         ASSERT_EQ(sq_query_fields_write(packet.get(), c.attributes_->fields.get()), 1);
                         EXPECT_EQ(sdktest::WholeHex(packet.get()), "8000003e");
                       }},
        AttributesCase{"ResponseFieldReportsItsLengthOrTheRoomItNeeds",
                       [](AttributesTest& c) {
                         ASSERT_EQ(c.Add(51, "\x12\x34"), SQ_OK);
                         std::uint32_t size = 0;
                         // A null buffer asks only for the size, which is set to 2; with room for
                         // 1 the call answers SQ_BUFFER_TOO_SMALL and again sets 2; field 52 was
                         // never added, so it fails.
                         ASSERT_EQ(SQ_AttributesGetSQResponseField(c.handle_, c.attributes_, 51, nullptr, &size), SQ_OK);
                         EXPECT_EQ(size, 2u);
                         unsigned char one[1] = {0};
                         size = 1;
                         EXPECT_EQ(SQ_AttributesGetSQResponseField(c.handle_, c.attributes_, 51, one, &size),
                                   SQ_BUFFER_TOO_SMALL);
                         EXPECT_EQ(size, 2u);
                         EXPECT_EQ(SQ_AttributesGetSQResponseField(c.handle_, c.attributes_, 52, nullptr, &size),
                                   SQ_ERROR);
                       }},
        AttributesCase{"CopyKeepsEveryByteOfARawRequestWithZeros",
                       [](AttributesTest& c) {
                         // Zero bytes inside the request show whether the copy goes by length
                         // rather than by terminator.
                         c.SetRawRequest(c.attributes_, {1, 0, 0, 2, 0});
                         sq_attributes* copy = nullptr;
                         ASSERT_EQ(SQ_AttributesCreate(c.handle_, &copy), SQ_OK);
                         ASSERT_EQ(SQ_AttributesCopy(c.handle_, c.attributes_, copy), SQ_OK);
                         unsigned char bytes[6] = {};
                         // Five bytes are exactly the request's length, yet the call needs one
                         // more, so six are offered next.
                         EXPECT_EQ(SQ_AttributesInfoGet(c.handle_, copy, SQ_INFO_RAW_REQUEST, bytes, 5), SQ_ERROR)
                             << "room for one byte more";
                         ASSERT_EQ(SQ_AttributesInfoGet(c.handle_, copy, SQ_INFO_RAW_REQUEST, bytes, 6), SQ_OK);
                         EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{1, 0, 0, 2, 0}));
                         SQ_AttributesDestroy(c.handle_, &copy);
                       }},
        AttributesCase{"DestroyingTwiceFailsTheSecondTime",
                       [](AttributesTest& c) {
                         // Destroy sets the caller's pointer to null, so the second call gets null
                         // and fails, and the fixture destructor skips it.
                         ASSERT_EQ(SQ_AttributesDestroy(c.handle_, &c.attributes_), SQ_OK);
                         EXPECT_EQ(c.attributes_, nullptr);
                         EXPECT_EQ(SQ_AttributesDestroy(c.handle_, &c.attributes_), SQ_ERROR);
                       }}),
    [](const ::testing::TestParamInfo<AttributesCase>& info) { return std::string(info.param.name); });

TEST_F(AttributesTest, EveryInfoTypeNeedsItsRoom) {
  sq_attributes& a = *attributes_;
  // Each member gets a distinct value so reading the wrong member shows up.
  a.reputation = -3;
  a.reputation1 = 40;
  a.reputation2 = 50;
  a.timeToLive = 300;
  a.timeToLive2 = 600;
  a.valueA = 0xA;
  a.valueB = 0xB;
  a.valueC = 0xC;
  // The table expects 0x108 for the result flags, 0x100 plus the apply-to-children bit, and the
  // same bit makes SQ_INFO_APPLY_TO_CHILDREN read 1.
  a.resultFlags = SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN | 0x100;
  a.resultD = 0xD;
  a.resultE = 0xE;
  a.resultF = 0xF;
  SetRawRequest(&a, {9, 8, 7});
  const struct {
    int type;
    std::int32_t value;
  } integers[] = {{SQ_INFO_REPUTATION, -3},      {SQ_INFO_REPUTATION_ADDRESS1, 40},
                  {SQ_INFO_REPUTATION_ADDRESS2, 50}, {SQ_INFO_TTL, 300},
                  {SQ_INFO_TTL_ADDRESS2, 600},     {SQ_INFO_VALUE_B, 0xB},
                  {SQ_INFO_VALUE_C, 0xC},          {SQ_INFO_RAW_REQUEST_LENGTH, 3},
                  {SQ_INFO_APPLY_TO_CHILDREN, 1},  {SQ_INFO_VALUE_A, 0xA},
                  {SQ_INFO_RESULT_FLAGS, 0x108},   {SQ_INFO_RESULT_D, 0xD},
                  {SQ_INFO_RESULT_E, 0xE},         {SQ_INFO_RESULT_F, 0xF}};
  for (const auto& expected : integers) {
    std::int32_t value = 77;
    // Three bytes are one short of an int32; the call must fail before writing, so 77 stays.
    EXPECT_EQ(Info(expected.type, &value, 3), SQ_ERROR) << expected.type;
    EXPECT_EQ(value, 77) << "nothing written for " << expected.type;
    EXPECT_EQ(IntInfo(expected.type), expected.value) << expected.type;
  }
  std::int32_t value = 0;
  // An unknown type and a null destination each fail and log one error, checked in this order
  // below.
  EXPECT_EQ(Info(12345, &value, sizeof value), SQ_ERROR);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION, nullptr, 4), SQ_ERROR);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
            (std::vector<std::string>{"Invalid info_type parameter: 12345", "Invalid (NULL) info parameter"}));
}

TEST_F(AttributesTest, TextsNeedRoomForTheirTerminator) {
  // The buffer is 16 bytes but holds "cloud", five characters, so the reader needs 6 with the
  // terminator and 5 fails.
  attributes_->repFrom.text = std::make_unique<char[]>(16);
  std::strcpy(attributes_->repFrom.text.get(), "cloud");
  attributes_->repFrom.size = 16;
  char text[6] = {};
  EXPECT_EQ(Info(SQ_INFO_REP_FROM, text, 5), SQ_ERROR);
  ASSERT_EQ(Info(SQ_INFO_REP_FROM, text, 6), SQ_OK);
  EXPECT_STREQ(text, "cloud");
  // SQ_INFO_CAT_BY was never set and reads as an empty text in one byte.
  ASSERT_EQ(Info(SQ_INFO_CAT_BY, text, 1), SQ_OK);
  EXPECT_STREQ(text, "");
}

TEST_F(AttributesTest, CopyTakesEveryFieldAndTheListInOrder) {
  sq_attributes& a = *attributes_;
  a.reputation1 = 12;
  a.timeToLive2 = 34;
  std::memcpy(a.code2, "QZ", 3);
  a.resultF = 5;
  a.catBy.text = std::make_unique<char[]>(4);
  std::strcpy(a.catBy.text.get(), "db");
  a.catBy.size = 4;
  ASSERT_EQ(Add(7, "seven"), SQ_OK);
  ASSERT_EQ(Add(3, ""), SQ_OK);
  ASSERT_EQ(Add(7, "again"), SQ_OK);
  sq_attributes* copy = nullptr;
  ASSERT_EQ(SQ_AttributesCreate(handle_, &copy), SQ_OK);
  // The destination already holds a field 99; the expected list after the copy has only the
  // source's three fields, so the copy replaces the list rather than appending to it.
  ASSERT_EQ(SQ_AttributesAddSQQueryField(handle_, copy, 99, "old", 3), SQ_OK);
  ASSERT_EQ(SQ_AttributesCopy(handle_, attributes_, copy), SQ_OK);
  EXPECT_EQ(copy->reputation1, 12);
  EXPECT_EQ(copy->timeToLive2, 34u);
  EXPECT_STREQ(copy->code2, "QZ");
  EXPECT_EQ(copy->resultF, 5);
  EXPECT_STREQ(copy->catBy.text.get(), "db");
  // A text unset in the source stays null in the copy.
  EXPECT_EQ(copy->repFrom.text, nullptr);
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {{7, "seven"}, {3, ""}, {7, "again"}};
  EXPECT_EQ(Fields(copy), expected);
  EXPECT_EQ(Fields(attributes_), expected) << "the source keeps its list";
  // Copying onto itself must keep the list intact.
  ASSERT_EQ(SQ_AttributesCopy(handle_, attributes_, attributes_), SQ_OK);
  EXPECT_EQ(Fields(attributes_), expected) << "a copy onto itself changes nothing";
  EXPECT_EQ(SQ_AttributesCopy(handle_, attributes_, nullptr), SQ_ERROR);
  SQ_AttributesDestroy(handle_, &copy);
}

// After reset, reputation2 is unknown again, the time-to-live and raw request length are 0, and
// the field list is gone.
TEST_F(AttributesTest, ResetGivesTheStartValuesBack) {
  attributes_->reputation2 = 1;
  attributes_->timeToLive = 2;
  SetRawRequest(attributes_, {1});
  ASSERT_EQ(Add(1, "x"), SQ_OK);
  ASSERT_EQ(SQ_AttributesReset(handle_, attributes_), SQ_OK);
  EXPECT_EQ(IntInfo(SQ_INFO_REPUTATION_ADDRESS2), SQ_REPUTATION_UNKNOWN);
  EXPECT_EQ(IntInfo(SQ_INFO_TTL), 0);
  EXPECT_EQ(IntInfo(SQ_INFO_RAW_REQUEST_LENGTH), 0);
  EXPECT_EQ(attributes_->fields, nullptr);
}

TEST_F(AttributesTest, RefusesBadArguments) {
  sq_attributes* none = nullptr;
  EXPECT_EQ(SQ_AttributesCreate(nullptr, &none), SQ_ERROR);
  EXPECT_EQ(SQ_AttributesCreate(handle_, nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_AttributesAddSQQueryField(handle_, attributes_, 1, nullptr, 0), SQ_ERROR);
  EXPECT_EQ(SQ_AttributesAddSQQueryField(handle_, nullptr, 1, "x", 1), SQ_ERROR);
  EXPECT_EQ(SQ_AttributesGetSQResponseField(handle_, attributes_, 1, nullptr, nullptr), SQ_ERROR);
  // Five calls fail but only four messages appear: the first call, made without a handle, adds
  // none.
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
            (std::vector<std::string>{"Invalid (NULL) attributes parameter", "Invalid field value parameter",
                                      "Invalid attributes parameter", "Invalid field value size parameter"}));
  // Zero with no result flags, nonzero once SQ_URL_FLAGS_SKIP_EMBEDDED is set.
  EXPECT_EQ(sq_attributes_check_skip_embedded(handle_, attributes_), 0);
  attributes_->resultFlags = SQ_URL_FLAGS_SKIP_EMBEDDED;
  EXPECT_NE(sq_attributes_check_skip_embedded(handle_, attributes_), 0);
}

TEST_F(AttributesTest, ResultCacheStoresAndFillsTheSingleObjectFields) {
  unsigned char key[16];
  // The cache key is the 16-byte MD5 digest of a text.
  Drel_Md5String("U:example.test", key, sizeof key);
  sq_attributes& a = *attributes_;
  a.reputation = -20;
  a.reputationSource = 1;
  std::memcpy(a.code, "BK", 3);
  a.timeToLive = 300;
  a.valueB = 0xB;
  a.valueC = 0xC;
  a.resultFlags = 0x48;
  // Because reputation1 is not stored, the lookup below gives it back as unknown.
  a.reputation1 = 99;  // not a field of a single object's entry
  ASSERT_EQ(sq_sqcache_add(handle_, key, attributes_, nullptr), 0);
  sq_attributes* found = nullptr;
  ASSERT_EQ(SQ_AttributesCreate(handle_, &found), SQ_OK);
  int stale = -1;
  int due = -1;
  // A fresh entry reports stale as 0.
  ASSERT_EQ(sq_sqcache_get(handle_, key, found, nullptr, &stale, &due), 0);
  EXPECT_EQ(found->reputation, -20);
  EXPECT_EQ(found->reputationSource, 1);
  EXPECT_STREQ(found->code, "BK");
  EXPECT_EQ(found->timeToLive, 300u);
  EXPECT_EQ(found->valueB, 0xBu);
  EXPECT_EQ(found->valueC, 0xCu);
  EXPECT_EQ(found->resultFlags, 0x48u);
  EXPECT_EQ(found->reputation1, SQ_REPUTATION_UNKNOWN);
  EXPECT_EQ(stale, 0);
  unsigned char other[16] = {};
  // A key never added is a miss and answers 1; adding a null object also answers 1.
  EXPECT_EQ(sq_sqcache_get(handle_, other, found, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(sq_sqcache_add(handle_, key, static_cast<const sq_attributes*>(nullptr), nullptr), 1);
  SQ_AttributesDestroy(handle_, &found);
}

TEST_F(AttributesTest, ThrottleTakesItsThresholdsFromResponseFields) {
  // Each value is two big-endian bytes: 0x0010 for field 51 and 0x0100 for field 56.
  ASSERT_EQ(Add(51, std::string("\x00\x10", 2)), SQ_OK);
  ASSERT_EQ(Add(56, std::string("\x01\x00", 2)), SQ_OK);
  ASSERT_EQ(sq_throttle_update(handle_, attributes_), 0);
  // Field 51's value goes in slot 0 and field 56's in slot 3; slots no field set hold 0xFFFF.
  const std::uint16_t expected[] = {0x10, 0xFFFF, 0xFFFF, 0x100, 0xFFFF};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(handle_->throttle.thresholds)));
  // A three-byte value for field 52 makes the update answer 1, and slot 1 keeps 0xFFFF.
  ASSERT_EQ(Add(52, "abc"), SQ_OK);
  EXPECT_EQ(sq_throttle_update(handle_, attributes_), 1) << "a threshold of three bytes";
  EXPECT_EQ(handle_->throttle.thresholds[1], 0xFFFF) << "nothing changed";
  std::uint16_t value = 0;
  // Reads field 56 back as a 16-bit value, 0x100.
  ASSERT_EQ(sq_throttle_get_value(handle_, attributes_, &value, 56), 0);
  EXPECT_EQ(value, 0x100);
}

}  // namespace
