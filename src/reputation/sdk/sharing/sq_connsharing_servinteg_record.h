// The sharing record of a handle, its connected clients and its relayed requests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/containers/drel_uniqueid.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/threads/drel_lock.h"

namespace sharing {

inline constexpr std::uint32_t kServintegMagic = 0x53475653;  // "SVGS"
inline constexpr std::uint32_t kStateStartFailed = 2;
inline constexpr std::uint32_t kFirstRelayId = 1;
inline constexpr std::uint32_t kLastRelayId = 0xFFFF;
inline constexpr std::int32_t kRelayIdSizeHint = 512;
// The requests one client may have relayed and unanswered; more are refused with an error
// packet, so that one client cannot take every relay id.
inline constexpr std::uint32_t kMaxInFlightPerClient = 64;

struct BufferDeleter {
  void operator()(Drel_Buffer* buffer) const noexcept { Drel_BufferDestroy(&buffer); }
};
using OwnedBuffer = std::unique_ptr<Drel_Buffer, BufferDeleter>;

// How the service hands bytes to a client: the transport's write, or a test's sink.
using ClientSink = std::uint32_t (*)(void* context, sq_ipc_transport_client* client, const void* bytes,
                                     std::uint32_t length);

// What the service keeps while it runs, besides the transport itself: the relay ids, the
// clients, and copies of the handle's settings that the transport reads as long as it runs.
struct Service {
  Drel_UniqueIdHandle relayIds = DREL_UNIQUEID_HANDLE_NULL;
  std::map<sq_ipc_transport_client*, std::unique_ptr<sq_connsharing_servinteg_client>> clients;
  sqsdk::SqPipeKeyLocation location;
  sqsdk::SqSecurityAttributesCopy pipeSecurity;
  sq_ipc_registry_location registryLocation{};
  SECURITY_ATTRIBUTES keyAttributes{};
  SECURITY_ATTRIBUTES pipeAttributes{};
  ClientSink sink = nullptr;
  void* sinkContext = nullptr;

  ~Service();
};

}  // namespace sharing

struct sq_connsharing_servinteg_client {
  sq_ipc_transport_client* client = nullptr;
  std::uint32_t clientId = 0;
  sharing::OwnedBuffer received;  // bytes not parsed yet
  std::uint32_t state = SQ_CONNSHARING_SERVINTEG_CS_OK;
  // Its requests relayed and not yet answered.
  std::uint32_t inFlight = 0;
  // What its deadline at the transport stands for now (sharing::Watch).
  std::uint32_t watched = 0;
};

struct sq_connsharing_servinteg_instancedata {
  std::uint32_t magic = sharing::kServintegMagic;
  sq_handle* handle = nullptr;
  drel::OwnedMutex mutex;
  std::uint32_t nextClientId = 1;
  sq_ipc_transport_context* servinteg_instdata_ipctransport_context = nullptr;
  sq_ipc_transport_config servinteg_instdata_ipctransport_config{};
  // The relay ids and the client tree: there while the service runs.
  std::unique_ptr<sharing::Service> service;
  // Counts the services started, so that a late completion finds out whether its service
  // is still the one that runs.
  std::uint64_t generation = 0;
  void* startRequest = SQ_CONNSHARING_SERVINTEG_NO_EVENT;
  std::uint32_t startRequestFlag = 0;
  std::uint32_t state = 0;
};

namespace sharing {

// One relayed request: whom to answer, under which packet id.
struct Relay {
  sq_ipc_transport_client* client = nullptr;
  std::uint32_t clientId = 0;
  std::uint32_t packetId = 0;
  std::uint64_t generation = 0;
};

// The handle's record, when the handle is valid and has one.
sq_connsharing_servinteg_instancedata* RecordOf(sq_handle* handle);

// Serves through `sink` instead of a transport (tests and the fuzz target drive the
// service's reading and relaying without pipes). False when a part cannot be made.
bool ServeThrough(sq_handle* handle, ClientSink sink, void* sinkContext);

// Encodes the packet and hands it to the client; false when it could not be handed over
// for another reason than the client going away.
bool SendPacket(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client,
                const sq_connsharing_ipc_ipcpacket& packet);
// Gives the client the deadline its stream calls for now, at the transport: its first
// packet, or the packet it has begun, must arrive within its time; one that holds nothing
// (no packet begun, no request in flight) is idle. The record's mutex held.
void Watch(sq_connsharing_servinteg_instancedata& record, sq_connsharing_servinteg_client& element);
// Disconnects the client at the transport (it gave its stream up).
void Disconnect(sq_connsharing_servinteg_instancedata& record, sq_connsharing_servinteg_client& element);

// An error packet with the code.
bool SendError(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client, std::uint32_t packetId,
               std::uint16_t code);

}  // namespace sharing
