// A started SDK with a handle whose lookups are on and whose network manager is scripted, on a
// fake clock, with an attributes object to rate into.
#pragma once

#include <ptxtest/fake_clock.h>
#include <win32/threads/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/tests/packet/field_list.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/tests/eventually.h"
#include "reputation/sdk/tests/rating/scripted_netmanager.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace sdktest {

inline Drel_Addr AddressOf(int family, const char* text) {
  Drel_Addr address{};
  Drel_AddrFromString(family, text, &address);
  return address;
}

// An integer result of the attributes (-1 when it cannot be read).
inline std::int32_t AttributeInfo(sq_handle* handle, sq_attributes* attributes, int type) {
  std::int32_t value = -1;
  EXPECT_EQ(SQ_AttributesInfoGet(handle, attributes, type, &value, sizeof value), SQ_OK) << type;
  return value;
}

// A two-character code of the attributes.
inline std::string AttributeCode(sq_handle* handle, sq_attributes* attributes, int type) {
  char code[3] = {};
  EXPECT_EQ(SQ_AttributesInfoGet(handle, attributes, type, code, sizeof code), SQ_OK) << type;
  return code;
}

struct CacheKey {
  explicit CacheKey(const std::string& text) { Drel_Md5String(text.c_str(), bytes, sizeof bytes); }
  unsigned char bytes[16];
};

// Public throughout, so that tables of scenarios can drive it.
class RateConnectionTest : public SdkTest {
 public:
  using SdkTest::handle_;

  // The cache keys of the default connection.
  static constexpr const char* kSourceKey = "C:S:10.0.0.5:443";
  static constexpr const char* kDestinationKey = "C:D:192.0.2.1:443";

  void SetUp() override {
    plat::SetClock(&clock_);
    ASSERT_EQ(SQ_HandleCreate(&handle_, "serial-1", "client-1", "Product", nullptr), SQ_OK);
    ASSERT_EQ(SQ_LogFunctionSet(handle_, RecordedLog::Sink), SQ_OK);
    Drel_StrNCpy(handle_->network.deviceId, "device-1", sizeof handle_->network.deviceId);
    handle_->network.lookups = sqsdk::kSwitchOn;
    manager_ = std::make_unique<ScriptedManager>(handle_);
    ASSERT_EQ(SQ_AttributesCreate(handle_, &attributes_), SQ_OK);
    RecordedLog::Take();
  }
  ~RateConnectionTest() override {
    if (attributes_ != nullptr) SQ_AttributesDestroy(handle_, &attributes_);
    if (handle_ != nullptr) SQ_HandleDestroy(&handle_);
    manager_.reset();
    drel::SetRandomSource(nullptr);
    SQ_Cleanup();  // the result cache goes with it, while the fake clock is installed
    plat::SetClock(nullptr);
  }

  int Rate(std::uint32_t flags = SQ_RATE_FLAG_CONN_OUTBOUND) {
    return SQ_RateConnection(handle_, &source_, sourcePort_, &destination_, destinationPort_, kTcp, flags,
                             attributes_);
  }
  int RateExtended(sq_session** session, sq_rate_callback callback, void* userData,
                   std::uint32_t flags = SQ_RATE_FLAG_CONN_OUTBOUND) {
    return SQ_RateConnectionExtended(handle_, &source_, sourcePort_, &destination_, destinationPort_, kTcp, flags,
                                     attributes_, session, callback, userData);
  }

  std::int32_t Info(int type) { return AttributeInfo(handle_, attributes_, type); }
  std::string Code(int type) { return AttributeCode(handle_, attributes_, type); }

  void Cache(const std::string& keyText, std::int32_t reputation, std::uint32_t timeToLive, const char* code) {
    sq_sqcache_result result;
    result.reputation = reputation;
    result.timeToLive = timeToLive;
    std::memcpy(result.code, code, 3);
    ASSERT_EQ(sq_sqcache_add(handle_, CacheKey(keyText).bytes, &result, nullptr), 0);
  }
  // The cached reputation of the key, or -1000 when it is not cached.
  std::int32_t Cached(const std::string& keyText) {
    sq_sqcache_result result;
    return sq_sqcache_get(handle_, CacheKey(keyText).bytes, &result, nullptr, nullptr, nullptr) == 0
               ? result.reputation
               : -1000;
  }

  // The query group's fields of the n-th query sent.
  std::vector<ListedField> QueryFields(std::size_t n = 0) {
    const auto sent = manager_->Sent();
    std::vector<ListedField> fields;
    if (n >= sent.size()) return fields;
    for (ListedField& field : ListFields(sent[n].bytes, true))
      if (field.group != 6) fields.push_back(std::move(field));
    return fields;
  }

  std::vector<std::uint32_t> Hits() {
    std::vector<std::uint32_t> hits(sqsdk::kHitCounters);
    EXPECT_EQ(sq_statistics_get_hit_stats(handle_, hits.data()), 0);
    return hits;
  }

  static constexpr std::uint8_t kTcp = 6;
  ptxtest::FakeClock clock_;
  std::unique_ptr<ScriptedManager> manager_;
  sq_attributes* attributes_ = nullptr;
  Drel_Addr source_ = AddressOf(DREL_AF_INET, "10.0.0.5");
  std::uint16_t sourcePort_ = 50000;
  Drel_Addr destination_ = AddressOf(DREL_AF_INET, "192.0.2.1");
  std::uint16_t destinationPort_ = 443;
};

}  // namespace sdktest
