/* Fingerprints of a text by winnowing: the text is reduced to its lower-case letters and
   digits, every run of k characters (a shingle) is hashed, and each block of w consecutive
   shingle positions contributes its smallest hash (the fingerprint) with the rest of the
   same digest (its legend). Near-identical texts share most fingerprints. */
#ifndef PTX_REPUTATION_SDK_WINNOW_H
#define PTX_REPUTATION_SDK_WINNOW_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct winnow_document winnow_document;

/* Hashes `count` characters into a fingerprint and its legend. */
typedef void (*winnow_hash_function)(const unsigned char *characters, size_t count, uint64_t *out_fingerprint,
                                     uint64_t *out_legend);

/* The MD5 digest of the characters: bytes 0-7 as a little-endian number are the fingerprint,
   bytes 8-15 read the same way the legend. */
void winnow_md5_hash(const unsigned char *characters, size_t count, uint64_t *out_fingerprint,
                     uint64_t *out_legend) DREL_NOTHROW;

/* A document holding the normalised text of `size` bytes of `text`. Only heap scratch is
   made: a descriptor other than -1 is refused (null, after the messages fp_mmap and the
   creation print on the standard error stream). */
winnow_document *winnow_document_create(int descriptor, const void *text, uint64_t size) DREL_NOTHROW;
winnow_document *winnow_document_from_text(const void *text, uint64_t size) DREL_NOTHROW;
/* Fills the document's fingerprint and legend slots for window w (> 0) and shingle k; 0, or
   -1 when a slot array cannot be allocated (the document stays valid). */
int winnow_fingerprint(winnow_document *document, uint32_t window, uint32_t shingle,
                       winnow_hash_function hash) DREL_NOTHROW;
/* A slot's fingerprint and legend (0 beyond the slots or before fingerprinting). The list of
   fingerprints runs from slot 0 to the first fingerprint of 0. */
uint64_t winnow_fingerprint_at(const winnow_document *document, uint32_t index) DREL_NOTHROW;
uint64_t winnow_legend_at(const winnow_document *document, uint32_t index) DREL_NOTHROW;
uint32_t winnow_slot_count(const winnow_document *document) DREL_NOTHROW;
/* The number of input bytes and of characters kept. */
uint64_t winnow_document_size(const winnow_document *document) DREL_NOTHROW;
uint64_t winnow_document_length(const winnow_document *document) DREL_NOTHROW;
void winnow_document_destroy(winnow_document *document) DREL_NOTHROW;

/* Scratch memory of `size` zero bytes for a negative descriptor; null (with a message on the
   standard error stream) for size 0, a failed allocation, or a descriptor, whose mapped form
   no caller needs. */
void *fp_mmap(int descriptor, size_t size) DREL_NOTHROW;
/* Releases a mapping made by fp_mmap for a descriptor (there are none); returns 1. */
int fp_munmap(void *address) DREL_NOTHROW;

DREL_END_DECLS

#endif
