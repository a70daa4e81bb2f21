/* MD4 (RFC 1320), with which the SDK turns texts into 16-byte keys. */
#ifndef PTX_REPUTATION_SDK_DREL_MD4_H
#define PTX_REPUTATION_SDK_DREL_MD4_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_MD4Context {
  uint32_t state[4];
  uint32_t count[2]; /* message length in bits, low word first */
  unsigned char block[64];
} Drel_MD4Context;

void Drel_MD4Init(Drel_MD4Context *context) DREL_NOTHROW;
void Drel_MD4Update(Drel_MD4Context *context, const void *bytes, uint32_t count) DREL_NOTHROW;
/* Pads, writes the digest and wipes the context with zeros. */
void Drel_MD4Final(unsigned char digest[16], Drel_MD4Context *context) DREL_NOTHROW;

DREL_END_DECLS

#endif
