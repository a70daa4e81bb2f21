/* Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks) with bounded output. */
#ifndef PTX_REPUTATION_SDK_DREL_BASE64_H
#define PTX_REPUTATION_SDK_DREL_BASE64_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Encodes `length` bytes into `out` (room for `out_size` bytes, terminator included).
   Returns the number of characters written without the terminator; 0 on failure or for
   an empty source (a failed call may leave a partial text). */
int Drel_Base64Encode(const unsigned char *source, int32_t length, char *out, int32_t out_size) DREL_NOTHROW;

/* Decodes the terminated text into `out` (at most `capacity` bytes). 1 and the number of
   bytes stored in `*count`; 0 on failure (count untouched). */
int Drel_Base64Decode(const char *text, unsigned char *out, int32_t capacity, int32_t *count) DREL_NOTHROW;

/* The symbol value 0..63 of one character, or 255 for anything outside the alphabet. */
unsigned char Drel_Base64Value(char c) DREL_NOTHROW;

DREL_END_DECLS

#endif
