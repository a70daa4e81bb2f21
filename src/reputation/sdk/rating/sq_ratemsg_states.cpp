// The message rating's query, answer and state table.
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/rating/sq_ratemsg.h"

using namespace sqsdk;

namespace {

// Field numbers of the message group's greeting, IPv4 server, other-family server and recipient
// fields.
constexpr std::uint32_t kGreetingField = 7;
constexpr std::uint32_t kServerV4Field = 2;
constexpr std::uint32_t kServerField = 27;
constexpr std::uint32_t kRecipientField = 11;
constexpr std::int32_t kMessageUrlLimit = 10;
constexpr std::int32_t kNoUrlBudget = -1;

// Valid only for sessions made by _message_session_create; each hook of kMessageFlow receives such
// a session.
const sq_message_session& MessageOf(const sq_session& session) {
  return static_cast<const sq_message_session&>(session);
}
sq_message_session& MessageOf(sq_lookup_session& session) { return static_cast<sq_message_session&>(session); }

bool WriteServer(RPL_Packet* packet, const sq_message_session& session) {
  // No server makes the whole group fail, since WriteMessageGroup requires this to return true.
  if (!session.serverGiven) return false;
  if (session.server.family == DREL_AF_INET) {
    std::uint32_t v4 = 0;
    // The four address bytes are copied as they lie in memory, with no byte-order change, into the
    // raw 32-bit field.
    std::memcpy(&v4, session.server.u.v4.address, sizeof v4);
    return RPL_PacketAddU32RawField(packet, kServerV4Field, v4) == 1;
  }
  return RPL_PacketAddAddressField(packet, kServerField, &session.server) == 1;
}

// The subject and body, or the whole message when it is given (nothing when it holds no line
// feed).
bool WriteContent(RPL_Packet* packet, const sq_message_session& session) {
  const MessageInput& message = session.message;
  if (message.text() != nullptr) {
    // A whole message takes precedence, and subject and body are then never written; a message
    // with no line feed, such as "abc" of length 3, writes no content yet still succeeds.
    if (std::memchr(message.text(), '\n', message.length) == nullptr) return true;
    return RPL_PacketAddMessage(packet, message.text(), message.length, kMessageUrlLimit, kNoUrlBudget) == 1;
  }
  // A present subject is hashed even when its length is 0; only a null one is skipped.
  if (session.subject.text() != nullptr &&
      RPL_PacketAddHash64Field(packet, RPL_FIELD_SUBJECT, session.subject.text(),
                               static_cast<std::int32_t>(session.subject.length)) != 1)
    return false;
  if (session.body.text() == nullptr || session.body.length == 0) return true;
  return RPL_PacketAddMessageBody(packet, session.body.text(), session.body.length, kMessageUrlLimit,
                                  kNoUrlBudget) == 1;
}

bool WriteMessageGroup(RPL_Packet* packet, const sq_session& base) {
  const sq_message_session& session = MessageOf(base);
  // Either flag sets the field6 argument of WriteQueryGroupStart.
  const bool field6 = (session.flags & (SQ_RATE_ADD_EMPTY_FIELD6 | SQ_RATE_MESSAGE_EMPTY_FIELD6)) != 0;
  const MessageInput& greeting = session.greeting;
  const MessageInput& sender = session.sender;
  const MessageInput& recipient = session.recipient;
  // Fields go in this order: group start, greeting, server, sender's address fields, tagged
  // recipient, content. The chain stops at the first false, so a null greeting, sender or
  // recipient or a missing server fails the build just as a packet write error does.
  return WriteQueryGroupStart(packet, session, field6) && greeting.text() != nullptr &&
         RPL_PacketAddHash64Field(packet, kGreetingField, greeting.text(), static_cast<std::int32_t>(greeting.length)) ==
             1 &&
         WriteServer(packet, session) && sender.text() != nullptr &&
         RPL_PacketAddMailAddressFields(packet, sender.text(), sender.length) == 1 && recipient.text() != nullptr &&
         RPL_PacketAddHashTaggedField(packet, kRecipientField, recipient.text(), recipient.length,
                                      session.recipientTag) == 1 &&
         WriteContent(packet, session);
}

// The inputs, after a query that could not be built.
void TraceMessageInputs(const sq_session& base) {
  const sq_message_session& session = MessageOf(base);
  // Lines are traced under the lookup state's name, since this follows a query that state could
  // not build.
  const FlowTrace trace{session.handle, kAreaMessageRating, "_message_state_sq_lookup"};
  const struct {
    const char* name;
    const MessageInput& input;
  } inputs[] = {{"ehlo", session.greeting}, {"from", session.sender},       {"to", session.recipient},
                {"message", session.message}, {"subject", session.subject}, {"body", session.body}};
  for (const auto& [name, input] : inputs) {
    // Absent inputs print as NULL with length 0, keeping %s off a null pointer.
    const char* text = input.text() != nullptr ? input.text() : "NULL";
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s=%s,%s_length=%d", name, text, name, static_cast<int>(input.length));
  }
}

// The answer's fields: 2 the server's reputation, 3 a reputation and value B, 4 the server's
// code, 6 value C. The reputations add up to the rating's.
void StoreAddressReputation(sq_lookup_session& base, const unsigned char* value) {
  sq_message_session& session = MessageOf(base);
  // Big-endian 16 bits read as signed: bytes FF F6 give -10. reputation1 keeps field 2 alone while
  // total accumulates.
  const auto reputation = static_cast<std::int16_t>(drel::LoadBe16(value));
  session.results.reputation1 = reputation;
  session.total += reputation;
  session.rated = true;
}
void StoreReputationAndValueB(sq_lookup_session& base, const unsigned char* value) {
  // The 4-byte value: the first two bytes a signed reputation added to total, the next two
  // unsigned value B; bytes 00 14 00 03 add 20 and set value B to 3.
  sq_message_session& session = MessageOf(base);
  session.total += static_cast<std::int16_t>(drel::LoadBe16(value));
  session.results.valueB = drel::LoadBe16(value + 2);
  session.rated = true;
}
void StoreAddressCode(sq_lookup_session& session, const unsigned char* value) {
  session.results.code1[0] = static_cast<char>(value[0]);
  session.results.code1[1] = static_cast<char>(value[1]);
  // Two code bytes, terminated in the third slot of code1.
  session.results.code1[2] = '\0';
}
void StoreValueC(sq_lookup_session& session, const unsigned char* value) { session.results.valueC = value[0]; }

// A reputation is known once field 2 or 3 came: an answer without them leaves it unknown.
void StoreTotal(sq_lookup_session& base) {
  sq_message_session& session = MessageOf(base);
  // With field 2 = -10 and field 3 = 20 the reputation becomes 10; an answer with only fields 4
  // and 6 leaves results.reputation as it was.
  if (session.rated) session.results.reputation = session.total;
}

// Each row pairs an answer field with a size and its store function; the sizes 2, 4, 2 and 1 equal
// the bytes each function reads from the value.
const LookupAnswerField kMessageAnswer[] = {
    {2, 2, StoreAddressReputation}, {3, 4, StoreReputationAndValueB}, {4, 2, StoreAddressCode}, {6, 1, StoreValueC}};

// The one description the shared lookup steps are given for this rating: every state handler and
// the answer callback below pass it, so its writer, trace hook, answer table and totaliser run
// inside those shared steps.
const LookupFlow kMessageFlow = {
    kAreaMessageRating,
    "message",
    {"Unable to populate meta chunk of network query", "Unable to populate data of network query"},
    "Message rating process finished.",
    WriteMessageGroup,
    TraceMessageInputs,
    kMessageAnswer,
    std::size(kMessageAnswer),
    StoreTotal,
    _message_sq_callback,
    &sq_rating_modules::message,
};

// Indexed by state number from 0, with End having no handler; only the lookup state has a second
// function, its response handler.
const sq_fsm_state kMessageStates[] = {
    {"End", nullptr, nullptr},
    {"Do Solvique?", _message_state_check_sq, nullptr},
    {"Solvique Lookup", _message_state_sq_lookup, _message_state_sq_response},
    {"Error", _message_state_failure, nullptr},
    {"Finish", _message_state_finish, nullptr},
};

}  // namespace

namespace sqsdk {
const LookupFlow& MessageFlow() noexcept { return kMessageFlow; }
}  // namespace sqsdk

// Returns LookupTableInit's result unchanged.
int sq_ratemsg_init(sq_handle* handle) noexcept { return LookupTableInit(handle->ratings.message, kMessageStates); }

int sq_ratemsg_cleanup(sq_handle* handle) noexcept {
  // Always returns 0.
  sq_fsm_destroy(&handle->ratings.message);
  return 0;
}

// Each handler only forwards to the shared step with kMessageFlow and its own __func__.
int _message_state_check_sq(sq_task* task) noexcept { return LookupCheck(kMessageFlow, task, __func__); }
int _message_state_sq_lookup(sq_task* task) noexcept { return LookupQuery(kMessageFlow, task, __func__); }
int _message_state_sq_response(sq_task* task) noexcept { return LookupResponse(kMessageFlow, task, __func__); }
int _message_state_failure(sq_task* task) noexcept { return LookupFailure(kMessageFlow, task, __func__); }
int _message_state_finish(sq_task* task) noexcept { return LookupFinish(kMessageFlow, task, __func__); }

void _message_sq_callback(sq_handle* handle, std::uint16_t, std::uint32_t, void* user_data, std::int32_t status,
                          RPL_Packet* request, RPL_Packet* response) {
  // The request kind and sequence are ignored; only user_data, status and the two packets are
  // passed on.
  LookupAnswer(kMessageFlow, handle, user_data, status, request, response, __func__);
}
