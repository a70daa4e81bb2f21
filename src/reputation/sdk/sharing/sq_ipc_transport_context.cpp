// The transport's process-wide switch, its configuration defaults, and the life of a
// context: made idle, moved along its states, destroyed with what it still holds.
#include <atomic>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

namespace sharing {
namespace {

// Here it only gates config_set_defaults and context_create; clearing it leaves existing contexts
// as they are.
std::atomic<bool> globallyInitialised{false};

// The permitted moves between states: a failed context can only stay failed until it is destroyed,
// and an unknown state allows no move.
bool Allowed(std::uint32_t from, std::uint32_t to) {
  switch (from) {
    case SQ_IPC_TRANSPORT_STATE_IDLE: return to == SQ_IPC_TRANSPORT_STATE_RUNNING || to == SQ_IPC_TRANSPORT_STATE_FAILED;
    case SQ_IPC_TRANSPORT_STATE_RUNNING: return to == SQ_IPC_TRANSPORT_STATE_STOPPING || to == SQ_IPC_TRANSPORT_STATE_FAILED;
    case SQ_IPC_TRANSPORT_STATE_STOPPING:
      return to == SQ_IPC_TRANSPORT_STATE_IDLE || to == SQ_IPC_TRANSPORT_STATE_STOPPING ||
             to == SQ_IPC_TRANSPORT_STATE_FAILED;
    case SQ_IPC_TRANSPORT_STATE_FAILED: return to == SQ_IPC_TRANSPORT_STATE_FAILED;
    default: return false;
  }
}

}  // namespace

bool GloballyInitialised() { return globallyInitialised.load(); }

// A context counts only while its magic matches; destroy inverts it.
sq_ipc_transport_context* Valid(sq_ipc_transport_context* context) {
  return context != nullptr && context->magic == kContextMagic ? context : nullptr;
}

// A refused move leaves the state unchanged and returns false.
bool SetState(sq_ipc_transport_context& context, std::uint32_t to) {
  if (!Allowed(context.state, to)) return false;
  context.state = to;
  return true;
}

void CloseClient(sq_ipc_transport_client& client) {
  // Closing the pipe ends its operations in flight before the events and buffers go.
  client.pipe.close();
  client.readEvent.close();
  client.writeEvent.close();
  client.readBuffer.reset();
  client.writeBuffer.reset();
  client.writePending = 0;
  client.pendingWrites.clear();
  client.queuedBytes = 0;
}

// Only a client the context owns is closed; an unknown or already freed one is ignored, so a
// client named twice in the deferred list is freed once.
void FreeClient(sq_ipc_transport_context& context, sq_ipc_transport_client* client) {
  const auto found = context.owned.find(client);
  if (found == context.owned.end()) return;
  CloseClient(*client);
  client->magic = ~kClientMagic;
  // Erasing the entry destroys the owning pointer that holds the record, which frees it.
  context.owned.erase(found);
}

}  // namespace sharing

using namespace sharing;

extern "C" {

int sq_ipc_transport_global_init(void) noexcept {
  globallyInitialised.store(true);
  return 1;
}

int sq_ipc_transport_global_cleanup(void) noexcept {
  globallyInitialised.store(false);
  return 1;
}

int sq_ipc_transport_config_set_defaults(sq_ipc_transport_config* config) noexcept {
  if (!GloballyInitialised() || config == nullptr) return 0;
  *config = sq_ipc_transport_config{};
  return 1;
}

int sq_ipc_transport_context_create(sq_ipc_transport_context** out_context) noexcept {
  if (!GloballyInitialised() || out_context == nullptr) return 0;
  auto context = drel::MakeNoThrow<sq_ipc_transport_context>();
  if (!context || !context->lock.created()) return 0;
  context->queueEvent = ManualResetEvent(false);
  // The stop and ready events are auto-reset and start unsignalled.
  context->stopEvent = OwnedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  context->readyEvent = OwnedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Returning here drops the smart pointer, so a half-made context leaves nothing allocated.
  if (!context->queueEvent.valid() || !context->stopEvent.valid() || !context->readyEvent.valid()) return 0;
  *out_context = context.release();
  return 1;
}

int sq_ipc_transport_context_destroy(sq_ipc_transport_context** pointer) noexcept {
  if (pointer == nullptr || Valid(*pointer) == nullptr) return 0;
  sq_ipc_transport_context* context = *pointer;
  {
    drel::MutexGuard guard(context->lock);
    // A worker that failed, or stops on a callback's value, ends by itself: it is waited
    // for. A running one is not.
    const bool ending = context->state == SQ_IPC_TRANSPORT_STATE_STOPPING && context->worker != nullptr;
    if (context->state != SQ_IPC_TRANSPORT_STATE_IDLE && context->state != SQ_IPC_TRANSPORT_STATE_FAILED && !ending)
      return 0;
    // The worker cannot join itself, so a destroy from inside a callback is refused.
    if (context->worker != nullptr && context->workerId == Drel_ThreadSelfId()) return 0;
  }
  // Joined outside the lock: the worker takes that lock around every callback, so holding it here
  // would keep the worker from ending.
  if (context->worker != nullptr) Drel_ThreadJoin(&context->worker, nullptr);
  {
    drel::MutexGuard guard(context->lock);
    // Rechecked after the join: unless the worker left the context idle or failed, nothing is
    // freed.
    if (context->state != SQ_IPC_TRANSPORT_STATE_IDLE && context->state != SQ_IPC_TRANSPORT_STATE_FAILED) return 0;
  }
  std::unique_ptr<sq_ipc_transport_context> owned(context);
  // The listener and the clients index are dropped first; the owned map alone holds the records,
  // which are closed and then freed by clearing it.
  owned->listener = nullptr;
  owned->clients.clear();
  for (auto& [client, record] : owned->owned) CloseClient(*record);
  owned->owned.clear();
  owned->messages.clear();
  bool closed = true;
  // close() runs before the &&, so every event is closed even after one fails; any failure makes
  // the result 0, though the context is still freed and the pointer nulled.
  for (OwnedHandle* event : {&owned->queueEvent, &owned->stopEvent, &owned->readyEvent}) closed = event->close() && closed;
  owned->magic = ~kContextMagic;
  *pointer = nullptr;
  return closed ? 1 : 0;
}

uint32_t sq_ipc_transport_map_error(uint32_t system_error) noexcept {
  switch (system_error) {
    case ERROR_ACCESS_DENIED: return SQ_IPC_TRANSPORT_ACCESS_DENIED;
    case ERROR_INVALID_PARAMETER: return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
    case ERROR_PIPE_BUSY: return SQ_IPC_TRANSPORT_BUSY;
    default: return SQ_IPC_TRANSPORT_FAILED;
  }
}

}  // extern "C"
