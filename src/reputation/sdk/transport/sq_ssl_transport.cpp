/*
 * Supplies the TLS transport for a handle. sq_ssl_transport_install puts the connect, send,
 * receive and close callbacks into the handle's transport table, with the handle as their context.
 * The connect callback allocates an sq_conn stamped with kConnMagic and creates a TLS connection.
 * It applies the write timeout, the CA list and an optional client certificate from the handle's
 * network settings, opens the server path, and records the start time and socket. SslVerifyCn
 * later requires the connected peer's common name to begin with the server name prefix. The close
 * callback destroys the connection and frees the record.
 */
#include "reputation/sdk/transport/sq_ssl_transport.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "reputation/sdk/crypto/drel_pem.h"
#include "reputation/sdk/tls/drel_sslcompat.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr char kServerNamePrefix[] = "SolviqueServer";

// Callbacks get the handle back as an opaque context, and they return -1 when it is not a live
// handle.
sq_handle* Handle(void* context) {
  auto* handle = static_cast<sq_handle*>(context);
  return IsLiveHandle(handle) ? handle : nullptr;
}

// The PEM text normalised under `label`, in a buffer of length x 65 / 64 + `extra`; empty on
// failure.
bool NormalisePem(const std::string& text, const char* label, std::size_t extra, std::string& out) {
  // The buffer allows one byte more for every 64 input bytes, plus extra: 56 for CERTIFICATE and
  // 64 for RSA PRIVATE KEY. Example: 1280 bytes of certificate text get 1280 * 65 / 64 + 56 =
  // 1356. Drel_PemNormalize updates size to the length written, and the string is trimmed to it.
  std::size_t size = text.size() * 65 / 64 + extra;
  out.assign(size, '\0');
  if (Drel_PemNormalize(text.data(), text.size(), out.data(), &size, label) == 0) return false;
  out.resize(size);
  return true;
}

const unsigned char* TextBytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

namespace sqsdk {

// A null or empty library message is replaced with "unknown error", so traces always get a string.
const char* SslErrorText(const Drel_SSL* ssl) noexcept {
  const char* text = Drel_SSL_GetErrorMessage(ssl);
  return text != nullptr && text[0] != '\0' ? text : "unknown error";
}

// Returns 1 on success and -1 after a trace. The CA list is set only when one is configured. A
// client certificate is set only when both the certificate and the private key are configured;
// either one alone is ignored.
int SslSetAuthParams(sq_handle* handle, Drel_SSL* ssl) noexcept {
  const SqNetworkConfig& network = handle->network;
  try {
    std::string ca;
    if (!network.caCertificate.empty()) {
      if (!NormalisePem(network.caCertificate, "CERTIFICATE", 56, ca)) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot normalize CA cert for SSL connection");
        return -1;
      }
      if (Drel_SSL_SetCAList(ssl, TextBytes(ca), static_cast<int>(ca.size())) != 1) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot set CA for SSL connection: %s", SslErrorText(ssl));
        return -1;
      }
    }
    if (!network.clientCertificate.empty() && !network.privateKey.empty()) {
      std::string certificate;
      std::string key;
      if (!NormalisePem(network.clientCertificate, "CERTIFICATE", 56, certificate)) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot normalize client cert for SSL connection");
        return -1;
      }
      if (!NormalisePem(network.privateKey, "RSA PRIVATE KEY", 64, key)) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot normalize client key for SSL connection");
        return -1;
      }
      if (Drel_SSL_SetCert(ssl, TextBytes(certificate), static_cast<int>(certificate.size()), TextBytes(key),
                           static_cast<int>(key.size()), nullptr) != 1) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot set client cert for SSL connection: %s",
                 SslErrorText(ssl));
        return -1;
      }
    }
  } catch (const std::bad_alloc&) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Out of memory allocating CA cert");
    return -1;
  }
  // The connection keeps its name check: the TLS layer checks the chain and the configured
  // host name, and the service's name prefix is checked on top of that (SslVerifyCn).
  return 1;
}

// Returns 0 while the connection is not yet connected and -1 on a connection error. Once
// connected, it returns 1 when the peer's common name starts with kServerNamePrefix and -1
// otherwise.
int SslVerifyCn(sq_handle* handle, sq_conn* conn) noexcept {
  const int connected = Drel_SSL_IsConnected(conn->ssl);
  if (connected == 0) return 0;
  if (connected < 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "SSL connection has an error: %s", SslErrorText(conn->ssl));
    return -1;
  }
  const char* name = Drel_SSL_GetPeerCommonName(conn->ssl);
  // Only the prefix is compared, so any longer name beginning with it passes; a missing name
  // fails.
  if (name != nullptr && std::strncmp(name, kServerNamePrefix, sizeof kServerNamePrefix - 1) == 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "CN verified on connection %d: %s",
             static_cast<int>(conn->connectionId), name);
    return 1;
  }
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "SSL certificate is not Solvique: '%s' != '%s'",
           name != nullptr ? name : "NULL", kServerNamePrefix);
  return -1;
}

}  // namespace sqsdk

// A record counts as a connection only when it is non-null and carries kConnMagic.
bool sq_conn_check(const void* record) noexcept {
  return record != nullptr && static_cast<const sq_conn*>(record)->magic == kConnMagic;
}

Drel_Socket* sq_conn_get_data(void* record) noexcept {
  return sq_conn_check(record) ? &static_cast<sq_conn*>(record)->socket : nullptr;
}

// On success *out_record receives the new sq_conn and 1 is returned. On any failure nothing is
// stored, and the unique_ptr frees the record.
int sq_ssl_network_conn_func(std::uint32_t connection_id, void* context, void** out_record) noexcept {
  sq_handle* handle = Handle(context);
  if (handle == nullptr || out_record == nullptr) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u)", connection_id);
  std::unique_ptr<sq_conn> conn(new (std::nothrow) sq_conn);
  if (!conn)
    return TraceFailure(handle, kAreaTransport, __func__,
                        "Out of memory or failed simple initialisation of cdata->data_common.common_transport_data",
                        -1);
  // The socket starts invalid and stays so unless the TLS layer reports one below.
  Drel_SocketInvalidate(&conn->socket);
  // The TLS library must initialise successfully before a connection can be created.
  Drel_SSL* ssl = Drel_SSLCOMPAT_LibraryInit() == 1 ? Drel_SSL_CreateConnection(0, 0) : nullptr;
  if (ssl == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot initialize SSL: %s", SslErrorText(nullptr));
    return TraceExit(handle, kAreaTransport, __func__, -1);
  }
  conn->ssl = ssl;
  // Once the TLS connection exists, every failure must destroy it before the unique_ptr frees the
  // record.
  auto fail = [&](int) {
    Drel_SSL_DestroyConnection(&conn->ssl);
    return TraceExit(handle, kAreaTransport, __func__, -1);
  };
  if (Drel_SSL_SetSocketWriteTimeout(ssl, handle->network.tlsWriteTimeoutMillis) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot set SSL TX timeout: %s", SslErrorText(ssl));
    return fail(0);
  }
  // A failure in either step has already been traced by the callee.
  if (SslSetAuthParams(handle, ssl) != 1 || OpenServerPath(handle, ssl) != 1) return fail(0);

  SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "Connecting to %s on port %u", handle->network.serverHost,
           static_cast<unsigned>(handle->network.serverPort));
  conn->connectionId = connection_id;
  conn->handle = handle;
  if (Drel_GetTimeOfDay(&conn->start, nullptr) != 0)
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Failed to get current timestamp");
  // The socket structure is copied out of the TLS connection into the record.
  if (Drel_Socket* socket = Drel_SSL_GetSocket(ssl); socket != nullptr) conn->socket = *socket;
  Drel_SSL_IsConnected(ssl);
  *out_record = conn.release();
  return TraceExit(handle, kAreaTransport, __func__, 1);
}

// Always returns 1 for a live handle. Records without the magic are left alone.
int sq_ssl_network_close_func(std::uint32_t connection_id, void* context, void* record) noexcept {
  sq_handle* handle = Handle(context);
  if (handle == nullptr) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u)", connection_id);
  if (sq_conn_check(record)) {
    std::unique_ptr<sq_conn> conn(static_cast<sq_conn*>(record));
    if (conn->ssl != nullptr) Drel_SSL_DestroyConnection(&conn->ssl);
    // The magic is cleared before the record is freed at the end of the block, so sq_conn_check no
    // longer accepts it.
    conn->magic = 0;
  }
  return TraceExit(handle, kAreaTransport, __func__, 1);
}

// Only entries whose value differs are written.
void sq_ssl_transport_install(sq_handle* handle) noexcept {
  SqTransportTable& table = handle->network.transport;
  // Installed again on each reconfiguration, which the manager's thread does not see unless
  // something changes.
  const auto set = [](auto& entry, auto value) {
    if (entry != value) entry = value;
  };
  set(table.connect, &sq_ssl_network_conn_func);
  set(table.send, &sq_ssl_network_send_func_ex);
  set(table.receive, &sq_ssl_network_receive_func_ex);
  set(table.close, &sq_ssl_network_close_func);
  set(table.context, static_cast<void*>(handle));
}
