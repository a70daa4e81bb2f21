// The network transport of the cloud connection: TLS to the cloud server, directly or through
// an HTTP proxy tunnel, with the server's certificate name checked and every packet framed.
// The network manager calls these functions for each connection of the network kind.
#pragma once

#include <cstdint>

#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/tls/drel_ssl.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/transport/sq_utt_frame.h"

inline constexpr std::uint32_t kConnMagic = 0x4E4E4F43;

// Results of send and receive besides a byte count.
inline constexpr int SQ_NET_ERROR = -1;
inline constexpr int SQ_NET_NOT_READY = -2;
// The error pair's kind and reason of a TLS or certificate failure.
inline constexpr std::int32_t kNetErrorHandshake = 2;

// One network connection.
struct sq_conn {
  std::uint32_t magic = kConnMagic;
  sq_handle* handle = nullptr;
  std::uint32_t connectionId = 0;
  Drel_Socket socket{};
  Drel_SSL* ssl = nullptr;
  std::int32_t verified = 0;
  Drel_TimeVal start{};
  sqsdk::UttAssembler incoming;  // the response frame in progress
};

// 1 with a new record for the connection, -1 on failure.
int sq_ssl_network_conn_func(std::uint32_t connection_id, void* context, void** out_record) noexcept;
// The payload's length when all was written, SQ_NET_NOT_READY, or SQ_NET_ERROR.
int sq_ssl_network_send_func_ex(std::uint16_t relay_id, std::uint32_t connection_id, const unsigned char* payload,
                                std::int32_t length, void* context, void* record, std::int32_t* error_pair) noexcept;
// The payload bytes of one whole response frame (0 for an empty payload), SQ_NET_NOT_READY
// while the frame is still arriving, or SQ_NET_ERROR (the connection is then unusable).
int sq_ssl_network_receive_func_ex(std::uint16_t* relay_id, std::uint32_t connection_id, unsigned char* buffer,
                                   std::uint32_t size, void* context, void* record,
                                   std::int32_t* error_pair) noexcept;
// Closes the TLS connection and frees the record: 1, or -1 for a bad handle.
int sq_ssl_network_close_func(std::uint32_t connection_id, void* context, void* record) noexcept;

bool sq_conn_check(const void* record) noexcept;
// The record's socket and what follows it; null for a record that is not a connection.
Drel_Socket* sq_conn_get_data(void* record) noexcept;

// Installs the four functions into the handle's transport table.
void sq_ssl_transport_install(sq_handle* handle) noexcept;

namespace sqsdk {

// The TLS connection's error text, "unknown error" when it has none.
const char* SslErrorText(const Drel_SSL* ssl) noexcept;
// Sets the handle's CA certificate and client certificate and key on the connection: 1 or -1.
int SslSetAuthParams(sq_handle* handle, Drel_SSL* ssl) noexcept;
// 1 when the handshake has ended and the server's name begins with "SolviqueServer", 0 while
// the handshake runs, -1 otherwise.
int SslVerifyCn(sq_handle* handle, sq_conn* conn) noexcept;
// Opens the TLS connection's transport: through the proxy the callback or the handle names,
// else directly. 1 or 0 (the text of the failure traced).
int OpenServerPath(sq_handle* handle, Drel_SSL* ssl) noexcept;

}  // namespace sqsdk
