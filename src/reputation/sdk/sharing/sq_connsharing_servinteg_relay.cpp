// Relaying a client's request to the cloud through the handle's network manager, and
// answering the client once the manager completes it: exactly once, or not at all when the
// request never reached the manager.
#include <limits>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg_record.h"
#include "reputation/sdk/transport/sq_netmanager.h"

using namespace sqsdk;

namespace sharing {
namespace {

// Maps the manager's status to the result code sent to the client. Any status other than ok,
// timeout and error becomes OTHER.
std::uint16_t ResultOf(std::int32_t status) {
  switch (status) {
    case SQ_OK: return SQ_CONNSHARING_IPC_RESULT_OK;
    case SQ_TIMEOUT: return SQ_CONNSHARING_IPC_RESULT_TIMEOUT;
    case SQ_ERROR: return SQ_CONNSHARING_IPC_RESULT_FAILED;
    default: return SQ_CONNSHARING_IPC_RESULT_OTHER;
  }
}

// The request's lifetime over all its attempts, held to what 32 bits carry.
std::uint32_t TotalTimeout(std::uint32_t perAttempt, std::uint32_t attempts) {
  // The product is widened to 64 bits before the multiply. For example, 30,000,000 per attempt
  // times 200 attempts is 6,000,000,000, which is above 4,294,967,295, so the cap is returned.
  const std::uint64_t total = std::uint64_t{perAttempt} * attempts;
  return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(total);
}

// Answers the relayed request's client with a response packet (the record's mutex held).
void Answer(sq_connsharing_servinteg_instancedata& record, const Relay& relay, std::int32_t status,
            rpl::OwnedPacket& response) {
  sq_handle* handle = record.handle;
  const auto found = record.service->clients.find(relay.client);
  if (found == record.service->clients.end()) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "cannot locate IPC client handle in tree");
    return;
  }
  // The same transport client pointer may now belong to a newer connection, and the per-connection
  // id keeps this answer from reaching it.
  if (found->second->clientId != relay.clientId) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "client id from tree element does not match with client id parameter");
    return;
  }
  // The guard keeps the count from wrapping below zero.
  if (found->second->inFlight > 0) --found->second->inFlight;
  // Once its last answer is counted out, Watch can move the client to the idle deadline.
  Watch(record, *found->second);
  sq_connsharing_ipc_ipcpacket packet;
  if (sq_connsharing_ipc_ipcpacket_init_type(&packet, SQ_CONNSHARING_IPC_TYPE_RESPONSE, 0) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "cannot init packet data for response packet");
    return;
  }
  auto& body = *static_cast<sq_connsharing_ipc_body_response*>(packet.body);
  // Only a success carries the manager's response: the body's own rpl is destroyed and replaced by
  // it. Any other status sends just the result code.
  if (status == SQ_OK) {
    RPL_PacketDestroy(&body.rpl);
    body.rpl = response.release();
  }
  body.result = ResultOf(status);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "committing value to pp_sqreqresponse->pd_reqoperresult: %hu",
           body.result);
  packet.packet_id = relay.packetId;
  if (!SendPacket(record, relay.client, packet))
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "cannot send response packet");
  // After a successful init, the packet is uninitialized on every path, including a failed send.
  sq_connsharing_ipc_ipcpacket_uninit(&packet);
}

}  // namespace
}  // namespace sharing

using namespace sharing;

extern "C" {

// Takes one parsed packet from ReadChunk, under the record's mutex. A packet that is not a
// request, or a client at its in-flight limit, gets an error answer under the packet's id. A
// request with an RPL payload is copied, given a relay id and a Relay record, and handed to the
// network manager; the completion callback answers it later.
int sq_connsharing_servinteg_process_ipc_packet(sq_connsharing_servinteg_instancedata* record,
                                                sq_connsharing_servinteg_client* element,
                                                sq_connsharing_ipc_ipcpacket* packet) noexcept {
  if (record == nullptr || element == nullptr || packet == nullptr || !record->service) return 0;
  sq_handle* handle = record->handle;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%p, %p)", static_cast<void*>(element), static_cast<void*>(packet));
  drel::MutexGuard guard(record->mutex);
  if (packet->type != SQ_CONNSHARING_IPC_TYPE_REQUEST) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport,
             "calling sq_connsharing_serverinteg_send_ipc_error_packet() with error code: %hu",
             static_cast<unsigned short>(SQ_CONNSHARING_IPC_ERROR_BAD_TYPE));
    if (!SendError(*record, element->client, packet->packet_id, SQ_CONNSHARING_IPC_ERROR_BAD_TYPE))
      return TraceFailure(handle, kAreaTransport, __func__, "cannot send ipc error packet", 0);
    return TraceExit(handle, kAreaTransport, __func__, 1);
  }
  // Worked example: a client with 64 unanswered requests gets BUSY for its 65th request, and that
  // request is not relayed.
  if (element->inFlight >= kMaxInFlightPerClient) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "ipc client has %u requests in flight: request %u refused",
             element->inFlight, packet->packet_id);
    if (!SendError(*record, element->client, packet->packet_id, SQ_CONNSHARING_IPC_ERROR_BUSY))
      return TraceFailure(handle, kAreaTransport, __func__, "cannot send ipc error packet", 0);
    return TraceExit(handle, kAreaTransport, __func__, 1);
  }
  const auto& request = *static_cast<const sq_connsharing_ipc_body_request*>(packet->body);
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  if (RPL_PacketGetWhole(request.rpl, &bytes, &length) != 1)
    return TraceFailure(handle, kAreaTransport, __func__, "cannot get RPL packet data buffer pointer", 0);
  if (length <= 0) {
    // Nothing to ask the cloud: not relayed, so not answered (the client's own time-out applies).
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "ipc request without an RPL packet is not relayed");
    return TraceExit(handle, kAreaTransport, __func__, 1);
  }
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1)
    return TraceFailure(handle, kAreaTransport, __func__, "cannot init RPL packet from IPC request packet", 0);
  // The copy is owned here until the manager accepts it, so each early return frees it.
  rpl::OwnedPacket copy(created);
  if (RPL_PacketSetData(created, bytes, length) != 1)
    return TraceFailure(handle, kAreaTransport, __func__, "cannot set RPL packet data buffer pointer", 0);

  auto relay = drel::MakeNoThrow<Relay>();
  std::uint32_t relayId = 0;
  // Without a relay record or a free relay id, the request is dropped with success: it is not
  // relayed, so it is never answered.
  if (!relay || Drel_UniqueId_Acquire(record->service->relayIds, &relayId) != 1)
    return TraceExit(handle, kAreaTransport, __func__, 1);
  *relay = Relay{element->client, element->clientId, packet->packet_id, record->generation};
  // Counted before the send: a completion inside the send already uncounts it.
  ++element->inFlight;
  // The relay record goes to the manager as the completion's context. The request's timeout, its
  // attempt count and their capped product bound the manager's retries.
  const int sent = sq_netmanager_send(handle, static_cast<std::uint16_t>(relayId), 0, created,
                                      sq_connsharing_servinteg_sq_callback, request.timeout_us,
                                      static_cast<std::int32_t>(request.attempts),
                                      TotalTimeout(request.timeout_us, request.attempts), relay.get());
  // A refused request never reaches the completion, so its count and its relay id are given back
  // here.
  if (sent == SQ_NETSEND_REFUSED) {
    // The request stayed ours: nothing will answer it.
    --element->inFlight;
    Drel_UniqueId_Release(record->service->relayIds, relayId);
    return TraceExit(handle, kAreaTransport, __func__, 1);
  }
  // Queued, or already completed during the call: either way the completion owns the
  // packet and the relay record, and answers the client.
  copy.release();
  relay.release();
  return TraceExit(handle, kAreaTransport, __func__, 1);
}

// The network manager's completion. It takes ownership of the relay record and both packets at
// once, so every return frees them. Under the mutex it answers the client, then gives the relay id
// back to the pool.
void sq_connsharing_servinteg_sq_callback(sq_handle* handle, uint16_t relay_id, uint32_t sequence, void* relay_record,
                                          int32_t status, RPL_Packet* request, RPL_Packet* response) noexcept {
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%hu, %u, %p, %d)", relay_id, sequence, relay_record, status);
  const std::unique_ptr<Relay> relay(static_cast<Relay*>(relay_record));
  const rpl::OwnedPacket ownedRequest(request);
  rpl::OwnedPacket ownedResponse(response);
  sq_connsharing_servinteg_instancedata* record = RecordOf(handle);
  // A success without a response counts as broken input, and nothing is answered.
  if (record == nullptr || !relay || request == nullptr || (status == SQ_OK && response == nullptr)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport,
             "one or more pre-conditions failed in sq_connsharing_servinteg_sq_callback()");
    return;
  }
  drel::MutexGuard guard(record->mutex);
  // A service stopped since the request was relayed has nobody left to answer, and its
  // relay ids went with it.
  if (!record->service || record->generation != relay->generation) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "cannot locate IPC client handle in tree");
    return;
  }
  Answer(*record, *relay, status, ownedResponse);
  // A relay id of 0 is not released to the pool.
  if (relay_id != 0) Drel_UniqueId_Release(record->service->relayIds, relay_id);
}

}  // extern "C"
