// Authentication data: one security package's credentials and context, set up for TLS
// (Schannel) or, by the proxy exchange, for NTLM or Kerberos, and the handshake loop that
// drives the context over a socket. Package-specific framing plugs in through two hooks.
#pragma once

#include <schannel.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/net/drel_socket.h"

struct Drel_SSL;
struct Drel_SocketAuthData;

// Kinds of record.
inline constexpr uint32_t kDrelAuthNone = 0;
inline constexpr uint32_t kDrelAuthTls = 1;
inline constexpr uint32_t kDrelAuthNtlm = 2;
inline constexpr uint32_t kDrelAuthKerberos = 3;

// Context request flags: TLS (sequence and replay detection, confidentiality, allocated
// tokens, extended errors, stream) and the same without stream for NTLM and Kerberos.
inline constexpr uint32_t kDrelTlsRequestFlags = 0xC11C;
inline constexpr uint32_t kDrelProxyRequestFlags = 0x411C;

// The handshake's inactivity limit when none is given.
inline constexpr uint32_t kDrelDefaultHandshakeTimeout = 1000;

// A hook turns bytes into other bytes: the outgoing token into what is sent, or what was
// received into the package's token. The output is allocated by the hook (malloc) and freed
// by the loop; an output length of 0 from the after-receive hook means "read more". 1 or 0.
typedef int (*Drel_AuthHook)(Drel_SocketAuthData *record, const unsigned char *data, int length,
                             unsigned char **out, int *out_length, int *out_close);

DREL_BEGIN_DECLS

// A zeroed record in *out (1); 0 when out is null or memory is short.
int Drel_SocketAuthDataCreate(Drel_SocketAuthData **out) DREL_NOTHROW;
// Frees the record only (run authdata_cleanup first) and nulls the pointer; 0 for null.
int Drel_SocketAuthDataDestroy(Drel_SocketAuthData **record) DREL_NOTHROW;

// Zero-fills the record and sets it up: kind, package, timeout (0 means 1,000 ms), request
// flags, zeroed package data of `package_data_size` bytes (none for 0), hooks. 1, or 0 after
// cleaning up.
int authdata_setup_common(Drel_SocketAuthData *record, uint32_t kind, const char *package_name, uint32_t timeout_ms,
                          uint32_t request_flags, size_t package_data_size, Drel_AuthHook before_send,
                          Drel_AuthHook after_receive) DREL_NOTHROW;
// Outbound TLS credentials for the connection: the current user's "MY" store opened, the
// protocol bits (1, 2, 4) as the package's client protocols (0x8, 0x20, 0x80), manual server
// validation, the client certificate when given. Failures are reported on the connection.
int authdata_setup_schannel(Drel_SSL *connection, Drel_SocketAuthData *record, uint32_t timeout_ms,
                            uint32_t protocols, uint32_t ciphers, uint32_t algorithm_count,
                            ALG_ID *algorithms, uint32_t request_flags,
                            PCCERT_CONTEXT *client_certificate) DREL_NOTHROW;
// NTLM (kind 2) or Kerberos (kind 3) credentials for the proxy exchange's handshake with its
// hooks: the tunnel host (required) and port (non-zero) that the CONNECT requests name, and,
// with a non-empty user, an identity of copies of the user, the domain (when not empty) and
// the password (empty when null); without a user the package's default credentials. The
// Kerberos principal names the client, the target ("http/host@domain") the proxy. 1, or 0
// after cleaning up.
int authdata_setup_ntlm(Drel_SocketAuthData *record, const char *tunnel_host, uint32_t tunnel_port,
                        uint32_t timeout_ms, const char *user, const char *domain, const char *password,
                        uint32_t request_flags) DREL_NOTHROW;
int authdata_setup_kerberos(Drel_SocketAuthData *record, const char *tunnel_host, uint32_t tunnel_port,
                            uint32_t timeout_ms, const char *user, const char *domain, const char *password,
                            const char *principal, const char *target, uint32_t request_flags) DREL_NOTHROW;
// Sets the description's certificate array (count 1, or 0 for null); 0 for a null description.
int authdata_schannel_set_cert(SCHANNEL_CRED *description, PCCERT_CONTEXT *certificates) DREL_NOTHROW;
// Takes new credentials with a certificate of the "MY" store issued under one of the issuers
// the server named: 1 when new credentials were made.
int authdata_refresh_schannel_credentials(Drel_SocketAuthData *record) DREL_NOTHROW;
// Drives the context over the socket until it is complete (0, *done set; bytes the package
// did not consume stay in the I/O buffer) or fails (the status; the I/O buffer emptied). The
// time-out (0: the record's) limits each wait for the peer; a peer that closes sets *done
// and fails with SEC_E_INTERNAL_ERROR.
SECURITY_STATUS authdata_handshake(Drel_SocketAuthData *record, Drel_Socket socket, const char *target,
                                   Drel_Buffer *io, uint32_t timeout_ms, int *done, int *out_close) DREL_NOTHROW;
// Releases what the set-up made; with a socket, a context's close notification is sent first.
// 1 when every step succeeded (0 for a record never set up; the steps still run).
int authdata_cleanup(Drel_SocketAuthData *record, Drel_Socket *socket) DREL_NOTHROW;
// The context handle (for encryption, decryption and attributes); null for a null record.
CtxtHandle *authdata_get_context(Drel_SocketAuthData *record) DREL_NOTHROW;
// The record's timeout; 1,000 for a null record.
uint32_t authdata_get_timeout(Drel_SocketAuthData *record) DREL_NOTHROW;

DREL_END_DECLS

// The TLS layer's name for one handshake pass.
inline SECURITY_STATUS authdata_client_handshake(Drel_SocketAuthData *record, Drel_Socket socket, const char *target,
                                                 Drel_Buffer *io, uint32_t timeout_ms, int *done,
                                                 int *out_close) noexcept {
  return authdata_handshake(record, socket, target, io, timeout_ms, done, out_close);
}
