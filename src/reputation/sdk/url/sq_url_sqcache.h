// The URL side of the result cache: answers that apply to every URL below the text the cloud
// named are stored under that text and found again by walking parent domains, shorter paths
// and fewer query parameters.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/url/sq_url.h"

extern "C" {

// Stores the answer under the entry URL's key, or (with the apply-to-children flag) under the
// digest of its "rep_from" text: 0 when stored, 1 otherwise.
int _sq_add_sqcache_cacheable_or_entry_url(sq_handle* handle, const unsigned char* key,
                                           const sq_attributes* attributes, const sq_categories* categories) noexcept;
// 0 when an entry of the URL, a parent domain or a shorter path applies to it (attributes and
// categories filled), 1 otherwise.
int sq_sqcache_urlsearch(sq_handle* handle, const sq_url* url, sq_attributes* attributes, sq_categories* categories,
                         int* out_stale, int* out_refresh_due) noexcept;
// One step of the path and query walk: the next state, with the counts of segments and
// parameters its candidate keeps. State 6 ends the walk.
int sq_getnext_urlcache_pathquery_state(sq_handle* handle, const sq_url* url, int state, std::int32_t* parameters,
                                        std::int32_t* segments) noexcept;

}  // extern "C"
