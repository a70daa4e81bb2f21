/* A reader of BER/DER encoded ASN.1 elements and the names of well-known object identifiers. */
#ifndef PTX_REPUTATION_SDK_DREL_ASN1_H
#define PTX_REPUTATION_SDK_DREL_ASN1_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Error codes; Drel_Asn1ErrorText names them. */
#define DREL_ASN1_OK 0
#define DREL_ASN1_END_OF_INPUT 1
#define DREL_ASN1_INVALID_ARGUMENT 2
#define DREL_ASN1_BAD_VALUE 3
#define DREL_ASN1_PREMATURE_END 4
#define DREL_ASN1_NO_EOC 5
#define DREL_ASN1_LENGTH_TOO_LONG 6

/* Tags the decoder understands (tag numbers: class and constructed bits dropped). */
#define DREL_ASN1_BOOLEAN 1
#define DREL_ASN1_INTEGER 2
#define DREL_ASN1_NULL 5
#define DREL_ASN1_OBJECT_IDENTIFIER 6
#define DREL_ASN1_SEQUENCE 16

#define DREL_ASN1_DECODED_SIZE 64

/* One element, owned by the caller. The value points into the caller's input. */
typedef struct Drel_Asn1Element {
  uint64_t tag;
  uint64_t length;
  const unsigned char *value;
  union {
    unsigned char boolean;                  /* 0 or 1 */
    int64_t integer;                        /* INTEGER of up to 8 bytes */
    char oid[DREL_ASN1_DECODED_SIZE];       /* dotted text, terminated */
    unsigned char bytes[DREL_ASN1_DECODED_SIZE];
  } decoded;
  const char *oid_name; /* object identifiers only; "UNKNOWN" when not in the table */
  uint32_t not_decoded; /* 1: INTEGER longer than 8 bytes or identifier text too long */
} Drel_Asn1Element;

/* Reads the element at the start of the input and decodes its value. Returns the number of
   input bytes the element occupies (for the indefinite form including its two end-of-contents
   bytes), or 0 with the error code. Never reads beyond `length` bytes. */
int64_t Drel_Asn1GetElement(const unsigned char *input, int64_t length, Drel_Asn1Element *element,
                            int *error) DREL_NOTHROW;
/* Decodes the value of an element whose tag, length and value are set: 1, or 0 with error 2
   (no element) or 3 (malformed value). */
int Drel_Asn1DecodeValue(Drel_Asn1Element *element, int *error) DREL_NOTHROW;
/* Writes the dotted text of an object identifier's content bytes, cut to capacity - 1
   characters and terminated (nothing written without a buffer). Returns the length of the
   whole text, or 0 with an error code (2 bad arguments, 3 no content, 4 cut-off
   sub-identifier). */
int64_t Drel_Asn1OidToText(const unsigned char *content, int64_t length, char *text, size_t capacity,
                           int *error) DREL_NOTHROW;
/* The name of a well-known object identifier given as dotted text, else "UNKNOWN". */
const char *Drel_Asn1OidName(const char *dotted) DREL_NOTHROW;
/* "No error", "End of input" ... ; "UNKNOWN ERROR" for any other code. */
const char *Drel_Asn1ErrorText(int code) DREL_NOTHROW;

DREL_END_DECLS

#endif
