/* The system's text of an error code, for diagnostics. */
#ifndef PTX_REPUTATION_SDK_DREL_ERROR_TEXT_H
#define PTX_REPUTATION_SDK_DREL_ERROR_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Writes the text of a socket error (as Drel_SocketLastError gives it), a resolver error or
   a system error code or HRESULT, cut to size - 1 characters and terminated. 1 when a text
   was written; 0 for an unknown code, a null buffer or size 0. */
int Drel_ErrorText(uint32_t code, char *buffer, size_t size) DREL_NOTHROW;

DREL_END_DECLS

#endif
