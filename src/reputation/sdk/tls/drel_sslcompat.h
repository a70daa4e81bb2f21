/* One-time start of the TLS and sockets layer. */
#ifndef PTX_REPUTATION_SDK_DREL_SSLCOMPAT_H
#define PTX_REPUTATION_SDK_DREL_SSLCOMPAT_H

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* 1 when the layer (and the sockets layer) is started with the FIPS mode asked for (0 off,
   else on) or already runs in it; 0 when that mode cannot be had, with the reason in
   Drel_SSL_GetErrorMessage(null). FIPS mode needs the system's FIPS policy (OpenSSL running
   its FIPS provider by default). The mode chosen first stays for the process. */
int Drel_SSLCOMPAT_Init(int fips) DREL_NOTHROW;
/* The layer is then stopped; the FIPS mode stays as chosen. */
void Drel_SSLCOMPAT_Cleanup(void) DREL_NOTHROW;
/* The library check of the layer's start-up: marks the underlying TLS library initialised
   (once per process) and returns 1; it never fails. */
int Drel_SSLCOMPAT_LibraryInit(void) DREL_NOTHROW;

DREL_END_DECLS

#endif
