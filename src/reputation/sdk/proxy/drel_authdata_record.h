// The layout of an authentication data record, for the code that sets it up and drives it.
#pragma once

#include <schannel.h>

#include "reputation/sdk/proxy/drel_authdata.h"

inline constexpr int kDrelAuthReceiveSize = 65536;

struct Drel_SocketAuthData {
  uint32_t kind;
  CredHandle credentials;
  uint32_t credentialsHeld;
  // TLS: the SCHANNEL_CRED; NTLM and Kerberos: a SEC_WINNT_AUTH_IDENTITY_A when a user was
  // given (its texts are C allocations owned by the record). Zeroed C allocation.
  void *packageData;
  const char *packageName;
  uint32_t credentialUse;
  CtxtHandle context;
  uint32_t contextCreated;
  uint32_t requestFlags;
  uint32_t readPhase;     // 1 once the loop has sent and must read before calling again
  uint32_t timerRunning;  // 1 while the inactivity timer runs
  uint32_t timerStart;    // platform tick count of the last start
  Drel_AuthHook beforeSend;
  Drel_AuthHook afterReceive;
  unsigned char receiveBuffer[kDrelAuthReceiveSize];
  char *kerberosPrincipal;  // C allocations, Kerberos only
  char *kerberosTarget;
  HCERTSTORE certificateStore;  // TLS: the current user's "MY"
  char *tunnelHost;             // C allocation; NTLM and Kerberos
  uint32_t tunnelPort;
  HANDLE impersonationToken;
  uint32_t timeout;
};
