/* Growable byte buffer with a read position and a write position. It converts no byte
   order except for the big-endian 16-bit prefix of Drel_BufferAddString16 and
   Drel_BufferGetString16: multi-byte values go in and out in host order. */
#ifndef PTX_REPUTATION_SDK_DREL_BUFFER_H
#define PTX_REPUTATION_SDK_DREL_BUFFER_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_Buffer Drel_Buffer;

/* Results: 1 for success and -1 for failure unless stated. Every operation refuses a null
   buffer or one that is not (or no longer) a buffer. */

int Drel_BufferCreate(Drel_Buffer **out_buffer) DREL_NOTHROW;
/* Frees the buffer and nulls the caller's pointer. */
int Drel_BufferDestroy(Drel_Buffer **buffer) DREL_NOTHROW;
int32_t Drel_BufferUnreadDataLen(Drel_Buffer *buffer) DREL_NOTHROW;
/* Address of the first unread byte; null for an invalid buffer. */
unsigned char *buffer_current(Drel_Buffer *buffer) DREL_NOTHROW;
int32_t Drel_BufferReadPosGet(Drel_Buffer *buffer) DREL_NOTHROW;
/* 1 when 0 <= position <= write position, else 0. */
int Drel_BufferReadPosSet(Drel_Buffer *buffer, int32_t position) DREL_NOTHROW;
int Drel_BufferSkip(Drel_Buffer *buffer, int32_t n) DREL_NOTHROW;
int Drel_BufferClean(Drel_Buffer *buffer) DREL_NOTHROW;
int Drel_BufferCompact(Drel_Buffer *buffer) DREL_NOTHROW;

/* Reserves n bytes at the write end for the caller to fill; null when the block cannot
   grow. */
void *Drel_BufferAdd(Drel_Buffer *buffer, int32_t n) DREL_NOTHROW;
/* 1, or 0 for an invalid buffer, null bytes, n <= 0 or no room. */
int Drel_BufferAddData(Drel_Buffer *buffer, const void *bytes, int32_t n) DREL_NOTHROW;
/* Appends the unread bytes of the source (whose read position stays); 1, or 0. */
int Drel_BufferAddBuffer(Drel_Buffer *buffer, Drel_Buffer *source) DREL_NOTHROW;
int Drel_BufferAddU8(Drel_Buffer *buffer, uint8_t value) DREL_NOTHROW;
int Drel_BufferAddU16(Drel_Buffer *buffer, uint16_t value) DREL_NOTHROW;
int Drel_BufferAddU32(Drel_Buffer *buffer, uint32_t value) DREL_NOTHROW;
int Drel_BufferAddU64(Drel_Buffer *buffer, uint64_t value) DREL_NOTHROW;
int Drel_BufferAdd16Bytes(Drel_Buffer *buffer, const unsigned char bytes[16]) DREL_NOTHROW;
/* The text's bytes without prefix or terminator; length -1 means up to the terminator. */
int Drel_BufferAddString(Drel_Buffer *buffer, const char *text, int32_t length) DREL_NOTHROW;
/* One length byte, then the bytes; a text longer than 255 bytes is refused. */
int Drel_BufferAddString8(Drel_Buffer *buffer, const char *text, int32_t length) DREL_NOTHROW;
/* A big-endian 16-bit length, then the bytes; a text longer than 65,535 bytes is refused. */
int Drel_BufferAddString16(Drel_Buffer *buffer, const char *text, int32_t length) DREL_NOTHROW;

int Drel_BufferGetU8(Drel_Buffer *buffer, uint8_t *out_value) DREL_NOTHROW;
int Drel_BufferGetU16(Drel_Buffer *buffer, uint16_t *out_value) DREL_NOTHROW;
int Drel_BufferGetU32(Drel_Buffer *buffer, uint32_t *out_value) DREL_NOTHROW;
/* Consumes n (> 0, at most the unread length) bytes, copying them when out is given. */
int Drel_BufferGetData(Drel_Buffer *buffer, void *out_bytes, int32_t n) DREL_NOTHROW;
/* Reads a length-prefixed text: copies at most *capacity - 1 bytes and a terminator and
   stores the number copied in *capacity (an empty copy touches neither), and consumes the
   whole text. A text that is not all there fails after its prefix was consumed. */
int Drel_BufferGetString8(Drel_Buffer *buffer, char *out_text, int32_t *capacity) DREL_NOTHROW;
int Drel_BufferGetString16(Drel_Buffer *buffer, char *out_text, int32_t *capacity) DREL_NOTHROW;

/* The same operations under the names the transport layer uses. */
static inline int32_t Drel_BufferGetReadPos(Drel_Buffer *b) { return Drel_BufferReadPosGet(b); }
static inline int Drel_BufferSetReadPos(Drel_Buffer *b, int32_t p) { return Drel_BufferReadPosSet(b, p); }
static inline int Drel_BufferWriteU8(Drel_Buffer *b, uint8_t v) { return Drel_BufferAddU8(b, v); }
static inline int Drel_BufferWriteU16(Drel_Buffer *b, uint16_t v) { return Drel_BufferAddU16(b, v); }
static inline int Drel_BufferWriteU32(Drel_Buffer *b, uint32_t v) { return Drel_BufferAddU32(b, v); }
static inline int Drel_BufferWriteU64(Drel_Buffer *b, uint64_t v) { return Drel_BufferAddU64(b, v); }
static inline int Drel_BufferWrite16Bytes(Drel_Buffer *b, const unsigned char v[16]) { return Drel_BufferAdd16Bytes(b, v); }
static inline int Drel_BufferWriteData(Drel_Buffer *b, const char *t, int32_t n) { return Drel_BufferAddString(b, t, n); }
static inline int Drel_BufferWriteString8(Drel_Buffer *b, const char *t, int32_t n) { return Drel_BufferAddString8(b, t, n); }
static inline int Drel_BufferWriteString16(Drel_Buffer *b, const char *t, int32_t n) { return Drel_BufferAddString16(b, t, n); }
static inline int Drel_BufferReadU8(Drel_Buffer *b, uint8_t *v) { return Drel_BufferGetU8(b, v); }
static inline int Drel_BufferReadU16(Drel_Buffer *b, uint16_t *v) { return Drel_BufferGetU16(b, v); }
static inline int Drel_BufferReadU32(Drel_Buffer *b, uint32_t *v) { return Drel_BufferGetU32(b, v); }
static inline int Drel_BufferReadData(Drel_Buffer *b, void *o, int32_t n) { return Drel_BufferGetData(b, o, n); }
static inline int Drel_BufferReadString8(Drel_Buffer *b, char *o, int32_t *c) { return Drel_BufferGetString8(b, o, c); }
static inline int Drel_BufferReadString16(Drel_Buffer *b, char *o, int32_t *c) { return Drel_BufferGetString16(b, o, c); }

DREL_END_DECLS

#endif
