/*
 * These tests cover message rating and IP spam rating. Each one drives a rating through a scripted
 * network manager and then checks the query that was sent, the log records and the attributes
 * filled from the answer. Some tests create sessions directly and run the lookup flow to its end,
 * so that they can read the origin the answer sets. Each fixture's TearDown checks that every
 * query taken by the manager was completed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "reputation/sdk/rating/sq_rateipspam.h"
#include "reputation/sdk/rating/sq_ratemsg.h"
#include "reputation/sdk/tests/rating/lookup_fixture.h"
#include "reputation/sdk/tests/scripted_random.h"

namespace {

using sdktest::AnswerField;
using sdktest::Bytes;
using sdktest::Holds;
using sdktest::Md5Prefix;
using sdktest::Reply;
using sdktest::Script;
using sdktest::TagsOf;
using sdktest::ValueOf;

using sdktest::AnswerScript;

// Whether a function-level record of `function` says it returned `result`.
bool Returned(const std::vector<sdktest::LogRecord>& records, const std::string& function, const std::string& result) {
  // A record matches when it carries the "|function-EXIT|" marker and its bare message is exactly
  // "Returning " followed by the result.
  return std::any_of(records.begin(), records.end(), [&](const sdktest::LogRecord& record) {
    return record.text.find("|" + function + "-EXIT|") != std::string::npos &&
           sdktest::BareMessage(record.text) == "Returning " + result;
  });
}

class MessageRating : public sdktest::LookupRatingTest {
 protected:
  // Runs after every message test, so a query left hanging fails whatever test left it.
  void TearDown() override { EXPECT_TRUE(manager_->WaitUntilFinished()) << "every query taken was completed"; }
};

TEST_F(MessageRating, LookupsOffEndAfterTheCheckWithNothingAsked) {
  // With lookups off, rating still returns SQ_OK but stops after the check: nothing is sent, the
  // finish message is absent, and the reputation stays unknown.
  handle_->network.lookups = sqsdk::kSwitchOff;
  EXPECT_EQ(RateMessage(Message()), SQ_OK);
  EXPECT_TRUE(manager_->Sent().empty());
  const auto messages = AllMessages();
  EXPECT_TRUE(Holds(messages, "Solvique lookups disabled"));
  EXPECT_FALSE(Holds(messages, "Message rating process finished."));
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), SQ_REPUTATION_UNKNOWN);
}

TEST_F(MessageRating, MissingRequiredInputFailsTheQueryWithStatus1) {
  const std::vector<void (*)(sq_message_info&)> removals = {
      [](sq_message_info& m) { m.greeting = nullptr; }, [](sq_message_info& m) { m.sender = nullptr; },
      [](sq_message_info& m) { m.recipient = nullptr; }, [](sq_message_info& m) { m.server = nullptr; }};
  // Each removal starts from a fresh Message(), so exactly one required input is missing per
  // round.
  for (auto remove : removals) {
    sq_message_info info = Message();
    remove(info);
    EXPECT_EQ(RateMessage(info), SQ_ERROR);
    const auto messages = AllMessages();
    EXPECT_TRUE(Holds(messages, "Unable to populate data of network query"));
    EXPECT_TRUE(Holds(messages, "Error during rating process, aborting."));
    EXPECT_TRUE(Holds(messages, "Message rating process finished."));
    EXPECT_TRUE(Holds(messages, "message=NULL,message_length=0"));
    // The log prints the recipient and its length, or NULL and 0 once the recipient is the removed
    // input.
    EXPECT_TRUE(Holds(messages, info.recipient != nullptr ? "to=" + recipient_ + ",to_length=15" : "to=NULL,to_length=0"));
  }
  EXPECT_TRUE(manager_->Sent().empty());
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), SQ_REPUTATION_UNKNOWN);
}

TEST_F(MessageRating, GoldenQueryHasItsFieldsInOrder) {
  // The first two 15-bit draws are 3 and 7, and every draw after them returns 0.
  sdktest::ScriptedRandom random;
  random.bits15 = {3, 7};
  drel::SetRandomSource(&random);
  std::string body = "Hello Bob,\r\n";
  for (int i = 0; i < 12; ++i) body += "see http://site" + std::to_string(i) + ".example/page\r\n";
  // Digits for length: they never start a URL.
  std::mt19937 digits(5);
  // About 2000 digits with a space every tenth character make the body long without adding URLs.
  for (int i = 0; i < 2000; ++i) body += static_cast<char>(i % 10 == 9 ? ' ' : '0' + digits() % 10);
  // The subject's outer spaces are trimmed before hashing into field 8. The From line gives the
  // domain example.co.uk for field 19 and the host mail.example.co.uk for field 9.
  const std::string message = "From: alice@mail.example.co.uk\r\nSubject:  Lunch today? \r\n\r\n" + body;
  sq_message_info info = Message();
  SetText(message, info.message, info.message_length);
  ASSERT_EQ(RateMessage(info), SQ_OK);
  drel::SetRandomSource(nullptr);

  const auto sent = manager_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto all = sdktest::ListFields(sent[0].bytes, true);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().group, 6) << "the request header group first";
  const auto fields = QueryFields();
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{15, 7, 2, 19, 9, 10, 11, 8, 12, 3, 4}));
  for (const auto& field : fields) EXPECT_EQ(field.group, 11);
  EXPECT_EQ(ValueOf(fields, 15), "02");
  EXPECT_EQ(ValueOf(fields, 7), Md5Prefix(greeting_));
  EXPECT_EQ(ValueOf(fields, 2), "c0000201");
  EXPECT_EQ(ValueOf(fields, 19), Md5Prefix("example.co.uk"));
  EXPECT_EQ(ValueOf(fields, 9), Md5Prefix("mail.example.co.uk"));
  EXPECT_EQ(ValueOf(fields, 10), Md5Prefix(sender_));
  // The recipient hash is followed by the extra byte 03.
  EXPECT_EQ(ValueOf(fields, 11), Md5Prefix(recipient_) + "03");
  EXPECT_EQ(ValueOf(fields, 8), Md5Prefix("Lunch today?"));
  char length[9];
  // Field 12 is the body length as eight hex digits.
  std::snprintf(length, sizeof length, "%08zx", body.size());
  EXPECT_EQ(ValueOf(fields, 12), length);
  // The first four bytes of field 3 count the fingerprints: 0000000c, which is twelve.
  EXPECT_EQ(ValueOf(fields, 3).substr(0, 8), "0000000c") << "twelve fingerprints of a long body";
  // Ten of twelve URLs, drawn at 3, 7, then 0 each time.
  std::string urls;
  // The expected order is what comes from taking the drawn index out of the remaining URLs and
  // moving the last one into its place. For example, 3 takes site3 and moves site11 in; 7 takes
  // site7 and moves site10 in; from then on, 0 takes site9, site8, site10, site6, site5, site4 and
  // site11.
  for (int i : {3, 7, 0, 9, 8, 10, 6, 5, 4, 11}) urls += "http://site" + std::to_string(i) + ".example/page" + '\0';
  // Field 4 is a two-byte big-endian length followed by the NUL-terminated URLs.
  EXPECT_EQ(ValueOf(fields, 4),
            sdktest::HexText(Bytes{static_cast<unsigned char>(urls.size() >> 8), static_cast<unsigned char>(urls.size())}
                                 .data(),
                             2) +
                sdktest::HexText(reinterpret_cast<const unsigned char*>(urls.data()), urls.size()));
  // Ten draws for the ten URLs chosen.
  EXPECT_EQ(random.draws15, 10);
  EXPECT_EQ(static_cast<std::size_t>(Info(SQ_INFO_RAW_REQUEST_LENGTH)), sent[0].bytes.size()) << "the query as sent";
  // Three attempts of 2000000 each give the total timeout of 6000000.
  EXPECT_EQ(sent[0].attemptTimeout, 2000000u);
  EXPECT_EQ(sent[0].attempts, 3);
  EXPECT_EQ(sent[0].totalTimeout, 6000000u);
}

TEST_F(MessageRating, QueryShapes) {
  // Both field-6 flags give one empty field 6.
  ASSERT_EQ(RateMessage(Message(), SQ_RATE_ADD_EMPTY_FIELD6 | SQ_RATE_MESSAGE_EMPTY_FIELD6), SQ_OK);
  auto fields = QueryFields(0);
  const std::vector<int> tags = TagsOf(fields);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), 6), 1);
  EXPECT_EQ(ValueOf(fields, 6), "");

  // A single subject line without line feed adds nothing; the query still goes.
  sq_message_info info = Message();
  const std::string lone = "Subject: hello";
  SetText(lone, info.message, info.message_length);
  ASSERT_EQ(RateMessage(info), SQ_OK);
  // A lone subject line with no line feed adds none of fields 8, 12, 3 and 4.
  EXPECT_EQ(TagsOf(QueryFields(1)), (std::vector<int>{15, 7, 2, 19, 9, 10, 11}));

  // With both a message text and subject and body, only the message text is sent.
  const std::string message = "Subject: from the text\n\nthe body\n";
  const std::string subject = "given subject";
  const std::string body = "given body";
  SetText(message, info.message, info.message_length);
  SetText(subject, info.subject, info.subject_length);
  SetText(body, info.body, info.body_length);
  ASSERT_EQ(RateMessage(info), SQ_OK);
  fields = QueryFields(2);
  EXPECT_EQ(ValueOf(fields, 8), Md5Prefix("from the text"));
  // 00000009 is the length of "the body\n" taken from the message text, not the ten bytes of the
  // given body.
  EXPECT_EQ(ValueOf(fields, 12), "00000009");

  // Subject and body alone; an IPv6 server goes in field 27.
  info = Message();
  const Drel_Addr v6 = sdktest::AddressOf(DREL_AF_INET6, "2001:db8::25");
  info.server = &v6;
  SetText(subject, info.subject, info.subject_length);
  SetText(body, info.body, info.body_length);
  ASSERT_EQ(RateMessage(info), SQ_OK);
  fields = QueryFields(3);
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{15, 7, 27, 19, 9, 10, 11, 8, 12, 3, 4}));
  EXPECT_EQ(ValueOf(fields, 27), "20010db8000000000000000000000025");
  EXPECT_EQ(ValueOf(fields, 8), Md5Prefix(subject));
  // A body with no URL still sends field 4, as a zero length.
  EXPECT_EQ(ValueOf(fields, 4), "0000") << "no URL in the body";
}

TEST_F(MessageRating, CallerQueryFieldsGoFirstAndAreTaken) {
  // Caller fields come before the generated ones, and the first rating uses them up.
  ASSERT_EQ(SQ_AttributesAddSQQueryField(handle_, attributes_, 50, "xy", 2), SQ_OK);
  ASSERT_EQ(RateMessage(Message()), SQ_OK);
  const auto fields = QueryFields();
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0].tag, 50);
  // "xy" sent as the bytes 78 79.
  EXPECT_EQ(ValueOf(fields, 50), "7879");
  ASSERT_EQ(RateMessage(Message()), SQ_OK);
  EXPECT_EQ(ValueOf(QueryFields(1), 50), "absent") << "the fields went with the first rating";
}

TEST_F(MessageRating, AnswerValuesLandInTheAttributes) {
  // With field 3 present, REPUTATION is 3 and VALUE_B is 300 from its last two bytes 01 2C; field
  // 2 goes to REPUTATION_ADDRESS1 and field 6 to VALUE_C.
  manager_->Push(AnswerScript({{2, {0xFF, 0xFE}}, {3, {0x00, 0x05, 0x01, 0x2C}}, {4, {'Q', 'Z'}}, {6, {0x09}}}));
  ASSERT_EQ(RateMessage(Message()), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS1), -2);
  EXPECT_EQ(Info(SQ_INFO_VALUE_B), 300);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), 3);
  EXPECT_EQ(Code(SQ_INFO_CODE_ADDRESS1), "QZ");
  EXPECT_EQ(Info(SQ_INFO_VALUE_C), 9);
  EXPECT_TRUE(Holds(AllMessages(), "Received a good response"));
}

TEST_F(MessageRating, AnswerSetsTheOriginOnceAKnownFieldIsRead) {
  const struct {
    std::vector<AnswerField> fields;
    std::uint32_t origin;
    std::int32_t reputation;
  } cases[] = {{{{2, {0xFF, 0xFE}}, {3, {0x00, 0x05, 0x01, 0x2C}}}, SQ_FOUNDBY_CLOUD, 3},
               {{{6, {0x01}}}, SQ_FOUNDBY_CLOUD, SQ_REPUTATION_UNKNOWN},
               {{{40, {0x01, 0x02}}}, SQ_FOUNDBY_NONE, SQ_REPUTATION_UNKNOWN},
               {{}, SQ_FOUNDBY_NONE, SQ_REPUTATION_UNKNOWN}};
  for (const auto& c : cases) {
    manager_->Push(AnswerScript(c.fields));
    const sq_message_info info = Message();
    sq_message_session* session = nullptr;
    // The session is built and run directly so that its origin and results can be read before it
    // is destroyed.
    ASSERT_EQ(_message_session_create(handle_, &info, 0, attributes_, &session), SQ_OK);
    EXPECT_EQ(sqsdk::LookupRunToEnd(sqsdk::MessageFlow(), session), SQ_OK);
    EXPECT_EQ(session->origin, c.origin);
    EXPECT_EQ(session->results.reputation, c.reputation) << "a reputation only once field 2 or 3 came";
    sqsdk::DestroySession(session);
  }
}

TEST_F(MessageRating, AnswerFieldsOfTheWrongLengthAreSkippedWhole) {
  // Field 2 with six bytes and field 6 with two bytes do not match their expected sizes and are
  // skipped whole, so the reputation stays unknown and VALUE_C stays 0.
  manager_->Push(AnswerScript({{2, {0x00, 0x07, 0x00, 0x06, 0x00, 0x02}}, {6, {0x01, 0x02}}, {4, {'O', 'K'}}}));
  ASSERT_EQ(RateMessage(Message()), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), SQ_REPUTATION_UNKNOWN);
  EXPECT_EQ(Info(SQ_INFO_VALUE_C), 0);
  EXPECT_EQ(Code(SQ_INFO_CODE_ADDRESS1), "OK") << "the field after them is read in step";
  const auto warnings = sdktest::TakeMessages(SQ_LOG_WARNING);
  EXPECT_TRUE(Holds(warnings, "Skipping field 2 of length 6 (its value has 2 bytes)"));
  EXPECT_TRUE(Holds(warnings, "Skipping field 6 of length 2 (its value has 1 bytes)"));
}

TEST_F(MessageRating, UninterpretedAnswerFieldsAreKeptOnlyOnRequest) {
  // The same answer runs once with no flags and once with SQ_RATE_KEEP_RESPONSE_FIELDS; only the
  // second keeps field 40.
  for (std::uint32_t flags : {0u, static_cast<std::uint32_t>(SQ_RATE_KEEP_RESPONSE_FIELDS)}) {
    manager_->Push(AnswerScript({{40, {0xAB, 0xCD}}, {2, {0x00, 0x04}}}));
    ASSERT_EQ(RateMessage(Message(), flags), SQ_OK);
    unsigned char value[4] = {};
    std::uint32_t size = sizeof value;
    const int found = SQ_AttributesGetSQResponseField(handle_, attributes_, 40, value, &size);
    if (flags == 0) {
      EXPECT_EQ(found, SQ_ERROR);
    } else {
      ASSERT_EQ(found, SQ_OK);
      EXPECT_EQ(size, 2u);
      EXPECT_EQ(value[0], 0xAB);
      EXPECT_TRUE(Holds(AllMessages(), "Adding extra field 40 (length 2) as custom response field"));
    }
    // Field 2 = 00 04 gives reputation 4 either way.
    EXPECT_EQ(Info(SQ_INFO_REPUTATION), 4);
  }
}

TEST_F(MessageRating, NetworkFailuresEndInFinishWithTheirStatus) {
  // A failed completion goes through the response state as FAIL, and finish still succeeds with
  // the network status returned.
  manager_->Push({Reply::kFail, {}, SQ_TIMEOUT});
  EXPECT_EQ(RateMessage(Message()), SQ_TIMEOUT);
  auto records = sdktest::RecordedLog::Take();
  EXPECT_TRUE(Returned(records, "_message_state_sq_response", "FAIL"));
  EXPECT_TRUE(Returned(records, "_message_state_finish", "SUCCESS"));

  // Refused before queueing: no completion comes, the lookup ends with the packet.
  manager_->Push({Reply::kRefuse, {}, 0});
  // A refused send never completes; the lookup state ends in EXCEPTION and the failure state, with
  // SQ_ERROR returned.
  EXPECT_EQ(RateMessage(Message()), SQ_ERROR);
  records = sdktest::RecordedLog::Take();
  EXPECT_TRUE(Returned(records, "_message_state_sq_lookup", "EXCEPTION"));
  EXPECT_TRUE(Returned(records, "_message_state_failure", "SUCCESS"));

  // Completed inside the send: its status, taken once.
  manager_->Push({Reply::kCompleteInCall, {}, SQ_TIMEOUT});
  EXPECT_EQ(RateMessage(Message()), SQ_TIMEOUT);
  manager_->Push({Reply::kCompleteInCall, {{2, {0x00, 0x01}}}, SQ_OK});
  EXPECT_EQ(RateMessage(Message()), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), 1);
  // Four sends, counting the one that was refused.
  EXPECT_EQ(manager_->Sent().size(), 4u);
}

TEST_F(MessageRating, HandleServingConnectionSharingIsRefused) {
  // A handle in sharing-service mode refuses both kinds of rating before anything is sent; the
  // mode is set back to client before the null-argument checks.
  handle_->network.mode = sqsdk::kModeSharingService;
  EXPECT_EQ(RateMessage(Message()), SQ_ERROR);
  EXPECT_EQ(RateSpam(server_), SQ_ERROR);
  handle_->network.mode = sqsdk::kModeClient;
  EXPECT_TRUE(manager_->Sent().empty());
  const auto errors = sdktest::TakeMessages(SQ_LOG_ERROR);
  // One error per refused rating: one for the message and one for the spam check.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Rating is not allowed on provided sq handle"), 2);
  EXPECT_EQ(SQ_RateMessage(nullptr, nullptr, 0, attributes_), SQ_ERROR);
  EXPECT_EQ(SQ_RateMessage(handle_, nullptr, 0, attributes_), SQ_ERROR);
  const sq_message_info info = Message();
  EXPECT_EQ(SQ_RateMessage(handle_, &info, 0, nullptr), SQ_ERROR);
  EXPECT_TRUE(manager_->Sent().empty());
}

class IpSpamRating : public sdktest::LookupRatingTest {
 protected:
  void TearDown() override { EXPECT_TRUE(manager_->WaitUntilFinished()); }
};

// An IPv4 address goes in field 2 and an IPv6 address in field 27, both after field 15 in group
// 12.
TEST_F(IpSpamRating, AddressGoesInField2OrField27) {
  ASSERT_EQ(RateSpam(sdktest::AddressOf(DREL_AF_INET, "192.0.2.1")), SQ_OK);
  ASSERT_EQ(RateSpam(sdktest::AddressOf(DREL_AF_INET6, "2001:db8::1")), SQ_OK);
  auto fields = QueryFields(0);
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{15, 2}));
  EXPECT_EQ(fields[0].group, 12);
  EXPECT_EQ(ValueOf(fields, 2), "c0000201");
  fields = QueryFields(1);
  EXPECT_EQ(TagsOf(fields), (std::vector<int>{15, 27}));
  EXPECT_EQ(ValueOf(fields, 27), "20010db8000000000000000000000001");
  const auto messages = AllMessages();
  EXPECT_TRUE(Holds(messages, "Submitting IP address to SQ for rating"));
  EXPECT_TRUE(Holds(messages, "IP rating process finished."));
}

TEST_F(IpSpamRating, Field6Flags) {
  // The generic flag with the IP flag adds field 6 between 15 and 2.
  ASSERT_EQ(RateSpam(server_, SQ_RATE_ADD_EMPTY_FIELD6 | SQ_RATE_IPSPAM_EMPTY_FIELD6), SQ_OK);
  ASSERT_EQ(RateSpam(server_, SQ_RATE_MESSAGE_EMPTY_FIELD6), SQ_OK);
  EXPECT_EQ(TagsOf(QueryFields(0)), (std::vector<int>{15, 6, 2}));
  EXPECT_EQ(TagsOf(QueryFields(1)), (std::vector<int>{15, 2})) << "the message's flag does not count here";
}

TEST_F(IpSpamRating, AnswerValues) {
  // Field 2 = 80 00 is the smallest two-byte value, -32768; field 5 gives VALUE_B and field 6
  // gives VALUE_C.
  manager_->Push(AnswerScript({{2, {0x80, 0x00}}, {4, {'S', 'P'}}, {5, {0x07}}, {6, {0x09}}, {3, {1, 2, 3, 4}}}));
  ASSERT_EQ(RateSpam(server_), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), -32768);
  EXPECT_EQ(Code(SQ_INFO_CODE), "SP");
  EXPECT_EQ(Info(SQ_INFO_VALUE_B), 7);
  EXPECT_EQ(Info(SQ_INFO_VALUE_C), 9);
  // Field 3 sets nothing for an address rating.
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS1), SQ_REPUTATION_UNKNOWN) << "field 3 means nothing here";

  const struct {
    std::vector<AnswerField> fields;
    std::uint32_t origin;
  } cases[] = {{{{2, {0x80, 0x00}}}, SQ_FOUNDBY_CLOUD}, {{{40, {0x01}}, {3, {1, 2, 3, 4}}}, SQ_FOUNDBY_NONE}};
  for (const auto& c : cases) {
    manager_->Push(AnswerScript(c.fields));
    sq_ipspam_session* session = nullptr;
    ASSERT_EQ(_ipspam_session_create(handle_, &server_, 0, attributes_, &session), SQ_OK);
    EXPECT_EQ(sqsdk::LookupRunToEnd(sqsdk::IpSpamFlow(), session), SQ_OK);
    EXPECT_EQ(session->origin, c.origin);
    sqsdk::DestroySession(session);
  }
}

TEST_F(IpSpamRating, MissingAddressIsRefused) {
  // Each null argument is refused with its own error record, and no query is sent.
  EXPECT_EQ(SQ_RateIPSpam(handle_, nullptr, 0, attributes_), SQ_ERROR);
  EXPECT_EQ(SQ_RateIPSpam(handle_, &server_, 0, nullptr), SQ_ERROR);
  EXPECT_TRUE(manager_->Sent().empty());
  const auto errors = sdktest::TakeMessages(SQ_LOG_ERROR);
  EXPECT_TRUE(Holds(errors, "Invalid address parameter"));
  EXPECT_TRUE(Holds(errors, "Invalid attributes parameter"));
}

}  // namespace
