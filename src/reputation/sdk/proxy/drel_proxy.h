/* The HTTP proxy's CONNECT tunnel: a TCP connection to the proxy on which a CONNECT request
   to the tunnel's host has been answered with 2xx, authenticated when the proxy demands it
   with Basic, NTLM or Kerberos (sent as "Negotiate"). NTLM and Kerberos tokens travel in
   CONNECT requests through the hooks of the authentication data's handshake. */
#ifndef PTX_REPUTATION_SDK_DREL_PROXY_H
#define PTX_REPUTATION_SDK_DREL_PROXY_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/net/drel_socket.h"

DREL_BEGIN_DECLS

typedef struct Drel_SocketAuthData Drel_SocketAuthData;
typedef void *Drel_Token; /* a logon token (HANDLE) */

/* Scheme flags: the pass (1-3, 0 never) in which each scheme is tried, and bit 7, which skips
   the first request without credentials. */
#define DREL_PROXY_BASIC_PASS(flags) ((flags) & 3u)
#define DREL_PROXY_NTLM_PASS(flags) (((flags) >> 2) & 3u)
#define DREL_PROXY_KERBEROS_PASS(flags) (((flags) >> 4) & 3u)
#define DREL_PROXY_NO_PROBE 0x80u
/* Kerberos in pass 1, NTLM in pass 2, Basic in pass 3, after a request without credentials. */
#define DREL_PROXY_DEFAULT_FLAGS 0x1Bu

/* Scheme values of a request with credentials: the word after "Proxy-Authorization:". */
#define DREL_PROXY_SCHEME_BASIC 1
#define DREL_PROXY_SCHEME_NTLM 2
#define DREL_PROXY_SCHEME_NEGOTIATE 4

/* Proxy statuses besides the proxy's HTTP statuses. */
#define DREL_PROXY_OPEN 200
#define DREL_PROXY_AUTH_FAILED 407
#define DREL_PROXY_BAD_ARGUMENTS (-1)
#define DREL_PROXY_NO_CONNECTION (-3)
#define DREL_PROXY_REQUEST_FAILED (-4)
#define DREL_PROXY_SEND_FAILED (-5)
#define DREL_PROXY_NO_ANSWER (-6)
#define DREL_PROXY_BAD_ANSWER (-7)

/* The buffers of a request (grown 2,048 bytes at a time) and of an answer. */
#define DREL_PROXY_REQUEST_STEP 2048
#define DREL_PROXY_ANSWER_SIZE 8192

/* A request text and its buffer; the buffer is overwritten with zeros when freed, since it
   may carry credentials. */
typedef struct Drel_HttpProxyRequest {
  char *text;
  size_t size;
} Drel_HttpProxyRequest;
void Drel_HttpProxyRequestFree(Drel_HttpProxyRequest *request) DREL_NOTHROW;

/* Opens the tunnel to tunnel_host:tunnel_port through the first proxy address that takes a
   connection: 1 with the connected (non-blocking) socket, a new authentication record (kind
   0 without authentication or with Basic, 2 NTLM, 3 Kerberos) and status 200; else 0 with the
   status (an HTTP status of the proxy, 407 when authentication failed, or one of the negative
   statuses above) and nothing left open. With an impersonation token NTLM and Kerberos run
   with that token's credentials on this thread, reverted before the call returns. */
int Drel_HttpProxyConnect(Drel_Socket *out_socket, Drel_SocketAuthData **out_record, const Drel_Addr *proxies,
                          uint16_t count, const char *user, const char *domain, const char *password,
                          const char *kerberos_principal, const char *kerberos_target, const char *tunnel_host,
                          uint16_t tunnel_port, uint32_t timeout_ms, uint32_t flags, int *out_status,
                          Drel_Token impersonation_token) DREL_NOTHROW;

/* Builds a CONNECT request into the holder: with a token (non-zero length) its base64 after
   the scheme value's word ("NTLM" for 2, "Negotiate" for 4, else "Basic"); without one and
   with a non-empty user the Basic credentials "user@domain:password" ("user:password"
   without a domain); otherwise the request without credentials. 0 (the holder empty) for an
   empty host, port 0, a token without length or a length without token. */
int Drel_HttpProxyConnectRequest(const char *tunnel_host, uint16_t tunnel_port, const char *user, const char *domain,
                                 const char *password, const unsigned char *token, int token_length,
                                 Drel_HttpProxyRequest *out_request, int scheme) DREL_NOTHROW;

/* The request without credentials: the offered schemes from a 407 answer (flags cleared
   first), the status and the close flag; 1 only for a 2xx answer (status 200). */
int Drel_HttpProxyConnectProbe(Drel_Socket socket, const Drel_Addr *proxy, const char *tunnel_host,
                               uint16_t tunnel_port, int *out_basic, int *out_ntlm, int *out_kerberos,
                               uint32_t timeout_ms, int *out_status, int *out_close) DREL_NOTHROW;
/* The Basic request (the request without credentials for an empty user). */
int Drel_HttpProxyConnectBasic(Drel_Socket socket, const Drel_Addr *proxy, const char *tunnel_host,
                               uint16_t tunnel_port, const char *user, const char *domain, const char *password,
                               uint32_t timeout_ms, int *out_status, int *out_close) DREL_NOTHROW;
/* The NTLM and Kerberos handshakes on the record (its impersonation token taken for the
   exchange): 1 when the proxy's final answer is 2xx. */
int Drel_HttpProxyConnectNtlm(Drel_SocketAuthData *record, Drel_Socket socket, const Drel_Addr *proxy,
                              const char *tunnel_host, uint16_t tunnel_port, const char *user, const char *domain,
                              const char *password, uint32_t timeout_ms, int *out_close) DREL_NOTHROW;
int Drel_HttpProxyConnectKerberos(Drel_SocketAuthData *record, Drel_Socket socket, const Drel_Addr *proxy,
                                  const char *tunnel_host, uint16_t tunnel_port, const char *user,
                                  const char *domain, const char *password, const char *principal,
                                  const char *target, uint32_t timeout_ms, int *out_close) DREL_NOTHROW;
/* Reads the proxy's answer to the last token: the whole header block and its body, within
   the time-out; 1 for a 2xx status (the close flag parsed when asked for). */
int Drel_HttpProxyReadFinalAnswer(Drel_Socket socket, uint32_t timeout_ms, int *out_close) DREL_NOTHROW;
/* Closes the socket in the slot and connects a new one to the proxy: *out_connected is 1 only
   when both worked. */
int Drel_SocketReconnect(Drel_Socket *slot, const Drel_Addr *proxy, uint32_t timeout_ms,
                         int *out_connected) DREL_NOTHROW;

/* The handshake's hooks: the before-send hooks wrap a token in a CONNECT request (NTLM and
   Negotiate); the after-receive hook takes the token out of the first "Proxy-Authenticate"
   header of a complete answer (an output length of 0: more must be read). 1 or 0; the
   output is allocated with malloc. */
int authdata_proxy_ntlm_before_send(Drel_SocketAuthData *record, const unsigned char *data, int length,
                                    unsigned char **out, int *out_length, int *out_close) DREL_NOTHROW;
int authdata_proxy_kerberos_before_send(Drel_SocketAuthData *record, const unsigned char *data, int length,
                                        unsigned char **out, int *out_length, int *out_close) DREL_NOTHROW;
int authdata_proxy_after_receive(Drel_SocketAuthData *record, const unsigned char *data, int length,
                                 unsigned char **out, int *out_length, int *out_close) DREL_NOTHROW;

DREL_END_DECLS

#endif
