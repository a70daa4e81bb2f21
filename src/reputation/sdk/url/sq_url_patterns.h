// URL patterns: wildcard patterns over a URL's protocol, domain, port and path that assign
// categories, read from the handle's active pattern list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/url/sq_url.h"

extern "C" {

// Tests the URL against the active patterns; the first that applies adds its output
// categories (replacing the URL's with its override) and sets *out_matched. 0; 1 when the URL
// text does not fit the work buffer; SQ_NOMEM when a category cannot be added.
int sq_patterns_test(sq_handle* handle, const sq_url* url, sq_categories* categories, int* out_matched,
                     char* work, std::size_t work_size) noexcept;
// Empties the active list (1), the pending list (2) or both (3); 0.
int sq_patterns_reset(sq_handle* handle, std::uint32_t which) noexcept;
// '*' matches any run of characters; forward patterns match a prefix of the text, reverse
// ones (compared from the last characters) a suffix. An empty pattern matches nothing.
int sq_pattern_match(const char* pattern, std::uint32_t pattern_length, const char* text, std::uint32_t text_length,
                     int reverse) noexcept;

}  // extern "C"
