// The IP-spam rating's query, answer and state table.
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/rating/sq_rateipspam.h"

using namespace sqsdk;

namespace {

// Field 2 carries an IPv4 address as a raw 32-bit value; field 27 carries an address of any other
// family.
constexpr std::uint32_t kSpamAddressV4Field = 2;
constexpr std::uint32_t kSpamAddressField = 27;

bool WriteIpSpamGroup(RPL_Packet* packet, const sq_session& base) {
  const auto& session = static_cast<const sq_ipspam_session&>(base);
  // Either flag makes the group start carry the empty field.
  const bool field6 = (session.flags & (SQ_RATE_ADD_EMPTY_FIELD6 | SQ_RATE_IPSPAM_EMPTY_FIELD6)) != 0;
  if (!WriteQueryGroupStart(packet, session, field6)) return false;
  if (session.address.family == DREL_AF_INET) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, session.address.u.v4.address, sizeof v4);
    // The four address bytes are copied as they are stored, with no byte-order conversion.
    return RPL_PacketAddU32RawField(packet, kSpamAddressV4Field, v4) == 1;
  }
  return RPL_PacketAddAddressField(packet, kSpamAddressField, &session.address) == 1;
}

// The answer's fields: 2 the reputation, 4 the code, 5 value B, 6 value C.
void StoreSpamReputation(sq_lookup_session& session, const unsigned char* value) {
  // Reads 16 bits big-endian and reinterprets them as signed; for example, the bytes FF FE give
  // 0xFFFE, which is -2.
  session.results.reputation = static_cast<std::int16_t>(drel::LoadBe16(value));
}
void StoreSpamCode(sq_lookup_session& session, const unsigned char* value) {
  session.results.code[0] = static_cast<char>(value[0]);
  session.results.code[1] = static_cast<char>(value[1]);
  session.results.code[2] = '\0';
}
void StoreSpamValueB(sq_lookup_session& session, const unsigned char* value) { session.results.valueB = value[0]; }
void StoreSpamValueC(sq_lookup_session& session, const unsigned char* value) { session.results.valueC = value[0]; }

// Each entry gives a tag, a number and a store function. The number matches the bytes the function
// reads: two for the reputation and the code, one each for values B and C.
const LookupAnswerField kIpSpamAnswer[] = {
    {2, 2, StoreSpamReputation}, {4, 2, StoreSpamCode}, {5, 1, StoreSpamValueB}, {6, 1, StoreSpamValueC}};

// Bundles the area, name, trace messages, finish text, group writer, answer table, callback and
// module record that the shared lookup functions use.
const LookupFlow kIpSpamFlow = {
    kAreaIpSpamRating,
    "IP address",
    {"Unable to populate meta chunk in network query", "Unable to populate data in network query"},
    "IP rating process finished.",
    WriteIpSpamGroup,
    nullptr,
    kIpSpamAnswer,
    std::size(kIpSpamAnswer),
    nullptr,
    _ipspam_sq_callback,
    &sq_rating_modules::ipSpam,
};

// The same five states and the same resume handler as the connection flow.
const sq_fsm_state kIpSpamStates[] = {
    {"End", nullptr, nullptr},
    {"Do Solvique?", _ipspam_state_check_sq, nullptr},
    {"Solvique Lookup", _ipspam_state_sq_lookup, _ipspam_state_sq_response},
    {"Error", _ipspam_state_failure, nullptr},
    {"Finish", _ipspam_state_finish, nullptr},
};

}  // namespace

namespace sqsdk {
const LookupFlow& IpSpamFlow() noexcept { return kIpSpamFlow; }
}  // namespace sqsdk

int sq_rateipspam_init(sq_handle* handle) noexcept { return LookupTableInit(handle->ratings.ipSpam, kIpSpamStates); }

// Always returns 0.
int sq_rateipspam_cleanup(sq_handle* handle) noexcept {
  sq_fsm_destroy(&handle->ratings.ipSpam);
  return 0;
}

// Each handler forwards to the shared lookup step with this flow and its own name for tracing.
int _ipspam_state_check_sq(sq_task* task) noexcept { return LookupCheck(kIpSpamFlow, task, __func__); }
int _ipspam_state_sq_lookup(sq_task* task) noexcept { return LookupQuery(kIpSpamFlow, task, __func__); }
int _ipspam_state_sq_response(sq_task* task) noexcept { return LookupResponse(kIpSpamFlow, task, __func__); }
int _ipspam_state_failure(sq_task* task) noexcept { return LookupFailure(kIpSpamFlow, task, __func__); }
int _ipspam_state_finish(sq_task* task) noexcept { return LookupFinish(kIpSpamFlow, task, __func__); }

void _ipspam_sq_callback(sq_handle* handle, std::uint16_t, std::uint32_t, void* user_data, std::int32_t status,
                         RPL_Packet* request, RPL_Packet* response) {
  // The shared answer handler reads the response through kIpSpamAnswer.
  LookupAnswer(kIpSpamFlow, handle, user_data, status, request, response, __func__);
}
