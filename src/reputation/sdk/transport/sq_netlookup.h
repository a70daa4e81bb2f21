/* Pointing a handle at the cloud service: its server and credentials, an HTTP proxy, and the
   connection settings (connections, time-outs, attempts, mode, proxy callback, options). */
#ifndef PTX_REPUTATION_SDK_SQ_NETLOOKUP_H
#define PTX_REPUTATION_SDK_SQ_NETLOOKUP_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

/* What a proxy callback receives for one connection attempt. The SDK allocates every buffer
   (empty, at least 64 bytes); the callback fills them, sets `proxy_use` to 1 to go through the
   proxy it describes, or leaves it 0 for the handle's own proxy settings. */
typedef struct SQ_HTTPProxyCallbackData {
  uint32_t version; /* 1 */
  const char *server_host;
  const Drel_Addr *server_address; /* the first known server address, or null */
  void *context;                   /* the context given with the callback */
  char *proxy_host;
  uint64_t proxy_host_size;
  uint16_t proxy_port;
  char *user;
  uint64_t user_size;
  char *password;
  uint64_t password_size;
  uint32_t proxy_use;  /* 0 no proxy, 1 use the proxy */
  uint32_t reserved;   /* 160 */
  uint32_t proxy_flags;
  char *domain;
  uint64_t domain_size;
  char *principal;
  uint64_t principal_size;
  char *target;
  uint64_t target_size;
  uint32_t proxy_timeout_ms;
} SQ_HTTPProxyCallbackData;

/* Nonzero to go on, 0 to fail the connection attempt. */
typedef int (*SQ_HTTPProxyCallback)(sq_handle *handle, SQ_HTTPProxyCallbackData *data);

/* Proxy settings with authentication, applied by SQ_NetLookupConfigureSettingsExtended. */
typedef struct SQ_NetLookupHTTPProxyAuthData {
  uint32_t size; /* sizeof(SQ_NetLookupHTTPProxyAuthData), 72 */
  const char *host;
  uint16_t port;
  const char *domain;
  const char *user;
  const char *password;
  const char *principal; /* null or empty: "user@domain" (or the user) */
  const char *target;    /* null or empty: "http/<proxy host>@domain" (or without the domain) */
  uint32_t timeout_ms;   /* 0 keeps the current proxy connect time-out */
} SQ_NetLookupHTTPProxyAuthData;

/* Which fields of SQ_NetLookupSettings apply. */
#define SQ_NETLOOKUP_CONNECTIONS 0x1u
#define SQ_NETLOOKUP_TIMEOUT 0x2u
#define SQ_NETLOOKUP_ATTEMPTS 0x4u
#define SQ_NETLOOKUP_WRITE_TIMEOUT 0x8u
#define SQ_NETLOOKUP_MODE 0x10u
#define SQ_NETLOOKUP_UNSUPPORTED 0x20u /* always refused */
#define SQ_NETLOOKUP_IPC_VALUE 0x40u
#define SQ_NETLOOKUP_IPC_BACKOFF 0x80u
#define SQ_NETLOOKUP_PIPE_SECATTR 0x100u
#define SQ_NETLOOKUP_PROXY_CALLBACK 0x200u
#define SQ_NETLOOKUP_PROXY_BUFFER_SIZE 0x400u
#define SQ_NETLOOKUP_PROXY_CONTEXT 0x800u
#define SQ_NETLOOKUP_PROXY_FLAGS 0x1000u
#define SQ_NETLOOKUP_PIPEKEY 0x2000u
#define SQ_NETLOOKUP_PIPEKEY_SUBKEY 0x4000u
#define SQ_NETLOOKUP_PIPEKEY_SECATTR 0x8000u
#define SQ_NETLOOKUP_OPTIONS 0x10000u
#define SQ_NETLOOKUP_TOKEN 0x20000u
#define SQ_NETLOOKUP_PROXY_CALLBACK2 0x100000u

/* Modes of a handle. */
#define SQ_NETLOOKUP_MODE_NETWORK 0 /* network connections only */
#define SQ_NETLOOKUP_MODE_CLIENT 1  /* also through the local connection-sharing service, first */
#define SQ_NETLOOKUP_MODE_SERVICE 2 /* the handle is the connection-sharing service */

/* Options word. */
#define SQ_NETLOOKUP_OPTION_NEVER_REJECT 0x1u
#define SQ_NETLOOKUP_OPTION_REJECT_WHEN_NONE 0x2u
#define SQ_NETLOOKUP_OPTION_DIRECT_FALLBACK 0x4u

/* Connection settings. `size` is the size of the record the caller built: 24, 88, 120, 128,
   136 or more; a field is read only when the size reaches it (older callers give smaller
   records). */
typedef struct SQ_NetLookupSettings {
  uint32_t size;
  uint32_t flags;
  int32_t connections;    /* 0 to 20 */
  int32_t timeout_us;     /* per attempt; negative: 2,147,483,647 */
  int32_t attempts;       /* negative: 2,147,483,647 */
  uint32_t write_timeout_ms;
  /* size 88 and more */
  int32_t mode;
  void *unsupported;
  uint32_t ipc_value;
  uint32_t ipc_backoff_ms;
  const void *pipe_security_attributes; /* SECURITY_ATTRIBUTES */
  SQ_HTTPProxyCallback proxy_callback;
  uint64_t proxy_callback_buffer_size;
  void *proxy_callback_context;
  uint32_t proxy_flags;
  /* size 120 and more */
  void *pipe_key; /* HKEY */
  const char *pipe_subkey;
  const void *pipe_key_security_attributes; /* SECURITY_ATTRIBUTES */
  uint32_t options;
  /* size 128 and more */
  void *token;
  /* size 136 and more */
  const SQ_NetLookupHTTPProxyAuthData *proxy_auth;
} SQ_NetLookupSettings;

/* Points the handle at the cloud service (host null: the built-in host; port 0 or less: 443)
   with its client certificate, private key and CA certificate (PEM texts; at least one given),
   turns cloud lookups on and starts the network manager. 1; 2 when the server's name could
   not be resolved (connections then back off and resolve again); -1. */
int SQ_NetLookupConfigureInternal(sq_handle *handle, const char *device_id, const char *host, int32_t port,
                                  const char *client_certificate, uint32_t client_certificate_length,
                                  const char *client_key, uint32_t client_key_length, const char *ca_certificate,
                                  uint32_t ca_certificate_length) DREL_NOTHROW;
/* Sets the HTTP proxy (host null: none); the user may be "user@domain". 1 or -1. */
int SQ_NetLookupConfigureHTTPProxy(sq_handle *handle, const char *host, uint16_t port, const char *user,
                                   const char *password) DREL_NOTHROW;
/* Connections, per-attempt time-out (microseconds) and attempts, each above 0. 1 or -1. */
int SQ_NetLookupConfigureSettings(sq_handle *handle, int32_t connections, int64_t timeout_us,
                                  int32_t attempts) DREL_NOTHROW;
/* Applies the flagged fields of `settings`; on failure the previous settings stay. 1 or -1. */
int SQ_NetLookupConfigureSettingsExtended(sq_handle *handle, const SQ_NetLookupSettings *settings) DREL_NOTHROW;

DREL_END_DECLS

#endif
