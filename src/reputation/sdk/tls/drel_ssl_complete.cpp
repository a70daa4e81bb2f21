/*
 * Drives a connecting TLS connection through the client handshake and readies it for records once
 * the handshake is done. CompleteConnection runs one handshake step per call and reports 1, 0 or
 * -1. When a step reports the handshake done, FinishHandshake reads the record sizes, sizes the
 * write buffer, fetches the server certificate and applies the chain and name checks that the
 * connection's flags require. Drel_SSL_IsConnected and Drel_SSL_Read call CompleteConnection while
 * the state is connecting.
 */
#include <cstring>

#include "reputation/sdk/base/drel_error_text.h"
#include "reputation/sdk/tls/drel_ssl_internal.h"
#include "reputation/sdk/tls/drel_ssl_server_check.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace drel {
namespace {

// The handshake is done: the sizes of records, the server's certificate and its check.
bool FinishHandshake(Drel_SSL* connection) {
  // The state is set first, and any later failure goes through Drel_SSL_SetError, which moves it
  // on to the error state.
  connection->state = DREL_SSL_CONNECTED;
  CtxtHandle* context = authdata_get_context(connection->tls);
  const SECURITY_STATUS sizes = QueryContextAttributesA(context, SECPKG_ATTR_STREAM_SIZES, &connection->sizes);
  if (sizes != SEC_E_OK) {
    Drel_SSL_SetError(connection, "Error reading SECPKG_ATTR_STREAM_SIZES: %s",
                      StatusText(static_cast<uint32_t>(sizes)).text);
    return false;
  }
  // Compacting drops the consumed handshake bytes, so reading starts at the first application
  // record left in the buffer.
  if (Drel_BufferCompact(connection->io) != 1) {
    Drel_SSL_SetError(connection, "Error reseting io buffer");
    return false;
  }
  const SecPkgContext_StreamSizes& s = connection->sizes;
  // One record needs room for header, body and trailer. For example, sizes 5, 16384 and 36 give a
  // 16425-byte buffer.
  connection->writeBuffer = MakeBytesNoThrow(std::size_t{s.cbHeader} + s.cbMaximumMessage + s.cbTrailer);
  if (!connection->writeBuffer) {
    Drel_SSL_SetError(connection, "%s(): Out of memory", "_ssl_complete_client_handshake");
    return false;
  }

  PCCERT_CONTEXT server = nullptr;
  const SECURITY_STATUS remote = QueryContextAttributesA(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server);
  if (remote != SEC_E_OK) {
    Drel_SSL_SetError(connection, "could not retrieve server certificate: %s",
                      StatusText(static_cast<uint32_t>(remote)).text);
    return false;
  }
  // From here the connection owns the returned context and frees it along with its other
  // certificates.
  connection->serverCertificate.reset(server);
  // Both checks are computed once, and the flags decide which of them can fail the connection, so
  // clearing a flag accepts that check's failure.
  const ServerCheck check = CheckServer(server, connection->caCertificate.get(), connection->hostName.get());
  if (!check.chainVerified && (connection->flags & DREL_SSL_VERIFY_CHAIN) != 0) {
    Drel_SSL_SetError(connection, "Could not authenticate server");
    return false;
  }

  auto name = MakeBytesNoThrow(kSslCommonNameSize);
  if (!name) {
    Drel_SSL_SetError(connection, "Out of memory allocating common name");
    return false;
  }
  connection->commonName.reset(reinterpret_cast<char*>(name.release()));
  // The result is not checked; the name serves the mismatch message and
  // Drel_SSL_GetPeerCommonName.
  CertGetNameStringA(server, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                     connection->commonName.get(), static_cast<DWORD>(kSslCommonNameSize));
  // The name check comes after the common name is read, so the message can show both names.
  if (!check.nameMatched && (connection->flags & DREL_SSL_VERIFY_NAME) != 0) {
    Drel_SSL_SetError(connection, "Common name mismatch: %s != %s\n", connection->commonName.get(),
                      connection->hostName.get());
    return false;
  }
  return true;
}

}  // namespace

StatusText::StatusText(uint32_t code) {
  if (Drel_ErrorText(code, text, sizeof text) == 0) text[0] = '\0';
}

int CompleteConnection(Drel_SSL* connection) noexcept {
  if (connection == nullptr) {
    Drel_SSL_SetError(nullptr, "%s(): Invalid argument", "_ssl_complete_connection");
    return -1;
  }
  // The error state answers -1 without new text, so the first failure's message stays.
  switch (connection->state) {
    case DREL_SSL_CONNECTING: {
      int done = 0;
      // Runs one handshake step over the socket. done turns nonzero when the handshake finished
      // or, on failure, when the peer closed.
      const SECURITY_STATUS status = authdata_client_handshake(connection->tls, connection->socket,
                                                               connection->hostName.get(), connection->io, 0, &done,
                                                               nullptr);
      connection->lastStatus = status;
      if (status != SEC_E_OK) {
        // Every failure leaves its text. A peer that closed leaves the connection
        // disconnected; any other failure in its error state.
        Drel_SSL_SetError(connection, "TLS handshake failed: %s", StatusText(static_cast<uint32_t>(status)).text);
        // Set after Drel_SSL_SetError, which has just moved the connection into the error state;
        // otherwise that state would stand.
        if (done != 0) connection->state = DREL_SSL_DISCONNECTED;
        return -1;
      }
      // The status is OK but the handshake is not done, so more handshake data is needed and the
      // caller calls again later.
      if (done == 0) return 0;
      return FinishHandshake(connection) ? 1 : -1;
    }
    case DREL_SSL_CONNECTED:
      return 1;
    case DREL_SSL_DISCONNECTED:
      // Text is added only when none exists, so an earlier cause is kept. Setting it still moves
      // the connection into the error state.
      if (connection->errorText == nullptr) Drel_SSL_SetError(connection, "Cannot complete a disconnected connection");
      return -1;
    case DREL_SSL_CLOSING:
      if (connection->errorText == nullptr) Drel_SSL_SetError(connection, "Cannot complete a closed connection");
      return -1;
    case DREL_SSL_ERROR:
      return -1;
    default:
      Drel_SSL_SetError(connection, "%s(): Internal error, unhandled state", "_ssl_complete_connection");
      return -1;
  }
}

}  // namespace drel

extern "C" int Drel_SSL_IsConnected(Drel_SSL* connection) noexcept {
  if (connection == nullptr) {
    Drel_SSL_SetError(nullptr, "%s(): Invalid argument", "Drel_SSL_IsConnected");
    return -1;
  }
  // A connecting connection is driven one handshake step further, and that step's answer is passed
  // through.
  if (connection->state == DREL_SSL_CONNECTING) return drel::CompleteConnection(connection);
  if (connection->state == DREL_SSL_CONNECTED) return 1;
  // Any other state answers -1. When no text was recorded yet, one is set, which also moves the
  // connection into the error state.
  if (connection->errorText == nullptr) Drel_SSL_SetError(connection, "%s(): Disconnected", "Drel_SSL_IsConnected");
  return -1;
}
