/* Process-wide readiness of the connection-sharing IPC transport. */
#ifndef PTX_REPUTATION_SDK_SQ_IPC_TRANSPORT_LIB_H
#define PTX_REPUTATION_SDK_SQ_IPC_TRANSPORT_LIB_H

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* 1, also when already initialised. */
int sq_ipc_transport_lib_init(void) DREL_NOTHROW;
/* 1. */
int sq_ipc_transport_lib_cleanup(void) DREL_NOTHROW;

DREL_END_DECLS

#endif
