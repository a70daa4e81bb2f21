// Sending and receiving framed packets on a network connection.
#include <cstring>
#include <memory>
#include <new>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/transport/sq_ssl_transport.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Clears the error pair and runs the certificate check until it has passed once: 1 verified,
// SQ_NET_NOT_READY, or SQ_NET_ERROR with the pair set to a handshake error.
int Verify(sq_handle* handle, sq_conn* conn, std::int32_t* error_pair) {
  // The pair is cleared on every call, so after a not-ready or successful result the caller sees
  // zeros rather than an earlier handshake error.
  if (error_pair != nullptr) error_pair[0] = error_pair[1] = 0;
  // Once a connection has passed, later sends and receives skip the certificate check entirely.
  if (conn->verified != 0) return 1;
  const int verified = SslVerifyCn(handle, conn);
  // SslVerifyCn gives 0 while the handshake still runs; that becomes a not-ready result so the
  // network manager calls again later.
  if (verified == 0) return SQ_NET_NOT_READY;
  if (verified < 0) {
    if (error_pair != nullptr) error_pair[0] = error_pair[1] = kNetErrorHandshake;
    return SQ_NET_ERROR;
  }
  conn->verified = 1;
  // The negotiation time, measured from conn->start, is recorded only once per connection, because
  // the flag set just above keeps this branch from running again.
  sq_netstats_push_sslnegot_sample(handle, conn->start);
  return 1;
}

}  // namespace

int sq_ssl_network_send_func_ex(std::uint16_t relay_id, std::uint32_t connection_id, const unsigned char* payload,
                                std::int32_t length, void* context, void* record, std::int32_t* error_pair) noexcept {
  auto* handle = static_cast<sq_handle*>(context);
  // These checks run before SQ_TRACE_ENTER, so a rejected call leaves no trace. A null payload is
  // accepted only with a length of 0.
  if (!IsLiveHandle(handle) || !sq_conn_check(record) || length < 0 || (payload == nullptr && length > 0))
    return SQ_NET_ERROR;
  auto* conn = static_cast<sq_conn*>(record);
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u, %u, %d)", static_cast<unsigned>(relay_id), connection_id, length);
  // Nothing is framed or written until the certificate check has passed; its not-ready or error
  // result is returned as it is.
  if (const int verified = Verify(handle, conn, error_pair); verified != 1)
    return TraceExit(handle, kAreaTransport, __func__, verified);

  // Header plus payload: a length of 100 gives a frame of 116 bytes. The length is checked to be
  // non-negative above, so the cast cannot wrap.
  const std::size_t total = static_cast<std::size_t>(length) + kUttHeaderSize;
  // The nothrow form turns an allocation failure into SQ_NET_ERROR instead of an exception
  // escaping this noexcept function.
  std::unique_ptr<unsigned char[]> frame(new (std::nothrow) unsigned char[total]);
  if (!frame) return TraceFailure(handle, kAreaTransport, __func__, "Out of memory", SQ_NET_ERROR);
  UttHeader header;
  header.length = static_cast<std::uint32_t>(length);
  header.relayId = relay_id;
  // Magic and version keep their header defaults; only the length, relay id and request flag are
  // set per packet.
  header.flag = kUttFlagRequest;
  WriteUttHeader(header, frame.get());
  if (length > 0) std::memcpy(frame.get() + kUttHeaderSize, payload, static_cast<std::size_t>(length));

  std::size_t written = 0;
  // The TLS layer may accept only part of the frame per write, so writing continues from the
  // offset reached.
  while (written < total) {
    const int n = Drel_SSL_Write(conn->ssl, frame.get() + written, static_cast<int>(total - written));
    if (n < 0) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Could not write UTT frame: %s", SslErrorText(conn->ssl));
      return TraceExit(handle, kAreaTransport, __func__, SQ_NET_ERROR);
    }
    // A write of 0 before any byte went out means retry later; after part of the frame it is an
    // error, since the frame buffer is freed on return and a later call would start a new header
    // mid-frame.
    if (n == 0) return TraceExit(handle, kAreaTransport, __func__, written == 0 ? SQ_NET_NOT_READY : SQ_NET_ERROR);
    written += static_cast<std::size_t>(n);
  }
  // The caller gets the payload's length, not the frame's: 100, not 116.
  return TraceExit(handle, kAreaTransport, __func__, length);
}

int sq_ssl_network_receive_func_ex(std::uint16_t* relay_id, std::uint32_t connection_id, unsigned char* buffer,
                                   std::uint32_t size, void* context, void* record,
                                   std::int32_t* error_pair) noexcept {
  auto* handle = static_cast<sq_handle*>(context);
  // Unlike send, a null buffer is refused even when size is 0.
  if (!IsLiveHandle(handle) || !sq_conn_check(record) || buffer == nullptr) return SQ_NET_ERROR;
  auto* conn = static_cast<sq_conn*>(record);
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u, %u)", connection_id, size);
  if (const int verified = Verify(handle, conn, error_pair); verified != 1)
    return TraceExit(handle, kAreaTransport, __func__, verified);

  // A read of the TLS layer: 0 nothing yet, -1 closed, -2 error.
  auto read = [conn](unsigned char* into, int want) {
    const int n = Drel_SSL_Read(conn->ssl, into, want);
    // Every negative TLS result reaches the assembler as -1, which it reports as kClosed.
    return n < 0 ? -1 : n;
  };
  // The partial frame lives in conn->incoming, so a frame split across many calls is gathered
  // piece by piece.
  const UttAssembler::Status status = conn->incoming.Collect(read);
  if (status == UttAssembler::Status::kNotReady) return TraceExit(handle, kAreaTransport, __func__, SQ_NET_NOT_READY);
  if (status == UttAssembler::Status::kClosed) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Could not read UTT frame: %s", SslErrorText(conn->ssl));
    return TraceExit(handle, kAreaTransport, __func__, SQ_NET_ERROR);
  }
  const UttHeader& header = conn->incoming.header();
  // The fields are tested in the same order as UttHeaderFault, so the trace names the first one
  // that failed; the last case is a length above kUttMaxPayload.
  if (status == UttAssembler::Status::kBadFrame) {
    if (header.magic != kUttMagic)
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "UTT response had wrong magic: 0x%x", header.magic);
    else if (header.version != kUttVersion)
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "UTT response had wrong version: %u", header.version);
    else if (header.flag != kUttFlagResponse)
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "UTT response had wrong flag set: %u",
               static_cast<unsigned>(header.flag));
    else
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "UTT response payload too large: %u", header.length);
    return TraceExit(handle, kAreaTransport, __func__, SQ_NET_ERROR);
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "validated UTT header on connection %d",
           static_cast<int>(connection_id));
  // The relay id is reported only for a whole, valid frame.
  if (relay_id != nullptr) *relay_id = header.relayId;
  const auto& payload = conn->incoming.payload();
  // A frame may hold up to 65536 bytes but the caller's buffer can be smaller; e.g. size 4096 with
  // a 5000-byte payload fails, and the frame is dropped by the next Collect.
  if (payload.size() > size) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "UTT response payload too large: %u", header.length);
    return TraceExit(handle, kAreaTransport, __func__, SQ_NET_ERROR);
  }
  if (!payload.empty()) std::memcpy(buffer, payload.data(), payload.size());
  // The payload is at most kUttMaxPayload bytes, so its size fits in int.
  return TraceExit(handle, kAreaTransport, __func__, static_cast<int>(payload.size()));
}
