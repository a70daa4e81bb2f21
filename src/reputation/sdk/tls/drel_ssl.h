/* The SDK's TLS client: a connection over the system's TLS package, opened on its own TCP
   connection or on a socket a proxy tunnel opened, with the server checked before data
   flows. Results: 1 for success and 0 for failure unless stated; failures leave a text
   (Drel_SSL_GetErrorMessage). A connection belongs to one thread at a time. */
#ifndef PTX_REPUTATION_SDK_DREL_SSL_H
#define PTX_REPUTATION_SDK_DREL_SSL_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/net/drel_socket.h"

DREL_BEGIN_DECLS

typedef struct Drel_SSL Drel_SSL;
typedef struct Drel_SocketAuthData Drel_SocketAuthData;

/* Connection states. */
#define DREL_SSL_DISCONNECTED 0
#define DREL_SSL_CONNECTING 1
#define DREL_SSL_CONNECTED 2
#define DREL_SSL_CLOSING 3 /* the server closed the connection */
#define DREL_SSL_ERROR 4

/* Verification flags: a server chain that does not verify fails the handshake (1); a server
   name that does not match the certificate fails it (2). */
#define DREL_SSL_VERIFY_CHAIN 1u
#define DREL_SSL_VERIFY_NAME 2u

/* Protocol mask: 1 SSL 2.0, 2 SSL 3.0, 4 TLS 1.0 (values of 8 and above are invalid, 0 means
   4). Whatever the mask, the connection speaks TLS 1.2 or later. Cipher mask: bits of
   0x0303001F (0 means 0x03020003), checked and kept. Null on failure. */
Drel_SSL *Drel_SSL_CreateConnection(uint32_t protocols, uint32_t ciphers) DREL_NOTHROW;
/* Sends the close notification when a session exists, frees everything and nulls the
   caller's pointer. 0 for a null pointer. */
int Drel_SSL_DestroyConnection(Drel_SSL **connection) DREL_NOTHROW;
int Drel_SSL_SetSocketWriteTimeout(Drel_SSL *connection, uint32_t milliseconds) DREL_NOTHROW;
int Drel_SSL_ClearFlags(Drel_SSL *connection, uint32_t mask) DREL_NOTHROW;
/* The one authority the server's chain must lead to (PEM or DER). Without one the system's
   trusted authorities are used. */
int Drel_SSL_SetCAList(Drel_SSL *connection, const unsigned char *bytes, int length) DREL_NOTHROW;
/* The client certificate (PEM or DER) and its RSA private key: PKCS#1, PKCS#8, or PKCS#8
   encrypted with pbeWithMD5AndDES-CBC under the password (null counts as empty). Without
   certificate bytes nothing happens; without key bytes only the certificate is set. */
int Drel_SSL_SetCert(Drel_SSL *connection, const unsigned char *certificate, int certificate_length,
                     const unsigned char *key, int key_length, const char *password) DREL_NOTHROW;
/* Connects to the first address that answers within the time-out and starts the handshake
   (state 1); host is the name the server is checked against (null: the address text). */
int Drel_SSL_Connect(Drel_SSL *connection, const Drel_Addr *records, uint16_t count, const char *host,
                     uint32_t timeout_ms) DREL_NOTHROW;
/* Takes over a socket a proxy tunnel opened, with the tunnel's authentication data. */
int Drel_SSL_UseSocket(Drel_SSL *connection, Drel_Socket socket, const char *host,
                       Drel_SocketAuthData *proxy) DREL_NOTHROW;
/* Runs the handshake on while it is under way: 1 connected, 0 still connecting, -1 failed or
   disconnected. */
int Drel_SSL_IsConnected(Drel_SSL *connection) DREL_NOTHROW;
/* Bytes written (at most one record's worth), 0 while the handshake runs, -1 when the server
   has closed, -2 on error. */
int Drel_SSL_Write(Drel_SSL *connection, const void *bytes, int length) DREL_NOTHROW;
/* Bytes read (0 when nothing is there yet), -1 when the connection is closed, -2 on error.
   What does not fit stays for the next read. */
int Drel_SSL_Read(Drel_SSL *connection, void *buffer, int size) DREL_NOTHROW;
/* The connection's error text ("" when none), or for null the calling thread's last text of
   a failure that had no connection. */
const char *Drel_SSL_GetErrorMessage(const Drel_SSL *connection) DREL_NOTHROW;
int Drel_SSL_InError(const Drel_SSL *connection) DREL_NOTHROW;
/* The server certificate's common name; null before the handshake has ended. */
const char *Drel_SSL_GetPeerCommonName(const Drel_SSL *connection) DREL_NOTHROW;
/* The connection's socket slot; null for a null connection. */
Drel_Socket *Drel_SSL_GetSocket(Drel_SSL *connection) DREL_NOTHROW;

/* Reporting: formats the text (at most 1,024 bytes) into the connection, which goes into its
   error state, or without a connection into the calling thread's buffer. */
void Drel_SSL_SetError(Drel_SSL *connection, const char *format, ...) DREL_NOTHROW DREL_PRINTF(2, 3);
int Drel_SSL_IsInError(const Drel_SSL *connection) DREL_NOTHROW;
/* Debug texts of the layer; discarded. */
void Drel_SSL_DebugPrint(int level, const char *format, ...) DREL_NOTHROW DREL_PRINTF(2, 3);

DREL_END_DECLS

#endif
