/*
 * Exercises SQ_RateConnection and SQ_RateConnectionExtended on the RateConnectionTest fixture,
 * whose scripted network manager records each query it is handed and plays back pushed replies: an
 * answer, a hold, a failure, a refusal or a completion inside the send. Most scenarios run as one
 * parameterized test: each RatingCase's check seeds the cache or pushes replies, rates the
 * fixture's source and destination, then reads back attributes, cache entries and hit counters,
 * and Behaves then requires the manager to have completed every request it took. CallbackRecord is
 * the asynchronous side: its callback may collect the session into its own attributes, and it
 * records what it saw under a lock because it can run after the rating call has returned. Two
 * plain tests fix the exact bytes of a query and check that sessions nobody collected are freed
 * when the handle ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "reputation/sdk/tests/rating/rate_fixture.h"
#include "reputation/sdk/tests/scripted_random.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using namespace std::chrono_literals;
using sdktest::AnswerField;
using sdktest::Bytes;
using sdktest::Eventually;
using sdktest::RateConnectionTest;
using sdktest::Rated;
using sdktest::Reply;
using sdktest::Script;

// Aliases for the fixture's cache keys of the source and destination addresses, for use inside the
// case lambdas.
constexpr const char* kSourceKey = RateConnectionTest::kSourceKey;
constexpr const char* kDestinationKey = RateConnectionTest::kDestinationKey;

using sdktest::AnswerScript;

// The direction code: the last byte of the connection field, just before the group's end.
unsigned char DirectionCode(const Bytes& request) { return request.at(request.size() - 5); }

// What a callback saw, and what its own collecting call returned.
struct CallbackRecord {
  // Guards `kinds` and `collected`, which the callback writes while the test polls Calls() from
  // its own thread.
  std::mutex lock;
  std::vector<int> kinds;
  // Stays -1 when the callback makes no collecting call (collect false); otherwise it holds that
  // call's result.
  int collected = -1;
  bool collect = true;
  // Where the collecting call puts the results; a test either creates attributes of its own or
  // lends the fixture's.
  sq_attributes* attributes = nullptr;

  std::size_t Calls() {
    std::lock_guard guard(lock);
    return kinds.size();
  }

  // Collecting means calling SQ_RateConnectionExtended with no addresses and a pointer to the
  // session; the result is stored before the kind so a test that waits on Calls() also sees
  // `collected`. The collecting call runs outside the lock.
  static void Callback(sq_handle* handle, sq_session* session, int kind, void* data) {
    auto* record = static_cast<CallbackRecord*>(data);
    int collected = -1;
    if (record->collect) {
      sq_session* own = session;
      collected = SQ_RateConnectionExtended(handle, nullptr, 0, nullptr, 0, 0, 0, record->attributes, &own, nullptr,
                                            nullptr);
    }
    std::lock_guard guard(record->lock);
    record->collected = collected;
    record->kinds.push_back(kind);
  }
};

struct RatingCase {
  const char* name;
  std::function<void(RateConnectionTest&)> check;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const RatingCase& c, std::ostream* out) { *out << c.name; }

class ConnectionRating : public RateConnectionTest, public ::testing::WithParamInterface<RatingCase> {};

TEST_P(ConnectionRating, Behaves) {
  GetParam().check(*this);
  // Runs after every check, so a case whose request the manager never completed fails even when
  // its own checks pass.
  EXPECT_TRUE(manager_->WaitUntilFinished()) << "every request the manager took was completed";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ConnectionRating,
    ::testing::Values(
        RatingCase{"BothCachedAndFreshNeedNoQuery",
                   [](RateConnectionTest& t) {
                     // Both addresses are fresh in the cache, so nothing is sent, no raw request
                     // is recorded, and both results, TTLs and codes come from the cache.
                     t.Cache(kSourceKey, 30, 3600, "A1");
                     t.Cache(kDestinationKey, -5, 600, "B2");
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     EXPECT_TRUE(t.manager_->Sent().empty());
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), 30);
                     EXPECT_EQ(t.Info(SQ_INFO_TTL), 3600);
                     EXPECT_EQ(t.Code(SQ_INFO_CODE_ADDRESS1), "A1");
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), -5);
                     EXPECT_EQ(t.Info(SQ_INFO_TTL_ADDRESS2), 600);
                     EXPECT_EQ(t.Code(SQ_INFO_CODE_ADDRESS2), "B2");
                     EXPECT_EQ(t.Info(SQ_INFO_RAW_REQUEST_LENGTH), 0);
                     EXPECT_EQ(t.Hits()[3], 1u) << "both found in the cache";
                   }},
        RatingCase{"OneDueForRefreshIsAskedForAndKeptWhenTheCloudIsSilentOnIt",
                   [](RateConnectionTest& t) {
                     // The TTL of 200000 s outlasts the 86401 s the clock then moves, so the
                     // source entry is still valid but due for refresh, while the destination
                     // entry, cached after the move, is fresh.
                     t.Cache(kSourceKey, 30, 200000, "A1");
                     t.clock_.Advance(24h + 1s);
                     t.Cache(kDestinationKey, -5, 600, "B2");
                     // An answer with no fields: the cloud says nothing about the source, which
                     // keeps its cached result and TTL.
                     t.manager_->Push(AnswerScript({}));
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     EXPECT_EQ(t.manager_->Sent().size(), 1u);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), 30);
                     EXPECT_EQ(t.Info(SQ_INFO_TTL), 200000);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), -5);
                     EXPECT_EQ(t.Hits()[3], 1u) << "the refreshed entry counts as cached again";
                   }},
        RatingCase{"ZeroTimeToLiveIsAnsweredButNotCached",
                   [](RateConnectionTest& t) {
                     // Field 10 rates the source and field 11 the destination, each with a
                     // reputation and a TTL; the code in field 4 belongs to the address before it.
                     t.manager_->Push(AnswerScript({Rated(10, 30, 0), Rated(11, -40, 300), {4, {'X', 'Y'}}}));
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), 30);
                     EXPECT_EQ(t.Info(SQ_INFO_TTL), 0);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), -40);
                     EXPECT_EQ(t.Info(SQ_INFO_TTL_ADDRESS2), 300);
                     EXPECT_EQ(t.Code(SQ_INFO_CODE_ADDRESS2), "XY") << "a code belongs to the address before it";
                     // The source, with TTL 0, is answered but not cached, so Cached reports -1000
                     // for it, while the destination with TTL 300 is stored.
                     EXPECT_EQ(t.Cached(kSourceKey), -1000);
                     EXPECT_EQ(t.Cached(kDestinationKey), -40);
                     EXPECT_EQ(t.Hits()[4], 1u) << "fetched";
                   }},
        RatingCase{"BothDirectionFlagsSendCode13AndThrottleAsNoDirection",
                   [](RateConnectionTest& t) {
                     sdktest::ScriptedRandom random;
                     // Two draws of 0, one per call; both queries go out whichever threshold is
                     // lowered.
                     random.bits32 = {sdktest::Bits32For(0), sdktest::Bits32For(0)};
                     drel::SetRandomSource(&random);
                     const std::uint32_t both = SQ_RATE_FLAG_CONN_INBOUND | SQ_RATE_FLAG_CONN_OUTBOUND;
                     // Only a query of no direction is measured against both thresholds.
                     t.handle_->throttle.thresholds[1] = 0x8000;
                     ASSERT_EQ(t.Rate(both), SQ_OK);
                     t.handle_->throttle.thresholds[0] = 0x8000;
                     t.handle_->throttle.thresholds[1] = 0xFFFF;
                     ASSERT_EQ(t.Rate(both), SQ_OK);
                     drel::SetRandomSource(nullptr);
                     // Each call draws one random number.
                     EXPECT_EQ(random.draws32, 2);
                     const auto sent = t.manager_->Sent();
                     ASSERT_EQ(sent.size(), 2u);
                     EXPECT_EQ(DirectionCode(sent[0].bytes), 13);
                     // Setting both flags is logged as an error, yet the rating still succeeds.
                     EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR).front(),
                               "Caller must not set both SQ_RATE_FLAG_CONN_INBOUND and SQ_RATE_FLAG_CONN_OUTBOUND");
                   }},
        RatingCase{"DirectionCodesFollowTheFlags",
                   [](RateConnectionTest& t) {
                     // Inbound gives code 13, outbound 14 and no direction 12.
                     for (std::uint32_t flags : {SQ_RATE_FLAG_CONN_INBOUND, SQ_RATE_FLAG_CONN_OUTBOUND, 0u})
                       ASSERT_EQ(t.Rate(flags), SQ_OK);
                     const auto sent = t.manager_->Sent();
                     ASSERT_EQ(sent.size(), 3u);
                     EXPECT_EQ(DirectionCode(sent[0].bytes), 13);
                     EXPECT_EQ(DirectionCode(sent[1].bytes), 14);
                     EXPECT_EQ(DirectionCode(sent[2].bytes), 12);
                   }},
        RatingCase{"MixedFamiliesSendField28WithTheIPv4AddressMapped",
                   [](RateConnectionTest& t) {
                     // An IPv6 destination with the fixture's IPv4 source: the query carries both
                     // in field 28, with the IPv4 source mapped; the expected bytes are compared
                     // against the end of the request.
                     t.destination_ = sdktest::AddressOf(DREL_AF_INET6, "2001:db8::1");
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     const auto sent = t.manager_->Sent();
                     ASSERT_EQ(sent.size(), 1u);
                     const std::string field28 = sdktest::Compact(
                         "80 26 00 1c 00000000000000000000ffff0a000005 20010db8000000000000000000000001"
                         " c350 01bb 06 0e 00000000");
                     const std::string request = sdktest::Hex(sent[0].bytes);
                     EXPECT_EQ(request.substr(request.size() - field28.size()), field28);
                   }},
        RatingCase{"SynchronousCallWithoutAttributesFails",
                   [](RateConnectionTest& t) {
                     // Without attributes the synchronous call fails before anything is sent, and
                     // logs exactly one error.
                     EXPECT_EQ(SQ_RateConnection(t.handle_, &t.source_, 1, &t.destination_, 2, 6, 0, nullptr), SQ_ERROR);
                     EXPECT_TRUE(t.manager_->Sent().empty());
                     EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_ERROR),
                               std::vector<std::string>{"Invalid attributes parameter"});
                   }},
        RatingCase{"SessionPointerIsPendingUntilTheAnswerCame",
                   [](RateConnectionTest& t) {
                     // The held reply stays with the manager until ReleaseHeld, so the rating
                     // stays pending.
                     t.manager_->Push({Reply::kHold, {Rated(10, 7, 60), Rated(11, 8, 60)}});
                     sq_session* session = nullptr;
                     ASSERT_EQ(t.RateExtended(&session, nullptr, nullptr), SQ_PENDING);
                     ASSERT_NE(session, nullptr);
                     // Calling again with the pending session polls it: still pending, nothing
                     // else sent.
                     EXPECT_EQ(t.RateExtended(&session, nullptr, nullptr), SQ_PENDING);
                     t.manager_->ReleaseHeld();
                     int result = SQ_PENDING;
                     // Once released, the answer arrives some time later, so the test polls until
                     // the call stops returning SQ_PENDING.
                     EXPECT_TRUE(Eventually([&] { return (result = t.RateExtended(&session, nullptr, nullptr)) != SQ_PENDING; }));
                     EXPECT_EQ(result, SQ_OK);
                     // Collecting a finished session clears the caller's pointer, so it cannot be
                     // collected twice.
                     EXPECT_EQ(session, nullptr);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), 8);
                   }},
        RatingCase{"SessionPointerIsAnsweredAtOnceFromTheCache",
                   [](RateConnectionTest& t) {
                     t.Cache(kSourceKey, 1, 60, "AA");
                     t.Cache(kDestinationKey, 2, 60, "BB");
                     sq_session* session = nullptr;
                     // With both addresses cached the call answers at once: SQ_OK, and no session
                     // is handed out.
                     EXPECT_EQ(t.RateExtended(&session, nullptr, nullptr), SQ_OK);
                     EXPECT_EQ(session, nullptr);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), 2);
                   }},
        RatingCase{"ManagerTimeOutIsTheResultWithNothingWritten",
                   [](RateConnectionTest& t) {
                     // A failure from the manager becomes the rating's result, and the attributes
                     // keep their unknown values.
                     t.manager_->Push({Reply::kFail, {}, SQ_TIMEOUT});
                     EXPECT_EQ(t.Rate(), SQ_TIMEOUT);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), SQ_REPUTATION_UNKNOWN);
                     EXPECT_EQ(t.Info(SQ_INFO_RAW_REQUEST_LENGTH), 0);
                   }},
        RatingCase{"CachedAddressKeepsItsResultWhenTheCloudFails",
                   [](RateConnectionTest& t) {
                     // Same set-up as the refresh case, but the cloud fails: the source's cached
                     // result is used and the rating still succeeds.
                     t.Cache(kSourceKey, 30, 200000, "A1");
                     t.clock_.Advance(24h + 1s);
                     t.Cache(kDestinationKey, -5, 600, "B2");
                     t.manager_->Push({Reply::kFail, {}, SQ_TIMEOUT});
                     EXPECT_EQ(t.Rate(), SQ_OK);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), 30);
                   }},
        RatingCase{"ThrottledQuerySendsNothing",
                   [](RateConnectionTest& t) {
                     sdktest::ScriptedRandom random;
                     // A draw of 65534 against an outbound threshold of 0 throttles the query.
                     random.bits32 = {sdktest::Bits32For(65534)};
                     drel::SetRandomSource(&random);
                     t.Cache(kSourceKey, 30, 600, "A1");
                     t.handle_->throttle.thresholds[1] = 0;
                     EXPECT_EQ(t.Rate(SQ_RATE_FLAG_CONN_OUTBOUND), SQ_THROTTLED);
                     drel::SetRandomSource(nullptr);
                     EXPECT_TRUE(t.manager_->Sent().empty());
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), SQ_REPUTATION_UNKNOWN)
                         << "the cached address is not returned either";
                   }},
        RatingCase{"LookupsOffFailWithNothingWritten",
                   [](RateConnectionTest& t) {
                     // With lookups switched off the rating fails without sending anything and
                     // counts as unrated.
                     t.handle_->network.lookups = sqsdk::kSwitchOff;
                     t.destinationPort_ = 25;
                     EXPECT_EQ(t.Rate(), SQ_ERROR);
                     EXPECT_TRUE(t.manager_->Sent().empty());
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), SQ_REPUTATION_UNKNOWN);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), SQ_REPUTATION_UNKNOWN);
                     EXPECT_EQ(t.Hits()[6], 1u) << "counted as unrated";
                   }},
        RatingCase{"UnratedAddressesOfAGoodAnswerKeepTheirStartValues",
                   [](RateConnectionTest& t) {
                     // A good answer that rates neither address leaves their start values: 20 for
                     // the source of a connection to port 25, 0 for the destination.
                     t.destinationPort_ = 25;
                     t.manager_->Push(AnswerScript({}));
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), 20) << "mail";
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), 0);
                     EXPECT_EQ(t.Hits()[6], 1u);
                   }},
        RatingCase{"RefusedSendEndsTheRatingAtOnce",
                   [](RateConnectionTest& t) {
                     // The manager records the query but refuses to send it, which ends the rating
                     // with SQ_ERROR.
                     t.manager_->Push({Reply::kRefuse, {}, 0});
                     EXPECT_EQ(t.Rate(), SQ_ERROR);
                     EXPECT_EQ(t.manager_->Sent().size(), 1u);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), SQ_REPUTATION_UNKNOWN);
                   }},
        RatingCase{"RequestEndedInsideTheSendIsHandledOnce",
                   [](RateConnectionTest& t) {
                     // The manager completes the request inside the send call; the rating must
                     // still report the timeout, and Behaves checks that the request was finished.
                     t.manager_->Push({Reply::kCompleteInCall, {}, SQ_TIMEOUT});
                     EXPECT_EQ(t.Rate(), SQ_TIMEOUT);
                   }},
        RatingCase{"NoManagerRefusesTheQuery",
                   [](RateConnectionTest& t) {
                     // With the network manager stopped, no query can be handed on.
                     sq_netmanager_stop(t.handle_);
                     EXPECT_EQ(t.Rate(), SQ_ERROR);
                   }},
        RatingCase{"CallbackCollectsTheSession",
                   [](RateConnectionTest& t) {
                     CallbackRecord record;
                     ASSERT_EQ(SQ_AttributesCreate(t.handle_, &record.attributes), SQ_OK);
                     t.manager_->Push(AnswerScript({Rated(10, 1, 60), Rated(11, 2, 60)}));
                     // The fixture's attributes are put aside for the call and restored after it,
                     // as the callback collects into its own.
                     sq_attributes* none = t.attributes_;
                     t.attributes_ = nullptr;  // a callback may go without attributes
                     // With a callback and no session pointer the call returns pending, and the
                     // callback runs once the answer arrives.
                     EXPECT_EQ(t.RateExtended(nullptr, CallbackRecord::Callback, &record), SQ_PENDING);
                     t.attributes_ = none;
                     // The callback may come after the call returns, so the test waits for it.
                     ASSERT_TRUE(Eventually([&] { return record.Calls() == 1; }));
                     EXPECT_EQ(record.collected, SQ_OK);
                     EXPECT_EQ(record.kinds, std::vector<int>{SQ_CALLBACK_COMPLETE});
                     EXPECT_EQ(record.attributes->reputation2, 2);
                     SQ_AttributesDestroy(t.handle_, &record.attributes);
                   }},
        RatingCase{"CallbackCollectsACachedAnswerInsideTheCall",
                   [](RateConnectionTest& t) {
                     CallbackRecord record;
                     // Lends the fixture's attributes to the callback.
                     record.attributes = t.attributes_;
                     t.Cache(kSourceKey, 1, 60, "AA");
                     t.Cache(kDestinationKey, 2, 60, "BB");
                     // Both addresses are cached, so the callback runs and collects inside the
                     // call, before it returns; no waiting is needed.
                     EXPECT_EQ(t.RateExtended(nullptr, CallbackRecord::Callback, &record), SQ_OK);
                     EXPECT_EQ(record.Calls(), 1u);
                     EXPECT_EQ(record.collected, SQ_OK);
                   }},
        RatingCase{"SynchronousCallCollectsItsSessionNotItsCallback",
                   [](RateConnectionTest& t) {
                     CallbackRecord record;
                     record.attributes = t.attributes_;
                     t.manager_->Push(AnswerScript({Rated(10, 1, 60), Rated(11, 2, 60)}));
                     // With SQ_RATE_SYNCHRONOUS the call collects the session itself, so the
                     // callback's own collecting call finds nothing to collect and fails, while
                     // the fixture's attributes hold the answer.
                     EXPECT_EQ(t.RateExtended(nullptr, CallbackRecord::Callback, &record,
                                              SQ_RATE_FLAG_CONN_OUTBOUND | SQ_RATE_SYNCHRONOUS),
                               SQ_OK);
                     EXPECT_EQ(record.Calls(), 1u);
                     EXPECT_EQ(record.collected, SQ_ERROR);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS2), 2);
                   }},
        RatingCase{"CallbackHearsOfAnEarlyFailureThroughTheErrorSession",
                   [](RateConnectionTest& t) {
                     CallbackRecord record;
                     record.collect = false;
                     sq_session* session = nullptr;
                     // Sharing-service mode makes the rating fail early; the mode is put back
                     // right after so later steps run as a client.
                     t.handle_->network.mode = sqsdk::kModeSharingService;
                     // Static because the callback must stay a lambda without captures, which is
                     // what converts to the plain function pointer the API takes.
                     static sq_session* seen = nullptr;
                     EXPECT_EQ(t.RateExtended(
                                   &session,
                                   [](sq_handle*, sq_session* s, int kind, void* data) {
                                     seen = s;
                                     CallbackRecord::Callback(nullptr, s, kind, data);
                                   },
                                   &record),
                               SQ_ERROR);
                     t.handle_->network.mode = sqsdk::kModeClient;
                     EXPECT_EQ(record.kinds, std::vector<int>{SQ_CALLBACK_ERROR});
                     ASSERT_NE(seen, nullptr);
                     sq_session* error = seen;
                     // The session the callback was given can still be collected once, and yields
                     // the error as its status.
                     EXPECT_EQ(t.RateExtended(&error, nullptr, nullptr), SQ_ERROR) << "its status";
                   }},
        RatingCase{"ForeignSessionPointerIsRefused",
                   [](RateConnectionTest& t) {
                     // The address of the test object is not a session, so the call must refuse it
                     // rather than use it.
                     sq_session* foreign = reinterpret_cast<sq_session*>(&t);
                     EXPECT_EQ(t.RateExtended(&foreign, nullptr, nullptr), SQ_ERROR);
                   }},
        RatingCase{"SkipCacheAsksAndLeavesTheCacheAlone",
                   [](RateConnectionTest& t) {
                     t.Cache(kSourceKey, 1, 60, "AA");
                     t.Cache(kDestinationKey, 2, 60, "BB");
                     t.manager_->Push(AnswerScript({Rated(10, 50, 60), Rated(11, 60, 60)}));
                     // With SQ_RATE_SKIP_CACHE the query is sent despite fresh entries, the
                     // answer's 50 is returned, and the cached 1 and 2 stay as they were.
                     ASSERT_EQ(t.Rate(SQ_RATE_FLAG_CONN_OUTBOUND | SQ_RATE_SKIP_CACHE), SQ_OK);
                     EXPECT_EQ(t.manager_->Sent().size(), 1u);
                     EXPECT_EQ(t.Info(SQ_INFO_REPUTATION_ADDRESS1), 50);
                     EXPECT_EQ(t.Cached(kSourceKey), 1);
                     EXPECT_EQ(t.Cached(kDestinationKey), 2);
                   }},
        RatingCase{"UninterpretedAnswerFieldsAreKeptOnlyOnRequest",
                   [](RateConnectionTest& t) {
                     // The same answer is pushed twice, once for each rating below.
                     t.manager_->Push(AnswerScript({Rated(10, 1, 0), {70, {'x', 'y', 'z'}}}));
                     t.manager_->Push(AnswerScript({Rated(10, 1, 0), {70, {'x', 'y', 'z'}}}));
                     ASSERT_EQ(t.Rate(SQ_RATE_FLAG_CONN_OUTBOUND | SQ_RATE_KEEP_RESPONSE_FIELDS), SQ_OK);
                     char value[8] = {};
                     // In: the buffer's capacity; out: the length of the field's value, here 3.
                     std::uint32_t size = sizeof value;
                     ASSERT_EQ(SQ_AttributesGetSQResponseField(t.handle_, t.attributes_, 70, value, &size), SQ_OK);
                     EXPECT_EQ(std::string(value, size), "xyz");
                     // Rated without the flag, the next answer replaces the kept fields, so field
                     // 70 is no longer found.
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     EXPECT_EQ(SQ_AttributesGetSQResponseField(t.handle_, t.attributes_, 70, nullptr, &size), SQ_ERROR);
                   }},
        RatingCase{"AnswerSetsTheThrottle",
                   [](RateConnectionTest& t) {
                     // Field 51's two bytes, 00 10, set the first threshold to 0x10, and the
                     // second ends at 0xFFFF.
                     t.manager_->Push(AnswerScript({Rated(10, 1, 0), {51, {0x00, 0x10}}}));
                     ASSERT_EQ(t.Rate(), SQ_OK);
                     EXPECT_EQ(t.handle_->throttle.thresholds[0], 0x10);
                     EXPECT_EQ(t.handle_->throttle.thresholds[1], 0xFFFF);
                   }}),
    [](const ::testing::TestParamInfo<RatingCase>& info) { return std::string(info.param.name); });

TEST_F(RateConnectionTest, QueryIsTheGoldenPacket) {
  // The caller's query fields, 70 and 71, go first in the query group, in the order they were
  // added.
  ASSERT_EQ(SQ_AttributesAddSQQueryField(handle_, attributes_, 70, "app", 3), SQ_OK);
  ASSERT_EQ(SQ_AttributesAddSQQueryField(handle_, attributes_, 71, "\x01\x02", 2), SQ_OK);
  manager_->Push(AnswerScript({Rated(10, 1, 60), Rated(11, 2, 60)}));
  ASSERT_EQ(Rate(), SQ_OK);
  const auto sent = manager_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  const std::string golden = sdktest::Compact(
      "80 56 00 06"                                       // request header group
      " 80 09 00 02 08 73 65 72 69 61 6c 2d 31"           // serial "serial-1"
      " 80 04 00 01 00 00 00 01"                          // sequence 1
      " 80 02 00 05 00 02"                                // 2
      " 80 09 00 04 08 64 65 76 69 63 65 2d 31"           // device "device-1"
      " 80 09 00 07 08 63 6c 69 65 6e 74 2d 31"           // client "client-1"
      " 80 0d 00 08 0c 32 2e 35 2e 31 2e 30 30 2d 31 30 30"  // "2.5.1.00-100"
      " 80 08 00 09 07 50 72 6f 64 75 63 74"              // product "Product"
      " 00 00 00 00"
      " 80 2c 00 09"                                      // query group 9
      " 80 03 00 46 61 70 70"                             // the caller's fields in order
      " 80 02 00 47 01 02"
      " 80 00 00 3e"                                      // empty 62
      " 80 01 00 0f 02"                                   // 15 = 2
      " 80 0e 00 19 0a 00 00 05 c0 00 02 01 c3 50 01 bb 06 0e"  // connection: outbound TCP
      " 00 00 00 00");
  EXPECT_EQ(sdktest::Hex(sent[0].bytes), golden);
  EXPECT_EQ(sent[0].kind, 0);
  EXPECT_EQ(sent[0].sequence, 1u);
  // Three attempts of 2000000 each give the total timeout of 6000000.
  EXPECT_EQ(sent[0].attemptTimeout, 2000000u);
  EXPECT_EQ(sent[0].attempts, 3);
  EXPECT_EQ(sent[0].totalTimeout, 6000000u);
  // The buffer holds one byte more than the query; that byte is dropped before the comparison, so
  // the comparison covers exactly the bytes sent.
  std::vector<unsigned char> raw(sent[0].bytes.size() + 1);
  ASSERT_EQ(SQ_AttributesInfoGet(handle_, attributes_, SQ_INFO_RAW_REQUEST, raw.data(),
                                 static_cast<std::uint32_t>(raw.size())),
            SQ_OK);
  raw.pop_back();
  EXPECT_EQ(raw, sent[0].bytes) << "the query as sent";
}

TEST_F(RateConnectionTest, SessionsNobodyCollectsAreFreedWithTheHandle) {
  CallbackRecord record;
  // The callback does not collect, so the first session is left uncollected after its answer.
  record.collect = false;
  manager_->Push(AnswerScript({Rated(10, 1, 60)}));
  ASSERT_EQ(RateExtended(nullptr, CallbackRecord::Callback, &record), SQ_PENDING);
  ASSERT_TRUE(Eventually([&] { return record.Calls() == 1; }));
  // A held reply keeps a second rating pending when the handle is destroyed.
  manager_->Push({Reply::kHold, {}});
  sq_session* pending = nullptr;
  ASSERT_EQ(RateExtended(&pending, nullptr, nullptr), SQ_PENDING);
  // The handle's end completes the held request and frees both sessions (the leak check of
  // the sanitizer build would see one left).
  ASSERT_EQ(SQ_AttributesDestroy(handle_, &attributes_), SQ_OK);
  ASSERT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  // The manager must report no request left unfinished after the handle is gone.
  EXPECT_EQ(manager_->Unfinished(), 0);
}

}  // namespace
