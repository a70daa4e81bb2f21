// The transport's worker: one thread around one wait on every handle at once (the queue,
// each client's read and write, the listener, the stop), handling the lowest signalled one
// per wake; at its end it drains the clients, reports that it stopped and withdraws the name.
#include <algorithm>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

namespace sharing {
namespace {

// What woke the worker.
enum class Source { kQueue, kRead, kWrite, kListener, kStop };

struct WaitSet {
  std::vector<HANDLE> handles;
  std::vector<std::pair<Source, sq_ipc_transport_client*>> owners;
  // Until the first write in flight reaches its deadline; INFINITE without one.
  DWORD timeout = INFINITE;

  void Add(HANDLE handle, Source source, sq_ipc_transport_client* client = nullptr) {
    handles.push_back(handle);
    owners.emplace_back(source, client);
  }
};

// How the loop ended.
enum class End { kStopped, kFailed };

// Accepts the client on the listener, and on every new listener that is connected at once.
bool Accept(sq_ipc_transport_context& context) {
  for (;;) {
    sq_ipc_transport_client* client = context.listener;
    if (client->status == kListening) {
      DWORD ignored = 0;
      if (!GetOverlappedResult(client->pipe.get(), &client->readOverlapped, &ignored, FALSE))
        return GetLastError() == ERROR_IO_INCOMPLETE;
    }
    // A process past its share of instances is disconnected as it comes, unheard; the
    // instance listens again.
    if (PastProcessShare(context, *client)) {
      DisconnectNamedPipe(client->pipe.get());
      if (ConnectNamedPipe(client->pipe.get(), &client->readOverlapped)) {
        client->status = kConnected;
        continue;
      }
      const DWORD error = GetLastError();
      client->status = error == ERROR_PIPE_CONNECTED ? kConnected : kListening;
      if (error == ERROR_PIPE_CONNECTED) continue;
      return error == ERROR_IO_PENDING;
    }
    // The read event stays signalled, so the next wake starts the first read.
    try {
      context.clients.emplace(client->readEvent.get(), client);
    } catch (...) {
      return false;
    }
    client->status = kConnected;
    context.listener = nullptr;
    Acquire(*client);
    sq_ipc_transport_callback_datatype_client_connected data{client};
    Report(context, SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED, SQ_IPC_TRANSPORT_OK, &data, client);
    Release(*client);

    sq_ipc_transport_client* next = nullptr;
    const std::uint32_t made = CreateInstance(context, false, next);
    // With every instance busy there is no listener until a client leaves.
    if (made == SQ_IPC_TRANSPORT_BUSY) return true;
    if (made != SQ_IPC_TRANSPORT_OK) return false;
    context.listener = next;
    if (next->status != kConnected) return true;
  }
}

// Takes a disconnected client out of the tree, reports it and listens again if nobody does.
bool Disconnect(sq_ipc_transport_context& context, sq_ipc_transport_client& client, std::uint32_t reason) {
  Acquire(client);
  if (client.status != kAnnouncing && client.status != kAnnounced) client.status = kDisconnected;
  context.clients.erase(client.readEvent.get());
  CloseClient(client);
  sq_ipc_transport_callback_datatype_client_disconnected data{&client, reason};
  if (!Report(context, SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED, SQ_IPC_TRANSPORT_OK, &data, &client))
    Release(client);
  if (context.listener != nullptr || context.state != SQ_IPC_TRANSPORT_STATE_RUNNING) return true;
  sq_ipc_transport_client* next = nullptr;
  const std::uint32_t made = CreateInstance(context, false, next);
  if (made == SQ_IPC_TRANSPORT_OK) context.listener = next;
  return made == SQ_IPC_TRANSPORT_OK || made == SQ_IPC_TRANSPORT_BUSY;
}

void Announce(sq_ipc_transport_context& context, sq_ipc_transport_client& client) {
  Acquire(client);
  client.announced = true;
  sq_ipc_transport_callback_datatype_client_disposable data{&client};
  if (!Report(context, SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE, SQ_IPC_TRANSPORT_OK, &data, &client))
    Release(client);
}

// A client that has not taken a write within the deadline is given up: it would hold its
// instance and its answers for ever.
void DisconnectStalledWriters(sq_ipc_transport_context& context) {
  const std::uint64_t now = GetTickCount64();
  for (const auto& [event, client] : context.clients)
    if (client->writePending != 0 && now - client->writeSince >= SQ_IPC_TRANSPORT_WRITE_DEADLINE_MS)
      PostDisconnect(context, *client, SQ_IPC_TRANSPORT_REASON_BROKEN);
}

WaitSet BuildWaitSet(const sq_ipc_transport_context& context) {
  WaitSet set;
  set.Add(context.queueEvent.get(), Source::kQueue);
  const std::uint64_t now = GetTickCount64();
  for (const auto& [event, client] : context.clients) {
    set.Add(event, Source::kRead, client);
    set.Add(client->writeEvent.get(), Source::kWrite, client);
    if (client->writePending == 0) continue;
    const std::uint64_t deadline = client->writeSince + SQ_IPC_TRANSPORT_WRITE_DEADLINE_MS;
    set.timeout = std::min<DWORD>(set.timeout, deadline > now ? static_cast<DWORD>(deadline - now) : 0);
  }
  if (context.listener != nullptr) set.Add(context.listener->readEvent.get(), Source::kListener);
  set.Add(context.stopEvent.get(), Source::kStop);
  return set;
}

End Loop(sq_ipc_transport_context& context) {
  for (;;) {
    WaitSet set;
    try {
      set = BuildWaitSet(context);
    } catch (...) {
      return End::kFailed;
    }
    set.timeout = std::min(set.timeout, DisconnectDue(context, GetTickCount64()));
    if (set.handles.size() > MAXIMUM_WAIT_OBJECTS) return End::kFailed;
    Drel_MutexUnlock(context.lock.get());
    const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(set.handles.size()), set.handles.data(), FALSE,
                                               set.timeout);
    Drel_MutexLock(context.lock.get());
    if (woken == WAIT_TIMEOUT && set.timeout != INFINITE) {
      DisconnectStalledWriters(context);
      continue;
    }
    if (woken >= set.handles.size()) return End::kFailed;
    const auto [source, client] = set.owners[woken];
    bool handled = true;
    switch (source) {
      case Source::kQueue: handled = ProcessMessage(context); break;
      case Source::kRead: handled = HandleRead(context, *client); break;
      case Source::kWrite: handled = HandleWrite(context, *client); break;
      case Source::kListener:
        if (context.state == SQ_IPC_TRANSPORT_STATE_RUNNING)
          handled = Accept(context);
        else
          ResetEvent(context.listener->readEvent.get());
        break;
      case Source::kStop: return End::kStopped;
    }
    if (!handled) return End::kFailed;
  }
}

// Disconnects every client so that the owner hears of each once more, and empties the queue.
void Drain(sq_ipc_transport_context& context) {
  std::vector<sq_ipc_transport_client*> connected;
  try {
    for (const auto& [event, client] : context.clients) connected.push_back(client);
  } catch (...) {
  }
  for (sq_ipc_transport_client* client : connected) {
    if (client->status >= kDisconnected) continue;
    Message disconnect;
    disconnect.type = kMessageDisconnect;
    disconnect.client = client;
    disconnect.value = SQ_IPC_TRANSPORT_REASON_STOPPING;
    Post(context, std::move(disconnect));
  }
  while (!context.messages.empty()) ProcessMessage(context);
}

// The worker's end; returns the thread's exit code.
unsigned int Finish(sq_ipc_transport_context& context, End end) {
  // A stored callback value ends the transport in order, even when the loop failed after
  // it: every client is still reported as gone.
  if (end == End::kStopped || context.callbackResult != 0) Drain(context);
  if (context.listener != nullptr) FreeClient(context, std::exchange(context.listener, nullptr));
  const bool clean = end == End::kStopped && context.callbackResult == 0;
  const std::uint32_t status = clean ? SQ_IPC_TRANSPORT_OK
                                     : context.callbackResult != 0 ? context.callbackResult
                                                                   : SQ_IPC_TRANSPORT_FAILED;
  sq_ipc_transport_callback_datatype_stopped data{context.stopValue};
  Report(context, SQ_IPC_TRANSPORT_EVENT_STOPPED, status, &data, nullptr);
  SetState(context, clean ? SQ_IPC_TRANSPORT_STATE_IDLE : SQ_IPC_TRANSPORT_STATE_FAILED);
  if (context.ownsName) sq_ipc_pipename_unpublish(context.configuration->registry_location);
  context.ownsName = false;
  return clean ? 1 : 0;
}

}  // namespace

bool ProcessMessage(sq_ipc_transport_context& context) {
  if (context.messages.empty()) return false;
  Message message = std::move(context.messages.front());
  context.messages.pop_front();
  if (context.messages.empty())
    ResetEvent(context.queueEvent.get());
  else
    SetEvent(context.queueEvent.get());
  switch (message.type) {
    case kMessageDisconnect: return Disconnect(context, *message.client, message.value);
    case kMessageAnnounce: Announce(context, *message.client); return true;
    case kMessageStop:
      context.stopValue = message.value;
      SetEvent(context.stopEvent.get());
      return true;
    case kMessageWrite: QueueWrite(context, *message.client, std::move(message.bytes), message.length); return true;
    default: return true;
  }
}

unsigned int TransportWorker(void* argument) {
  auto& context = *static_cast<sq_ipc_transport_context*>(argument);
  drel::MutexGuard guard(context.lock);
  if (context.state != SQ_IPC_TRANSPORT_STATE_RUNNING && context.state != SQ_IPC_TRANSPORT_STATE_STOPPING) {
    SetEvent(context.readyEvent.get());
    return 0;
  }
  context.workerId = Drel_ThreadSelfId();
  sq_ipc_transport_client* first = nullptr;
  if (CreateInstance(context, true, first) == SQ_IPC_TRANSPORT_OK) {
    context.listener = first;
    context.ready = 1;
  }
  SetEvent(context.readyEvent.get());
  return Finish(context, context.ready != 0 ? Loop(context) : End::kFailed);
}

}  // namespace sharing
