/* Attributes: one rating's input and output. Before the rating the client adds query
   fields, typed byte strings sent to the cloud unchanged; the rating writes its results and,
   on request, the response fields it did not interpret; the client reads results by info
   type. An object is used by one thread at a time. */
#ifndef PTX_REPUTATION_SDK_SQ_ATTRIBUTES_H
#define PTX_REPUTATION_SDK_SQ_ATTRIBUTES_H

#include <stdint.h>

#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

typedef struct sq_attributes sq_attributes;

/* A reputation that nobody knows. */
#define SQ_REPUTATION_UNKNOWN 15

/* Info types of SQ_AttributesInfoGet, with the room each needs. Integers need 4 bytes, codes
   3 (two characters and a terminator), texts their length and a terminator. */
#define SQ_INFO_REPUTATION 1
#define SQ_INFO_REPUTATION_ADDRESS1 2
#define SQ_INFO_REPUTATION_ADDRESS2 3
#define SQ_INFO_CODE 4
#define SQ_INFO_CODE_ADDRESS1 5
#define SQ_INFO_CODE_ADDRESS2 6
#define SQ_INFO_TTL 7 /* seconds; of address 1, or of the single rated object */
#define SQ_INFO_TTL_ADDRESS2 8
#define SQ_INFO_VALUE_B 9
#define SQ_INFO_VALUE_C 10
#define SQ_INFO_RAW_REQUEST 11 /* the query bytes as sent; room for one byte more */
#define SQ_INFO_RAW_REQUEST_LENGTH 12
#define SQ_INFO_APPLY_TO_CHILDREN 13 /* 1 when result flag 0x8 is set */
#define SQ_INFO_REP_FROM 99201
#define SQ_INFO_CAT_BY 99202
#define SQ_INFO_VALUE_A 99203
#define SQ_INFO_RESULT_FLAGS 99204
#define SQ_INFO_RESULT_D 99205
#define SQ_INFO_RESULT_E 99206
#define SQ_INFO_RESULT_F 99207

/* Result flags. */
#define SQ_URL_FLAGS_APPLY_REP_TO_CHILDREN 0x8u
#define SQ_URL_FLAGS_SKIP_EMBEDDED 0x40u

/* Every call takes the handle first and returns an SDK result code; SQ_ERROR without a trace
   for a handle that is not live. */

/* A new object with the start values (reputations 15, everything else 0 or empty). */
int SQ_AttributesCreate(sq_handle *handle, sq_attributes **out_attributes) DREL_NOTHROW;
/* Frees the object and nulls the caller's pointer. */
int SQ_AttributesDestroy(sq_handle *handle, sq_attributes **attributes) DREL_NOTHROW;
/* Gives every field its start value again. */
int SQ_AttributesReset(sq_handle *handle, sq_attributes *attributes) DREL_NOTHROW;
/* Copies every field, the field list included, into an existing destination. */
int SQ_AttributesCopy(sq_handle *handle, const sq_attributes *source, sq_attributes *destination) DREL_NOTHROW;
/* One result by info type into a destination of `size` bytes: SQ_OK, or SQ_ERROR (nothing
   written) for an unknown type or too little room. */
int SQ_AttributesInfoGet(sq_handle *handle, sq_attributes *attributes, int info_type, void *destination,
                         uint32_t size) DREL_NOTHROW;
/* Appends a query field (an empty value of length 0 is allowed, a null value is not). */
int SQ_AttributesAddSQQueryField(sq_handle *handle, sq_attributes *attributes, uint32_t type, const void *value,
                                 uint32_t length) DREL_NOTHROW;
/* The first field of the type: with a null destination its length in *size; else its value
   when *size can hold it (SQ_BUFFER_TOO_SMALL and the needed length otherwise). SQ_ERROR when
   there is none. */
int SQ_AttributesGetSQResponseField(sq_handle *handle, sq_attributes *attributes, uint32_t type, void *destination,
                                    uint32_t *size) DREL_NOTHROW;

DREL_END_DECLS

#endif
