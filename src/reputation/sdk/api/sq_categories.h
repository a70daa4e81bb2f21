/* Sets of content categories: 32-bit numbers kept in ascending order without duplicates. */
#ifndef PTX_REPUTATION_SDK_SQ_CATEGORIES_H
#define PTX_REPUTATION_SDK_SQ_CATEGORIES_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

typedef struct sq_categories sq_categories;

/* Every call first checks the handle (SQ_ERROR for one that is not live), then the set. */

/* A new empty set: SQ_OK; SQ_ERROR for a null out pointer; SQ_NOMEM. */
int SQ_CategoriesCreate(sq_handle *handle, sq_categories **out_categories) DREL_NOTHROW;
/* Frees the set and nulls the caller's pointer: SQ_OK; SQ_ERROR for a null pointer or a
   pointer that is not a set. */
int SQ_CategoriesDestroy(sq_handle *handle, sq_categories **categories) DREL_NOTHROW;
/* Makes the destination (an existing set) a copy of the source: SQ_OK; SQ_ERROR; SQ_NOMEM,
   after which the destination may only be destroyed. */
int SQ_CategoriesCopy(sq_handle *handle, const sq_categories *source, sq_categories *destination) DREL_NOTHROW;
/* Copies the categories in ascending order into the array, whose room *count gives, and sets
   *count to their number: SQ_OK; SQ_BUFFER_TOO_SMALL (with *count = the room needed);
   SQ_ERROR. */
int SQ_CategoriesToArray(sq_handle *handle, const sq_categories *categories, uint32_t *array,
                         int32_t *count) DREL_NOTHROW;
/* Adds a category (one already there changes nothing): SQ_OK; SQ_ERROR; SQ_NOMEM when the set
   cannot grow (it is then unchanged). */
int SQ_CategoriesCategoryAdd(sq_handle *handle, sq_categories *categories, uint32_t category) DREL_NOTHROW;
/* Empties the set, keeping its storage: SQ_OK; SQ_ERROR. */
int SQ_CategoriesCategoryRemoveAll(sq_handle *handle, sq_categories *categories) DREL_NOTHROW;

DREL_END_DECLS

#endif
