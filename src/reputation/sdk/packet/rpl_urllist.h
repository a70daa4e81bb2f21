/* The URLs found in a mail body: a list of copies, filled by one scan over the text. */
#ifndef PTX_REPUTATION_SDK_RPL_URLLIST_H
#define PTX_REPUTATION_SDK_RPL_URLLIST_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct rpl_urllist rpl_urllist;
typedef struct rpl_urllist_iter rpl_urllist_iter;

/* Results of the additions. */
#define RPL_URLLIST_OK 0
#define RPL_URLLIST_NOMEM 12
#define RPL_URLLIST_INVALID 22

/* The longest URL the scan keeps (longer ones are cut). */
#define RPL_URLLIST_MAX_URL 4095

rpl_urllist *rpl_urllist_create(void) DREL_NOTHROW;
/* 0, or 1 for a null list. */
int rpl_urllist_destroy(rpl_urllist *list) DREL_NOTHROW;
/* Appends a terminated copy of `length` (> 0) bytes of the text. */
int rpl_urllist_add(rpl_urllist *list, const char *text, uint32_t length) DREL_NOTHROW;
/* Adds the URLs found in `length` bytes of the text (a NUL ends it early): a URL starts at a
   scheme ("http:", "https:", "ftp:", "mailto:", "javascript:", "script:", "file:", in any
   case) or at "www" and ends at a line break, '"', ';', '<', '>', '\\', or a space or tab
   outside single quotes. A URL still open at the end is dropped. The scan stops once
   `maximum` (0: none) URLs are in the list, or before an addition that would take the
   list's total length past `budget` (negative: none). 0, or the code of the last failed
   addition; RPL_URLLIST_INVALID for a null list or text or a length of 0. */
int rpl_urllist_extract(rpl_urllist *list, const char *text, uint32_t length, uint32_t maximum,
                        int32_t budget) DREL_NOTHROW;
uint32_t rpl_urllist_count(const rpl_urllist *list) DREL_NOTHROW;
/* The sum of the lengths added. */
uint32_t rpl_urllist_total_length(const rpl_urllist *list) DREL_NOTHROW;

rpl_urllist_iter *rpl_urllist_iter_create(rpl_urllist *list) DREL_NOTHROW;
/* The next text and its length, or null at the end. */
const char *rpl_urllist_iter_next(rpl_urllist_iter *iter, uint32_t *out_length) DREL_NOTHROW;
/* The text at the index and its length (the iterator moves past it), or null beyond the end. */
const char *rpl_urllist_iter_at(rpl_urllist_iter *iter, uint32_t *out_length, uint32_t index) DREL_NOTHROW;
/* 0, or 1 for a null iterator. */
int rpl_urllist_iter_destroy(rpl_urllist_iter *iter) DREL_NOTHROW;

DREL_END_DECLS

#endif
