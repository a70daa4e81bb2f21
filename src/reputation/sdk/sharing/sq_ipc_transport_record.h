// The transport's records: the context, one client per pipe instance, and the messages
// that other threads (and the worker itself) leave for the worker.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_transport.h"
#include "reputation/sdk/sharing/sq_owned_handle.h"
#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/threads/drel_thread.h"

namespace sharing {

inline constexpr std::uint32_t kContextMagic = 0x54504953;  // "SIPT"
inline constexpr std::uint32_t kClientMagic = 0x43504953;   // "SIPC"
inline constexpr std::uint32_t kTransportWorkerStackKb = 116;
inline constexpr DWORD kReadyWaitMillis = 10000;

// Client statuses.
enum ClientStatus : std::uint32_t {
  kListening = 0,
  kConnected = 1,
  kReadPending = 2,
  kDisconnected = 3,
  kAnnouncing = 4,
  kAnnounced = 5,
};

// Message types.
enum MessageType : std::uint32_t {
  kMessageIgnored = 0,
  kMessageDisconnect = 2,
  kMessageAnnounce = 3,
  kMessageStop = 5,
  kMessageWrite = 6,
};

using Bytes = std::unique_ptr<unsigned char[]>;

struct PendingWrite {
  Bytes bytes;
  std::uint32_t length = 0;
};

struct Message {
  std::uint32_t type = kMessageIgnored;
  sq_ipc_transport_client* client = nullptr;
  std::uint32_t value = 0;  // a disconnect's reason, a stop's value
  Bytes bytes;              // a write's bytes
  std::uint32_t length = 0;
};

}  // namespace sharing

struct sq_ipc_transport_client {
  std::uint32_t magic = sharing::kClientMagic;
  sq_ipc_transport_context* context = nullptr;
  sharing::OwnedHandle pipe;
  std::uint32_t status = sharing::kListening;
  drel::OwnedMutex lock;
  std::atomic<std::uint32_t> references{0};
  std::uint32_t destroyDeferred = 0;
  // The disposable event was reported: the owner may destroy the client from now on.
  bool announced = false;

  sharing::Bytes readBuffer;
  std::uint32_t readLength = 0;
  sharing::OwnedHandle readEvent;  // the client's key in the tree
  OVERLAPPED readOverlapped{};

  std::uint32_t writePending = 0;
  std::uint64_t writeSince = 0;  // when the write in flight began to wait (GetTickCount64)
  sharing::Bytes writeBuffer;
  std::uint32_t writeLength = 0;
  sharing::OwnedHandle writeEvent;
  OVERLAPPED writeOverlapped{};
  std::deque<sharing::PendingWrite> pendingWrites;
  // Bytes of the write in flight and of the pending writes.
  std::size_t queuedBytes = 0;

  DWORD processId = 0;        // of the client connected, as the system records it
  std::uint64_t deadline = 0;  // GetTickCount64 when it is disconnected (0: none)
  bool idleDeadline = false;   // counts only while instances run short
};

struct sq_ipc_transport_context {
  std::uint32_t magic = sharing::kContextMagic;
  const sq_ipc_transport_config* configuration = nullptr;
  std::uint32_t state = SQ_IPC_TRANSPORT_STATE_IDLE;
  drel::OwnedMutex lock;
  Drel_Thread worker = nullptr;
  unsigned long workerId = 0;
  // Connected clients, by their read event.
  std::map<HANDLE, sq_ipc_transport_client*> clients;
  sq_ipc_transport_client* listener = nullptr;
  std::deque<sharing::Message> messages;
  std::uint32_t callbackResult = 0;
  sharing::OwnedHandle queueEvent;  // manual reset: signalled exactly while messages are queued
  sharing::OwnedHandle stopEvent;   // auto reset
  std::uint32_t stopValue = 0;
  std::uint32_t inCallback = 0;
  sharing::OwnedHandle readyEvent;  // auto reset
  std::uint32_t ready = 0;

  // Every client the context made and has not freed, in or out of the tree.
  std::map<sq_ipc_transport_client*, std::unique_ptr<sq_ipc_transport_client>> owned;
  // Clients whose destruction was asked for during a callback.
  std::vector<sq_ipc_transport_client*> deferred;
  // The path of the pipe the first instance made, for the further ones.
  std::string pipePath;
  // The worker published the name or took over one that was published: it withdraws it at
  // its end.
  bool ownsName = false;
};

namespace sharing {

// Changes the state along the allowed transitions; false (nothing changed) otherwise.
bool SetState(sq_ipc_transport_context& context, std::uint32_t to);

// Appends a message and signals the queue event; false when it could not be queued.
bool Post(sq_ipc_transport_context& context, Message message);
// Posts a disconnect for the client unless one is posted already, and marks it disconnected.
void PostDisconnect(sq_ipc_transport_context& context, sq_ipc_transport_client& client, std::uint32_t reason);

// The worker's holds on a client: a reference and its lock. Releasing the last reference of
// a disconnected client announces its destruction.
void Acquire(sq_ipc_transport_client& client);
void Release(sq_ipc_transport_client& client);

// Reports an event (the context lock held; it is released during the callback). For an
// event about `client`, which the caller has acquired, the client is released during the
// call and acquired again afterwards unless it was destroyed: true then.
bool Report(sq_ipc_transport_context& context, std::uint32_t event, std::uint32_t status, void* data,
            sq_ipc_transport_client* client);

// A new pipe instance: the first (published name, or a new one published), or a further
// one of the same path. 0 and the client, or the failure's result.
std::uint32_t CreateInstance(sq_ipc_transport_context& context, bool first, sq_ipc_transport_client*& out);
// Closes the client's pipe, events and buffers and drops its pending writes.
void CloseClient(sq_ipc_transport_client& client);
// Frees a client the context owns.
void FreeClient(sq_ipc_transport_context& context, sq_ipc_transport_client* client);

// The clients whose deadline has passed at `now` (an idle one only while instances run
// short) are disconnected; the milliseconds until the next deadline that counts, or
// INFINITE.
DWORD DisconnectDue(sq_ipc_transport_context& context, std::uint64_t now);
// Whether the client's process holds its share of instances already (the client not
// counted); the client's process id is recorded.
bool PastProcessShare(sq_ipc_transport_context& context, sq_ipc_transport_client& client);

// The worker's handlers; false ends the worker's loop as a failure.
bool ProcessMessage(sq_ipc_transport_context& context);
bool HandleRead(sq_ipc_transport_context& context, sq_ipc_transport_client& client);
bool HandleWrite(sq_ipc_transport_context& context, sq_ipc_transport_client& client);
// A write message for the client: started, or queued behind the write in flight.
void QueueWrite(sq_ipc_transport_context& context, sq_ipc_transport_client& client, Bytes bytes,
                std::uint32_t length);

// The worker thread's start function.
unsigned int TransportWorker(void* context);

// The context whose magic is right, else null.
sq_ipc_transport_context* Valid(sq_ipc_transport_context* context);
// Whether the transport was made usable in this process.
bool GloballyInitialised();

}  // namespace sharing
