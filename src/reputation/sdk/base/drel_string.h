/* Bounded and case-insensitive narrow-string helpers. Case folding is ASCII only. */
#ifndef PTX_REPUTATION_SDK_DREL_STRING_H
#define PTX_REPUTATION_SDK_DREL_STRING_H

#include <stdarg.h>
#include <stddef.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Formats into the buffer, cut to size - 1 characters and always terminated. Returns the
   length the whole text needs (without terminator); -1 for a null buffer or format or a
   size of 0. */
int Drel_VSNPrintf(char *buffer, size_t size, const char *format, va_list arguments) DREL_NOTHROW DREL_PRINTF(3, 0);
int Drel_SNPrintf(char *buffer, size_t size, const char *format, ...) DREL_NOTHROW DREL_PRINTF(3, 4);

/* Copies at most size - 1 characters and terminates; 1, or 0 for a null pointer or size 0. */
int Drel_StrNCpy(char *destination, const char *source, size_t size) DREL_NOTHROW;
/* Appends at most size - 1 characters of the source and terminates (size 1 empties the
   destination); the caller keeps room. 1, or 0 for a null pointer or size 0. */
int Drel_StrNCat(char *destination, const char *source, size_t size) DREL_NOTHROW;

int Drel_StrICmp(const char *a, const char *b) DREL_NOTHROW;
int Drel_StrNICmp(const char *a, const char *b, size_t n) DREL_NOTHROW;
/* First case-insensitive occurrence of the needle: 1 and its address in *match (when
   given), else 0 and null. An empty needle matches at the start. */
int Drel_StrIStr(const char *text, const char *needle, const char **match) DREL_NOTHROW;
/* First case-sensitive occurrence of the needle that ends at or before `end` (null: no
   limit but the terminator); null when there is none. An empty needle gives the text. */
const char *Drel_StrNStr(const char *text, const char *needle, const char *end) DREL_NOTHROW;

DREL_END_DECLS

#endif
