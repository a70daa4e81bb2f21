// Rating sessions: the leading part every flow's session shares, and the handle's record of
// the sessions alive. A session is taken for collection only while it is recorded, so a
// pointer to a session that is gone is refused without reading it, and only one call
// collects a session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/rating/sq_query_fields.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/rating/sq_task.h"

namespace sqsdk {
inline constexpr std::uint32_t kSessionMagic = 0x45544152;
}  // namespace sqsdk

struct sq_session : sq_task {
  std::uint32_t sessionMagic = 0;
  sq_handle* handle = nullptr;
  std::uint32_t flags = 0;
  sq_rate_callback callback = nullptr;
  void* userData = nullptr;
  std::atomic<std::uint32_t> outstanding{0};  // cloud queries not answered yet
  Drel_TimeVal start{};
  std::unique_ptr<unsigned char[]> query;  // the query as sent
  std::uint32_t queryLength = 0;
  std::atomic<std::uint32_t> status{0};  // 0 while all is well, else the rating's result
  std::uint32_t groupTag = 0;
  sqsdk::FieldList fields;  // the caller's query fields
  // Frees the flow's whole session record.
  void (*destroy)(sq_session* session) = nullptr;
  // Who collects it: a synchronous call collects its own session; otherwise, with a
  // callback, it may be collected once its completion has reached the callback, and without
  // one once its task has ended.
  bool synchronous = false;
  bool delivered = false;  // under the record's lock
};

// The sessions of one handle that are alive.
struct sq_session_record {
  std::mutex lock;
  std::unordered_set<sq_session*> live;
};

// The handle's rating modules: the task queue, the state tables of the flows and the
// sessions alive.
struct sq_rating_modules {
  sq_taskqueue* queue = nullptr;
  sq_fsm* connection = nullptr;
  sq_fsm* ipSpam = nullptr;
  sq_fsm* message = nullptr;
  sq_fsm* url = nullptr;
  sq_session_record sessions;
};

// Whether ratings may run on the handle: it is valid and does not run the connection-sharing
// service (mode 2). A refused live handle is traced in `area`: "Rating is not allowed on
// provided sq handle".
bool sq_handle_rating_allowed(sq_handle* handle, std::uint32_t area = sqsdk::kAreaHandle) noexcept;

// Creates and starts the task queue, then the flows' state tables: 0, or 1 at the first
// failure.
int sq_rating_modules_init(sq_handle* handle) noexcept;
// Stops the queue (the tasks still queued end with EXCEPTION), frees the sessions nobody
// collected, destroys the queue and the tables.
void sq_rating_modules_cleanup(sq_handle* handle) noexcept;

namespace sqsdk {

// What a collecting call may do with a session.
enum class Collect {
  kInvalid,      // not a session of this handle (any more)
  kSynchronous,  // a synchronous call waits for it and collects it
  kPending,      // its rating has not reached its caller yet
  kTaken,        // the caller owns it now and must output and destroy it
};

// Records a new session; false when memory is short.
bool AddSession(sq_handle* handle, sq_session* session) noexcept;
// A session of this handle that is alive.
bool IsLiveSession(sq_handle* handle, const sq_session* session) noexcept;
// Takes the session for collection when it may be collected now.
Collect TakeForCollection(sq_handle* handle, sq_session* session) noexcept;
// Takes a session its own (synchronous) call collects.
void TakeOwnSession(sq_handle* handle, sq_session* session) noexcept;
// Marks the session as handed to its callback and reads the callback while the session is
// certainly alive; false when it is not a live session.
bool DeliverSession(sq_handle* handle, sq_session* session, sq_rate_callback& callback, void*& user_data) noexcept;
// Ends the session's task record and frees the session.
void DestroySession(sq_session* session) noexcept;

// The process-wide session through which failures before a session ran reach callbacks.
sq_session* ErrorSession() noexcept;

}  // namespace sqsdk
