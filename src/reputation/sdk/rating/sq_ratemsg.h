// The message rating: one mail transaction (greeting name, sending server, sender, recipient,
// subject and body or the whole message) asked of the cloud in one query.
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/rating/sq_lookup_flow.h"

namespace sqsdk {

// The group of the message query (the connection's is 9, the request header's 6).
inline constexpr std::uint32_t kMessageQueryGroup = 11;

// A copy of one of the caller's texts, terminated; absent when the caller gave none.
struct MessageInput {
  std::unique_ptr<unsigned char[]> bytes;
  std::uint32_t length = 0;

  const char* text() const { return reinterpret_cast<const char*>(bytes.get()); }
};

}  // namespace sqsdk

struct sq_message_session : sq_lookup_session {
  sqsdk::MessageInput greeting;
  bool serverGiven = false;
  Drel_Addr server{};
  sqsdk::MessageInput sender;
  sqsdk::MessageInput recipient;
  std::uint8_t recipientTag = 0;
  sqsdk::MessageInput subject;
  sqsdk::MessageInput body;
  sqsdk::MessageInput message;
  // The reputation: the sum of the answer's fields 2 and 3, once one of them came.
  std::int32_t total = 0;
  bool rated = false;
};

namespace sqsdk {
const LookupFlow& MessageFlow() noexcept;
}  // namespace sqsdk

// A session for the message with the caller's flags and query fields (taken from the
// attributes): SQ_OK, or SQ_NOMEM.
int _message_session_create(sq_handle* handle, const sq_message_info* message, std::uint32_t flags,
                            sq_attributes* attributes, sq_message_session** out_session) noexcept;

// The message flow's state table of a handle: 0, or 1 when it cannot be made.
int sq_ratemsg_init(sq_handle* handle) noexcept;
int sq_ratemsg_cleanup(sq_handle* handle) noexcept;

int _message_state_check_sq(sq_task* task) noexcept;
int _message_state_sq_lookup(sq_task* task) noexcept;
int _message_state_sq_response(sq_task* task) noexcept;
int _message_state_failure(sq_task* task) noexcept;
int _message_state_finish(sq_task* task) noexcept;
void _message_sq_callback(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, void* user_data,
                          std::int32_t status, RPL_Packet* request, RPL_Packet* response);
