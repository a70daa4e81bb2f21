// Receiving on the pipe connection: one packet of the service parsed from the receive buffer
// per call, its RPL response handed to the network manager, or its status, or the failure
// that ends the connection.
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_peek.h"
#include "reputation/sdk/sharing/sq_csnetipc_record.h"

using namespace sqsdk;

namespace csnetipc {
namespace {

constexpr char kReceive[] = "sq_csnetipc_networkfunction_receive";

// Initialises the packet on construction and uninitialises it on every return, Fail included;
// copying is deleted so the uninit runs only once. handle is set after construction and used only
// to log a failed uninit.
struct ParsedPacket {
  sq_connsharing_ipc_ipcpacket packet{};
  ParsedPacket() { sq_connsharing_ipc_ipcpacket_init(&packet); }
  ~ParsedPacket() {
    if (sq_connsharing_ipc_ipcpacket_uninit(&packet) != 1) LogUninit();
  }
  ParsedPacket(const ParsedPacket&) = delete;
  ParsedPacket& operator=(const ParsedPacket&) = delete;
  sq_handle* handle = nullptr;

 private:
  void LogUninit() const { CSNETIPC_LOG(handle, SQ_LOG_ERROR, kReceive, "packet uninit failed"); }
};

// Ends the connection for good: state 4 and the reason in the result record.
int Fail(sq_handle* handle, sq_csnetipc_connection& connection, sq_csnetipc_result* result, std::uint32_t reason,
         const char* message) {
  CSNETIPC_LOG(handle, SQ_LOG_ERROR, kReceive, "%s", message);
  SetError(connection, SQ_CSNETIPC_STATE_FAILED);
  // Only the result type and the reason are set; the packet id and flag fields are 0.
  if (result != nullptr) *result = {SQ_CSNETIPC_RESULT_ERROR, reason, 0, 0};
  return TraceExit(handle, kAreaTransport, kReceive, -1);
}

// A response of result 0: its RPL packet copied out.
int Deliver(sq_handle* handle, sq_csnetipc_connection& connection, const sq_connsharing_ipc_ipcpacket& packet,
            unsigned char* buffer, std::uint32_t size, std::uint32_t* outLength, sq_csnetipc_result* result) {
  // Example: with a 512-byte caller buffer, a 300-byte RPL packet is copied and 300 is returned,
  // while a 600-byte one fails the whole connection instead of being cut short.
  RPL_Packet* rpl = static_cast<sq_connsharing_ipc_body_response*>(packet.body)->rpl;
  std::int32_t length = 0;
  if (RPL_PacketGetLength(rpl, &length) != 1 || length < 0)
    return Fail(handle, connection, result, SQ_CSNETIPC_REASON_GENERAL, "cannot retrieve rpl packet data size");
  if (length == 0) {
    // An empty RPL packet is reported as a status for its packet id, and the call returns 1
    // instead of a length.
    if (result != nullptr) *result = {SQ_CSNETIPC_RESULT_STATUS, 0, packet.packet_id, 0};
    if (outLength != nullptr) *outLength = 0;
    return TraceExit(handle, kAreaTransport, kReceive, 1);
  }
  if (static_cast<std::uint32_t>(length) > size)
    return Fail(handle, connection, result, SQ_CSNETIPC_REASON_GENERAL,
                "retrieved rpl packet data size does not fit into the caller's buffer -- reporting read error");
  std::int32_t copied = length;
  if (RPL_PacketCopyOut(rpl, buffer, &copied) != 1)
    return Fail(handle, connection, result, SQ_CSNETIPC_REASON_GENERAL, "cannot retrieve rpl packet data");
  // A copy that reports a different count than the length read just before is also treated as
  // ending the connection.
  if (copied != length)
    return Fail(handle, connection, result, SQ_CSNETIPC_REASON_GENERAL,
                "unexpected difference in the retrieved rpl packet data size value when copying the data into "
                "user's buffer");
  if (outLength != nullptr) *outLength = static_cast<std::uint32_t>(length);
  return TraceExit(handle, kAreaTransport, kReceive, length);
}

}  // namespace
}  // namespace csnetipc

using namespace csnetipc;

extern "C" {

int sq_csnetipc_networkfunction_receive(sq_handle* handle, uint32_t connection_id, unsigned char* buffer,
                                        uint32_t size, uint32_t* out_length, sq_csnetipc_connection* connection,
                                        sq_csnetipc_result* result) noexcept {
  if (!ValidHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u, %p, %u)", connection_id, static_cast<void*>(buffer), size);
  if (Valid(connection) == nullptr) return TraceFailure(handle, kAreaTransport, __func__, "invalid connection data", -1);
  // The result and length are cleared first, so every return below, including -2, leaves them
  // defined.
  if (result != nullptr) *result = {};
  if (out_length != nullptr) *out_length = 0;
  // A zero size or a null buffer fails the connection itself, not just this call.
  if (size == 0) return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_GENERAL, "Invalid max_data_size parameter");
  if (buffer == nullptr)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_GENERAL, "invalid parameter: data_ptr");
  // log is 0 because Fail already logs why the call was refused.
  if (sq_csnetipc_connection_can_read_operationalstate(handle, connection_id, connection, 0) != 1)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_GENERAL,
                "sq_csnetipc_networkfunction_receive(): function called in the wrong state");
  // A read that completed since the last wait is taken in and a new one started before parsing, so
  // this call sees the newest bytes.
  if (sq_csnetipc_private_processpendingread(handle, connection, 1) != 1)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_GENERAL,
                "sq_csnetipc_private_processpendingread() failed");
  return ReceiveBuffered(handle, *connection, buffer, size, out_length, result);
}

}  // extern "C"

namespace csnetipc {

// Returns -2 when no whole packet is buffered, a length or 1 for a delivered answer or status, 0
// for a time-out at the service, and -1 when the connection fails. dataReady stays set after each
// parsed packet, so the next wait returns at once and the caller parses again until the buffer
// runs dry.
int ReceiveBuffered(sq_handle* handle, sq_csnetipc_connection& connectionRef, unsigned char* buffer, std::uint32_t size,
                    std::uint32_t* out_length, sq_csnetipc_result* result) {
  sq_csnetipc_connection* connection = &connectionRef;
  if (connection->dataReady == 0) return TraceExit(handle, kAreaTransport, kReceive, -2);
  if (sharing::AnnouncesMoreThan(connection->received, SQ_CSNETIPC_MAX_PACKET)) {
    // Nothing of it is buffered further: the service cannot be followed any more.
    Drel_BufferClean(connection->received);
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_PACKET,
                "ipc server announced a packet larger than any response");
  }
  ParsedPacket parsed;
  parsed.handle = handle;
  const int parse = sq_connsharing_ipc_rawpacket_parseandcreate(connection->received, &parsed.packet);
  if (parse == SQ_CONNSHARING_IPC_PARSE_INCOMPLETE) {
    // Clearing dataReady makes the wait use the read event again until TakeIn brings more bytes.
    connection->dataReady = 0;
    return TraceExit(handle, kAreaTransport, kReceive, -2);
  }
  // Any code from BAD_MAGIC to BAD_VERSION inclusive is a malformed packet, and any other code
  // that is not OK is unknown; both end the connection with REASON_PACKET.
  if (parse >= SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC && parse <= SQ_CONNSHARING_IPC_PARSE_BAD_VERSION)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_PACKET, "Packet parsing failed");
  if (parse != SQ_CONNSHARING_IPC_PARSE_OK)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_PACKET, "Invalid packet parsing return");
  const sq_connsharing_ipc_ipcpacket& packet = parsed.packet;
  if (packet.type == SQ_CONNSHARING_IPC_TYPE_ERROR && packet.packet_id != 0) {
    // The service refused one request (it was busy, say): that request fails, the
    // connection serves on.
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kReceive, "received error response from server for request %u",
                 packet.packet_id);
    if (result != nullptr) *result = {SQ_CSNETIPC_RESULT_STATUS, 0, packet.packet_id, 1};
    return TraceExit(handle, kAreaTransport, kReceive, 1);
  }
  // An error packet with id 0 belongs to no request, so it ends the whole connection.
  if (packet.type == SQ_CONNSHARING_IPC_TYPE_ERROR)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_PACKET, "received error response from server");
  // Anything else that is not a response ends the connection with REASON_GENERAL.
  if (packet.type != SQ_CONNSHARING_IPC_TYPE_RESPONSE)
    return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_GENERAL, "unexpected packet type received from server");
  switch (static_cast<sq_connsharing_ipc_body_response*>(packet.body)->result) {
    case SQ_CONNSHARING_IPC_RESULT_OK:
      return Deliver(handle, *connection, packet, buffer, size, out_length, result);
    case SQ_CONNSHARING_IPC_RESULT_TIMEOUT:
      // The request ends through its own time-out in the network manager; the packet id
      // tells it that the service holds the request no longer.
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, kReceive, "request timed out at server");
      // Here the result type is NONE and the call returns 0, unlike the failed case below, which
      // is a status with its flag set.
      if (result != nullptr) *result = {SQ_CSNETIPC_RESULT_NONE, 0, packet.packet_id, 0};
      return TraceExit(handle, kAreaTransport, kReceive, 0);
    case SQ_CONNSHARING_IPC_RESULT_FAILED:
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, kReceive, "request failed by IPC server");
      if (result != nullptr) *result = {SQ_CSNETIPC_RESULT_STATUS, 0, packet.packet_id, 1};
      return TraceExit(handle, kAreaTransport, kReceive, 1);
    default:
      return Fail(handle, *connection, result, SQ_CSNETIPC_REASON_GENERAL, "other error in response at server");
  }
}

}  // namespace csnetipc
