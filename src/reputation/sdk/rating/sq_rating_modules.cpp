// A handle's rating modules: its task queue and the state tables of its rating flows.
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/rating/sq_rateconn.h"
#include "reputation/sdk/rating/sq_rateipspam.h"
#include "reputation/sdk/rating/sq_ratemsg.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/rating/sq_session.h"

namespace {

// Takes every session nobody collected.
std::vector<sq_session*> TakeAllSessions(sq_session_record& record) {
  std::lock_guard guard(record.lock);
  std::vector<sq_session*> sessions(record.live.begin(), record.live.end());
  record.live.clear();
  return sessions;
}

}  // namespace

int sq_rating_modules_init(sq_handle* handle) noexcept {
  sq_rating_modules& modules = handle->ratings;
  if (sq_taskqueue_create(&modules.queue) != 1 || sq_taskqueue_start(modules.queue) != 1) return 1;
  // The flows' tables in their fixed order; the first that cannot be made stops the rest.
  return sq_rateurl_init(handle) == 0 && sq_rateconn_init(handle) == 0 && sq_rateipspam_init(handle) == 0 &&
                 sq_ratemsg_init(handle) == 0
             ? 0
             : 1;
}

void sq_rating_modules_cleanup(sq_handle* handle) noexcept {
  sq_rating_modules& modules = handle->ratings;
  if (modules.queue != nullptr) sq_taskqueue_stop(modules.queue);
  try {
    for (sq_session* session : TakeAllSessions(modules.sessions)) sqsdk::DestroySession(session);
  } catch (...) {
    // No memory for the list: the sessions stay allocated, as they would without this step.
  }
  sq_taskqueue_destroy(&modules.queue);
  sq_rateconn_cleanup(handle);
  sq_rateipspam_cleanup(handle);
  sq_ratemsg_cleanup(handle);
  sq_rateurl_cleanup(handle);
}
