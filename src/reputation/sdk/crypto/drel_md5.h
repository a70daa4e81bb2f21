/* MD5 (RFC 1321). */
#ifndef PTX_REPUTATION_SDK_DREL_MD5_H
#define PTX_REPUTATION_SDK_DREL_MD5_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Owned by the caller, usually on the stack. */
typedef struct Drel_Md5Context {
  uint32_t count[2];      /* message bits hashed so far, low word first */
  uint32_t state[4];      /* chaining words A, B, C, D */
  unsigned char block[64]; /* bytes of the block not yet transformed */
} Drel_Md5Context;

void Drel_Md5Init(Drel_Md5Context *context) DREL_NOTHROW;
void Drel_Md5Update(Drel_Md5Context *context, const void *bytes, uint32_t length) DREL_NOTHROW;
void Drel_Md5Final(unsigned char digest[16], Drel_Md5Context *context) DREL_NOTHROW;
/* The compression function over one block given as sixteen little-endian words. */
void Drel_Md5Transform(uint32_t state[4], const uint32_t words[16]) DREL_NOTHROW;

/* MD5 of the text's bytes (without terminator); the first n (at most 16) digest bytes are
   copied to out. */
void Drel_Md5String(const char *text, unsigned char *out, size_t n) DREL_NOTHROW;

DREL_END_DECLS

#endif
