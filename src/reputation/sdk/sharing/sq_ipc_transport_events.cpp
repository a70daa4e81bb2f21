// The worker's queue of messages, its holds on clients, and how it reports events to the
// owner: with no lock of the transport held, a client's destruction deferred while the
// callback runs, a non-zero answer turned into an orderly stop.
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

namespace sharing {

bool Post(sq_ipc_transport_context& context, Message message) {
  try {
    context.messages.push_back(std::move(message));
  } catch (...) {
    return false;
  }
  SetEvent(context.queueEvent.get());
  return true;
}

void PostDisconnect(sq_ipc_transport_context& context, sq_ipc_transport_client& client, std::uint32_t reason) {
  if (client.status >= kDisconnected) return;
  Message disconnect;
  disconnect.type = kMessageDisconnect;
  disconnect.client = &client;
  disconnect.value = reason;
  // Without memory for the message the client stays connected; its next I/O tries again.
  if (Post(context, std::move(disconnect))) client.status = kDisconnected;
}

void Acquire(sq_ipc_transport_client& client) {
  client.references.fetch_add(1);
  Drel_MutexLock(client.lock.get());
}

void Release(sq_ipc_transport_client& client) {
  Drel_MutexUnlock(client.lock.get());
  if (client.references.fetch_sub(1) != 1 || client.status != kDisconnected) return;
  client.status = kAnnouncing;
  Message announce;
  announce.type = kMessageAnnounce;
  announce.client = &client;
  if (Post(*client.context, std::move(announce))) client.status = kAnnounced;
}

bool Report(sq_ipc_transport_context& context, std::uint32_t event, std::uint32_t status, void* data,
            sq_ipc_transport_client* client) {
  if (context.state != SQ_IPC_TRANSPORT_STATE_RUNNING && context.state != SQ_IPC_TRANSPORT_STATE_STOPPING)
    return false;
  sq_ipc_transport_callback_data callbackData{event, data, context.callbackResult != 0 ? 1u : 0u, context.state};
  if (client != nullptr) Release(*client);
  const sq_ipc_transport_config* config = context.configuration;
  if (context.state == SQ_IPC_TRANSPORT_STATE_STOPPING && event != SQ_IPC_TRANSPORT_EVENT_STOPPED)
    status = SQ_IPC_TRANSPORT_FAILED;
  context.inCallback = 1;
  Drel_MutexUnlock(context.lock.get());
  const std::uint32_t answer = config->callback(&context, event, status, &callbackData, config->user_data);
  Drel_MutexLock(context.lock.get());
  context.inCallback = 0;
  if (context.callbackResult == 0) context.callbackResult = answer;

  bool destroyed = false;
  for (sq_ipc_transport_client* gone : std::exchange(context.deferred, {})) {
    destroyed = destroyed || gone == client;
    FreeClient(context, gone);
  }
  if (answer != 0) {
    SetState(context, SQ_IPC_TRANSPORT_STATE_STOPPING);
    SetEvent(context.stopEvent.get());
  }
  if (client != nullptr && !destroyed) Acquire(*client);
  return destroyed;
}

}  // namespace sharing
