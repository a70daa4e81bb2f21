// Arbitrary bytes as the cloud's answer to a message and to an IP-spam rating, read by the
// ratings' completions, and as a URL result value: nothing is read outside the packet, and
// every rating ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/packet/rpl_url_fields.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/transport/sq_netmanager.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// The answer of the current input.
const std::uint8_t* answerBytes = nullptr;
// AnswerInCall has no parameter for the input, so each run sets these two before either rating.
std::size_t answerSize = 0;

// A manager that completes every query inside the send with the current input as its answer.
int AnswerInCall(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
                 sq_net_completion completion, std::uint32_t, std::int32_t, std::uint32_t, void* user_data) {
  RPL_Packet* answer = nullptr;
  // If no answer packet can be made, the query is refused and its completion is never called.
  if (RPL_PacketInit(&answer) != 1) return SQ_NETSEND_REFUSED;
  if (RPL_PacketSetData(answer, answerBytes, static_cast<std::int32_t>(answerSize)) != 1) {
    // If the bytes cannot be loaded, the completion still runs, with SQ_ERROR and no answer, and
    // the unused packet is destroyed here.
    completion(handle, kind, sequence, user_data, SQ_ERROR, packet, nullptr);
    RPL_PacketDestroy(&answer);
    return SQ_NETSEND_COMPLETED;
  }
  // On success the answer packet goes to the completion and is not destroyed here.
  completion(handle, kind, sequence, user_data, SQ_OK, packet, answer);
  return SQ_NETSEND_COMPLETED;
}

int StopNothing(sq_handle*) { return 0; }

void DiscardRecord(std::uint32_t, std::uint32_t, const char*) {}

struct Rater {
  Rater() {
    SQ_Init();
    SQ_HandleCreate(&handle, "serial", "client", "product", "1.0");
    SQ_LogFunctionSet(handle, DiscardRecord);
    SQ_AttributesCreate(handle, &attributes);
    handle->network.lookups = sqsdk::kSwitchOn;
    // The table is static, so it outlives the constructor that hands its address to the manager.
    static const sq_netmanager_ops ops = {AnswerInCall, StopNothing};
    sq_netmanager_attach(handle, &ops);
  }
  sq_handle* handle = nullptr;
  sq_attributes* attributes = nullptr;
};

void ReadUrlResult(const std::uint8_t* data, std::size_t size, std::uint32_t capacity) {
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) return;
  const rpl::OwnedPacket packet(created);
  if (RPL_PacketSetData(created, data, static_cast<std::int32_t>(size)) != 1) return;
  std::uint16_t reputation = 0;
  std::uint32_t flags = 0;
  // Count is read and written: it goes in as the room and comes back as the number of categories
  // found, so it is reset to the capacity before every read.
  std::uint32_t count = capacity;
  std::vector<std::uint16_t> categories(capacity);
  // The loop reads results one after another until a read fails to return 1.
  while (RPL_PacketReadUrlResult(created, &reputation, &flags, &count, categories.data()) == 1) {
    Check(count <= capacity);
    count = capacity;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Size 2 is the smallest input: one selector byte and at least one answer byte.
  if (size < 2 || size > (1 << 16)) return 0;
  static Rater rater;
  answerBytes = data + 1;
  answerSize = size - 1;
  // Bit 0 of the first byte chooses the flag. The same byte also sets the URL reader's room at the
  // end, so the two choices are tied.
  const std::uint32_t flags = (data[0] & 1) != 0 ? SQ_RATE_KEEP_RESPONSE_FIELDS : 0;
  static const char kGreeting[] = "mx.example.net";
  static const char kSender[] = "a@mail.example.co.uk";
  static const char kRecipient[] = "b@example.org";
  Drel_Addr server{};
  Drel_AddrFromString(DREL_AF_INET, "192.0.2.1", &server);
  sq_message_info message{};
  message.greeting = kGreeting;
  message.greeting_length = sizeof kGreeting - 1;
  message.server = &server;
  message.sender = kSender;
  message.sender_length = sizeof kSender - 1;
  message.recipient = kRecipient;
  message.recipient_length = sizeof kRecipient - 1;
  // Whatever the answer bytes hold, each rating must end with SQ_OK or SQ_ERROR.
  const int rated = SQ_RateMessage(rater.handle, &message, flags, rater.attributes);
  Check(rated == SQ_OK || rated == SQ_ERROR);
  const int spam = SQ_RateIPSpam(rater.handle, &server, flags, rater.attributes);
  Check(spam == SQ_OK || spam == SQ_ERROR);
  // The capacity runs from 1 to 64: a first byte of 130 gives 130 % 64 + 1 = 3.
  ReadUrlResult(data + 1, size - 1, 1u + data[0] % 64);
  return 0;
}
