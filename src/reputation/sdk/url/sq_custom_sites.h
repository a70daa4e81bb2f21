// Custom sites and custom search keywords: the installation's own categories for domains
// (alone, with protocol and port, with leading path segments, with a CGI text) and for
// search words, in tables keyed by the leading 12 bytes of the MD5 digest of their texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/url/sq_local_lists.h"
#include "reputation/sdk/url/sq_url.h"

// Rating flag: entries under a domain with a CGI text are not matched.
inline constexpr std::uint32_t kRateNoCgiEntries = 0x20;
// Categories of a search site.
inline constexpr std::uint32_t kSearchSiteCategoryA = 145;
inline constexpr std::uint32_t kSearchSiteCategoryB = 164;

extern "C" {

// Finds the URL's most specific custom site and gives the URL its categories (replacing
// those it had). *out_final when the entry's mode says so; for a search site the name of
// its search parameter inside the URL's CGI text. 0, or SQ_NOMEM.
int sq_custom_sites_test(sq_handle* handle, const sq_url* url, sq_categories* categories, int* out_matched,
                         int* out_final, const char** out_parameter, std::int32_t* out_parameter_length,
                         std::uint32_t rating_flags, char* work1, char* work2, std::size_t work_size) noexcept;
// Looks the domain's protocol and port forms up (with their path and CGI children); sets the
// outs when one matched.
void _test_protocol_port(sq_handle* handle, const char* domain, const sq_custom_site* domain_entry,
                         const sq_url* url, int* out_matched, const sq_custom_site** out_entry,
                         std::uint32_t rating_flags, char* work, std::size_t work_size) noexcept;
// The active site whose key is the digest's first 12 bytes, or null. The caller holds the
// table's read lock.
const sq_custom_site* _locate_sites_active_hash(sq_handle* handle, const unsigned char* digest) noexcept;
int sq_custom_sites_reset(sq_handle* handle, std::uint32_t which) noexcept;

// Adds the keyword's categories when it is a custom search keyword. 0 (found 1 or 0), or
// SQ_NOMEM.
int sq_custom_search_keywords_test(sq_handle* handle, const char* keyword, sq_categories* categories,
                                   int* out_found) noexcept;
const sq_custom_keyword* _locate_active_hash(sq_handle* handle, const unsigned char* digest) noexcept;
int sq_custom_search_keywords_reset(sq_handle* handle, std::uint32_t which) noexcept;

}  // extern "C"

// Categories 145 or 164 among the set.
bool sq_is_search_site(const sq_categories* categories) noexcept;
