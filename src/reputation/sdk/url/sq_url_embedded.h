// URLs carried inside a URL: in its CGI values (a redirect target) or its path (a host name).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/url/sq_url.h"

// The most URLs taken from one URL, and the most candidates parsed for them (each parsed
// from its place to the end of its text).
#define SQ_URL_MAX_EMBEDDED 64
#define SQ_URL_MAX_EMBEDDED_CANDIDATES 256

extern "C" {

// The distinct URLs found in the URL's CGI values and decoded path, parsed in upper-case
// embedded mode: the first SQ_URL_MAX_EMBEDDED of them, among the first
// SQ_URL_MAX_EMBEDDED_CANDIDATES candidates. SQ_OK with *out_urls an array of *out_count URLs that the caller owns
// (destroys each with SQ_UrlDestroy and frees the array with free()), or null when none
// was found; SQ_ERROR for an invalid argument or when a URL object cannot be created;
// SQ_NOMEM. A failure leaves nothing allocated.
int sq_url_embedded_urls(sq_handle* handle, const sq_url* url, sq_url*** out_urls, std::uint32_t* out_count) noexcept;
// Parses every candidate of the text into the spare URL in slot *count of the array and
// keeps each that differs from those before it, growing the array (capacity doubled) and
// creating the next spare; up to SQ_URL_MAX_EMBEDDED kept in all and
// SQ_URL_MAX_EMBEDDED_CANDIDATES parsed from the text. SQ_OK, the result of a failed creation, or SQ_NOMEM when the
// array cannot grow.
int sq_url_collect_embedded(const char* text, char* candidate, std::size_t size, sq_handle* handle, sq_url*** urls,
                            std::uint32_t* count, std::uint32_t* capacity) noexcept;
// The next host-like token from *cursor: a run of letters, digits, '-', '_' and single dots
// that holds a dot (two dots in a row start the run again). Writes "HTTP://" and the text
// from the run's start into the candidate buffer (cut to its size), leaves the cursor on
// the character that ended the run and returns 1; 0 when there is none.
int sq_url_next_candidate(const char** cursor, char* candidate, std::size_t size) noexcept;

}  // extern "C"
