/* PEM armour: "-----BEGIN <label>-----", base64 lines, "-----END <label>-----". */
#ifndef PTX_REPUTATION_SDK_DREL_PEM_H
#define PTX_REPUTATION_SDK_DREL_PEM_H

#include <stddef.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Decodes a PEM-armoured or bare base64 text. *size: in the capacity of `out`, out the number
   of bytes decoded. The BEGIN line's label (empty without one) is copied to `label` when it is
   given, cut to label_size - 1 characters. 0 on any format error, the out buffers then
   unspecified. */
int Drel_PemToDer(const char *text, size_t text_length, unsigned char *out, size_t *size, char *label,
                  size_t label_size) DREL_NOTHROW;

/* Writes canonical PEM (BEGIN line, base64 in lines of 64 letters, END line, each ending in a
   line feed) from a PEM-armoured or bare base64 text. With a label the text's own label must
   be that one; bare base64 needs a label. *size: in the capacity of `out`, out the length of
   the text written (its terminator not counted). 0 on any format error or when the text and
   its terminator do not fit. */
int Drel_PemNormalize(const char *text, size_t text_length, char *out, size_t *size, const char *label) DREL_NOTHROW;

DREL_END_DECLS

#endif
