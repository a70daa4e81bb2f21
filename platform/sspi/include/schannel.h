// The Unified Security Protocol Provider (TLS) as this platform provides it, over OpenSSL.
//
// Whatever protocols the credentials enable (SSL 2.0, SSL 3.0, TLS 1.0 or the package's
// default), the package speaks TLS 1.2 or TLS 1.3 only, never renegotiates, and leaves the
// check of the server's certificate to its caller: credentials must ask for manual
// validation (SCH_CRED_MANUAL_CRED_VALIDATION).
//
// An algorithm list (palgSupportedAlgs) is checked against the process's cryptographic
// policy (OpenSSL's default properties: "fips=yes" when it runs its FIPS provider by
// default): when none of its algorithms is allowed there, the first
// InitializeSecurityContextA call fails with SEC_E_ALGORITHM_MISMATCH; otherwise the
// package negotiates from its own suites (ECDHE or DHE with AES-GCM or ChaCha20-Poly1305
// under TLS 1.2, and those of TLS 1.3).
#pragma once

#include <sspi.h>
#include <wincrypt.h>

#define UNISP_NAME_A "Microsoft Unified Security Protocol Provider"

#define SCHANNEL_CRED_VERSION 0x00000004

#define SP_PROT_SSL2_CLIENT 0x00000008
#define SP_PROT_SSL3_CLIENT 0x00000020
#define SP_PROT_TLS1_CLIENT 0x00000080
#define SP_PROT_TLS1_1_CLIENT 0x00000200
#define SP_PROT_TLS1_2_CLIENT 0x00000800
#define SP_PROT_TLS1_3_CLIENT 0x00002000

#define SCH_CRED_NO_SYSTEM_MAPPER 0x00000002
#define SCH_CRED_NO_SERVERNAME_CHECK 0x00000004
#define SCH_CRED_MANUAL_CRED_VALIDATION 0x00000008
#define SCH_CRED_NO_DEFAULT_CREDS 0x00000010
#define SCH_CRED_AUTO_CRED_VALIDATION 0x00000020

#define SCHANNEL_SHUTDOWN 1

struct _HMAPPER;

struct SCHANNEL_CRED {
  DWORD dwVersion;
  DWORD cCreds;
  PCCERT_CONTEXT* paCred;
  HCERTSTORE hRootStore;
  DWORD cMappers;
  _HMAPPER** aphMappers;
  DWORD cSupportedAlgs;
  ALG_ID* palgSupportedAlgs;
  DWORD grbitEnabledProtocols;
  DWORD dwMinimumCipherStrength;
  DWORD dwMaximumCipherStrength;
  DWORD dwSessionLifespan;
  DWORD dwFlags;
  DWORD dwCredFormat;
};
using PSCHANNEL_CRED = SCHANNEL_CRED*;

struct SecPkgContext_IssuerListInfoEx {
  PCERT_NAME_BLOB aIssuers;
  DWORD cIssuers;
};
