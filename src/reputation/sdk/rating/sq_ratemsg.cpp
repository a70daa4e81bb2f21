// Rating a mail message: a session made from copies of the caller's inputs, run to its end.
#include <cstring>

#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/rating/sq_ratemsg.h"

using namespace sqsdk;

namespace {

// Deletes the session as its own type through a unique_ptr, which also frees each MessageInput
// copy; _message_session_create hands it to LookupSessionStart as the session's destroy hook.
void DestroyMessageSession(sq_session* session) {
  std::unique_ptr<sq_message_session> owned(static_cast<sq_message_session*>(session));
}

// A terminated copy of the text (the domain encoders measure the sender's domain up to its
// terminator); false when memory is short. A null text stays absent.
bool CopyInput(const char* bytes, std::uint32_t length, MessageInput& out) {
  // An absent text is no failure: out keeps null bytes and length 0, so text() gives null and the
  // query writers treat that input as missing.
  if (bytes == nullptr) return true;
  // The length is widened before adding 1, so a length of 0xFFFFFFFF asks for 4294967296 bytes
  // instead of wrapping to 0.
  auto copy = drel::MakeBytesNoThrow(std::size_t{length} + 1);
  if (!copy) return false;
  // An empty but present text still becomes a one-byte copy holding only the terminator, so text()
  // is non-null with length 0.
  if (length > 0) std::memcpy(copy.get(), bytes, length);
  copy[length] = '\0';
  out.bytes = std::move(copy);
  out.length = length;
  return true;
}

bool CopyInputs(const sq_message_info& info, sq_message_session& session) {
  if (info.server != nullptr) {
    session.serverGiven = true;
    // The address is copied by value; serverGiven is what tells WriteServer to write it.
    session.server = *info.server;
  }
  session.recipientTag = info.recipient_tag;
  // Stops at the first copy that cannot be allocated; the caller then drops the half-filled
  // session and reports SQ_NOMEM.
  return CopyInput(info.greeting, info.greeting_length, session.greeting) &&
         CopyInput(info.sender, info.sender_length, session.sender) &&
         CopyInput(info.recipient, info.recipient_length, session.recipient) &&
         CopyInput(info.subject, info.subject_length, session.subject) &&
         CopyInput(info.body, info.body_length, session.body) &&
         CopyInput(info.message, info.message_length, session.message);
}

int RateMessage(sq_handle* handle, const sq_message_info* info, std::uint32_t flags, sq_attributes* attributes) {
  if (!sq_handle_rating_allowed(handle, kAreaMessageRating)) return SQ_ERROR;
  if (info == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaMessageRating, "Invalid message parameter");
    return SQ_ERROR;
  }
  if (!sq_attributes_valid(attributes)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaMessageRating, "Invalid attributes parameter");
    return SQ_ERROR;
  }
  sq_message_session* session = nullptr;
  const int created = _message_session_create(handle, info, flags, attributes, &session);
  // Only a session created with SQ_OK is run; otherwise the creation status, SQ_NOMEM, goes back
  // to the caller.
  return created == SQ_OK ? LookupRun(MessageFlow(), session, attributes) : created;
}

}  // namespace

int _message_session_create(sq_handle* handle, const sq_message_info* message, std::uint32_t flags,
                            sq_attributes* attributes, sq_message_session** out_session) noexcept {
  // message is dereferenced without a null check, so callers must pass a non-null one; RateMessage
  // rejects null before calling this.
  auto session = drel::MakeNoThrow<sq_message_session>();
  if (!session || !CopyInputs(*message, *session)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaMessageRating, "Unable to allocate memory for object");
    return SQ_NOMEM;
  }
  // Ownership moves to *out_session only after the session is started; on the earlier return the
  // unique_ptr frees it.
  LookupSessionStart(*session, handle, flags, kMessageQueryGroup, attributes, DestroyMessageSession);
  *out_session = session.release();
  return SQ_OK;
}

extern "C" int SQ_RateMessage(sq_handle* handle, const sq_message_info* message, uint32_t flags,
                              sq_attributes* attributes) noexcept {
  // Liveness is checked before any trace because tracing goes through the handle; a dead handle
  // gets SQ_ERROR with no trace.
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaMessageRating, "args(%p, 0x%x, %p)", static_cast<const void*>(message), flags,
                 static_cast<void*>(attributes));
  return TraceExit(handle, kAreaMessageRating, __func__, RateMessage(handle, message, flags, attributes));
}
