// What other threads ask of a transport: start and stop its worker, write to a client,
// free a client whose destruction was announced.
#include <cstring>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

using namespace sharing;

namespace {

// False while no worker thread exists; otherwise compares the caller's thread id with the id the
// worker stored for itself when it began.
bool OnWorker(const sq_ipc_transport_context& context) {
  return context.worker != nullptr && context.workerId == Drel_ThreadSelfId();
}

// The client, when the context has it.
sq_ipc_transport_client* Owned(sq_ipc_transport_context& context, sq_ipc_transport_client* client) {
  // A lookup in the owned map keeps a pointer the context never made, or has freed, from being
  // used; every caller holds the context lock around it.
  return context.owned.count(client) != 0 ? client : nullptr;
}

// Does `change` to a connected client of a running transport (both locks held); the
// result as sq_ipc_transport_disconnect_client.
template <class Change>
uint32_t OnConnected(sq_ipc_transport_context* context, sq_ipc_transport_client* client, Change change) {
  // The context lock is taken before the client lock, and ownership is checked before the client's
  // own lock is touched, so a freed client is never locked.
  if (Valid(context) == nullptr || client == nullptr) return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
  drel::MutexGuard guard(context->lock);
  if (Owned(*context, client) == nullptr) return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
  if (context->state != SQ_IPC_TRANSPORT_STATE_RUNNING) return SQ_IPC_TRANSPORT_WRONG_STATE;
  drel::MutexGuard clientGuard(client->lock);
  // A disconnected client gets its own result; listening, announcing and announced clients get
  // WRONG_STATE.
  if (client->status == kDisconnected) return SQ_IPC_TRANSPORT_DISCONNECTED;
  if (client->status != kConnected && client->status != kReadPending) return SQ_IPC_TRANSPORT_WRONG_STATE;
  change(*context, *client);
  return SQ_IPC_TRANSPORT_OK;
}

}  // namespace

extern "C" {

uint32_t sq_ipc_transport_process_start(sq_ipc_transport_context* context,
                                        const sq_ipc_transport_config* config) noexcept {
  if (Valid(context) == nullptr) return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
  {
    drel::MutexGuard guard(context->lock);
    // Only an idle transport starts. A missing config or callback, or too many instances, asks for
    // the failed state instead of leaving it idle.
    if (context->state != SQ_IPC_TRANSPORT_STATE_IDLE) return SQ_IPC_TRANSPORT_WRONG_STATE;
    if (config == nullptr || config->callback == nullptr || config->max_instances > SQ_IPC_TRANSPORT_MAX_INSTANCES) {
      SetState(*context, SQ_IPC_TRANSPORT_STATE_FAILED);
      return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
    }
    // The fields the worker sets are cleared so that a restart does not see the previous run's
    // values; the ready event is reset before the thread exists, so the wait below sees only this
    // worker's signal.
    context->ready = 0;
    context->callbackResult = 0;
    context->stopValue = 0;
    context->ownsName = false;
    context->pipePath.clear();
    ResetEvent(context->readyEvent.get());
    ResetEvent(context->stopEvent.get());
    // Only the pointer is kept: the config must outlive the worker, which reads it until its end.
    context->configuration = config;
    // The worker first takes the context lock, so it waits until this block ends and then finds
    // the running state set below.
    if (Drel_ThreadCreate(&context->worker, 0, kTransportWorkerStackKb, TransportWorker, context) == 0) {
      SetState(*context, SQ_IPC_TRANSPORT_STATE_FAILED);
      if (context->listener != nullptr) FreeClient(*context, std::exchange(context->listener, nullptr));
      context->configuration = nullptr;
      return SQ_IPC_TRANSPORT_FAILED;
    }
    SetState(*context, SQ_IPC_TRANSPORT_STATE_RUNNING);
  }
  // The wait is bounded by kReadyWaitMillis; the worker sets ready only once its first pipe
  // instance was made, and the flag is read under the lock.
  WaitForSingleObject(context->readyEvent.get(), kReadyWaitMillis);
  drel::MutexGuard guard(context->lock);
  return context->ready != 0 ? SQ_IPC_TRANSPORT_OK : SQ_IPC_TRANSPORT_FAILED;
}

uint32_t sq_ipc_transport_process_stop(sq_ipc_transport_context* context, uint32_t stop_value) noexcept {
  if (Valid(context) == nullptr) return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
  {
    drel::MutexGuard guard(context->lock);
    if (context->state != SQ_IPC_TRANSPORT_STATE_RUNNING) return SQ_IPC_TRANSPORT_WRONG_STATE;
    // The worker cannot wait for itself.
    if (OnWorker(*context)) return SQ_IPC_TRANSPORT_FAILED;
    // Stopping makes writes and client changes fail with WRONG_STATE; the stop message queues
    // behind those already posted, which the worker handles first.
    SetState(*context, SQ_IPC_TRANSPORT_STATE_STOPPING);
    Message stop;
    stop.type = kMessageStop;
    stop.value = stop_value;
    Post(*context, std::move(stop));
  }
  unsigned int exitCode = 0;
  // The join runs without the context lock, which the worker needs to finish; exit code 1 comes
  // only from a clean end of the worker.
  if (Drel_ThreadJoin(&context->worker, &exitCode) == 0 || exitCode != 1) return SQ_IPC_TRANSPORT_FAILED;
  drel::MutexGuard guard(context->lock);
  // Cleared only after the join, since the worker reads the configuration up to its last step.
  context->configuration = nullptr;
  return SQ_IPC_TRANSPORT_OK;
}

uint32_t sq_ipc_transport_write(sq_ipc_transport_context* context, sq_ipc_transport_client* client,
                                const void* bytes, uint32_t length) noexcept {
  if (Valid(context) == nullptr || client == nullptr || bytes == nullptr || length == 0)
    return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
  drel::MutexGuard guard(context->lock);
  if (Owned(*context, client) == nullptr) return SQ_IPC_TRANSPORT_INVALID_ARGUMENT;
  if (context->state != SQ_IPC_TRANSPORT_STATE_RUNNING) return SQ_IPC_TRANSPORT_WRONG_STATE;
  {
    drel::MutexGuard clientGuard(client->lock);
    // A listening instance has no client to write to yet.
    if (client->status == kListening || client->status == kAnnouncing || client->status == kAnnounced)
      return SQ_IPC_TRANSPORT_WRONG_STATE;
    if (client->status == kDisconnected) return SQ_IPC_TRANSPORT_DISCONNECTED;
  }
  // The caller's bytes are copied into a buffer the message owns, so the caller's buffer is free
  // again on return.
  Message write;
  write.type = kMessageWrite;
  write.client = client;
  write.bytes = drel::MakeBytesNoThrow(length);
  write.length = length;
  if (!write.bytes) return SQ_IPC_TRANSPORT_FAILED;
  std::memcpy(write.bytes.get(), bytes, length);
  return Post(*context, std::move(write)) ? SQ_IPC_TRANSPORT_OK : SQ_IPC_TRANSPORT_FAILED;
}

uint32_t sq_ipc_transport_disconnect_client(sq_ipc_transport_context* context,
                                            sq_ipc_transport_client* client) noexcept {
  return OnConnected(context, client, [](sq_ipc_transport_context& owner, sq_ipc_transport_client& connected) {
    PostDisconnect(owner, connected, SQ_IPC_TRANSPORT_REASON_BROKEN);
  });
}

uint32_t sq_ipc_transport_set_client_deadline(sq_ipc_transport_context* context, sq_ipc_transport_client* client,
                                              uint32_t milliseconds, int idle) noexcept {
  return OnConnected(context, client, [&](sq_ipc_transport_context& owner, sq_ipc_transport_client& connected) {
    // 0 removes the deadline. With GetTickCount64 at 5000 and 200 ms, the deadline is 5200; it is
    // sooner when there was none or the old one was later.
    const std::uint64_t deadline = milliseconds == 0 ? 0 : GetTickCount64() + milliseconds;
    const bool sooner = deadline != 0 && (connected.deadline == 0 || deadline < connected.deadline);
    connected.deadline = deadline;
    connected.idleDeadline = idle != 0;
    // The worker looks at its deadlines again (a later one it finds when the earlier passes).
    if (sooner) Post(owner, Message{});
  });
}

// 1 when the client was freed or its freeing deferred, 0 otherwise.
int sq_ipc_transport_destroy_client(sq_ipc_transport_context* context, sq_ipc_transport_client* client) noexcept {
  if (Valid(context) == nullptr || client == nullptr) return 0;
  drel::MutexGuard guard(context->lock);
  // A client may be destroyed only after its disposable event was reported.
  if (Owned(*context, client) == nullptr || client->status != kAnnounced || !client->announced) return 0;
  // During a callback the client is only listed; the flag keeps a second call from listing it
  // twice, and that call still returns 1. When the list cannot grow, 0 is returned and the flag
  // stays clear.
  if (context->inCallback != 0) {
    if (client->destroyDeferred == 0) {
      try {
        context->deferred.push_back(client);
      } catch (...) {
        return 0;
      }
    }
    client->destroyDeferred = 1;
    return 1;
  }
  FreeClient(*context, client);
  return 1;
}

}  // extern "C"
