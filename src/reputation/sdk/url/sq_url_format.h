// URL text made from chosen components of a URL object, and comparisons of URL objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/url/sq_url.h"

extern "C" {

// Writes the components the flags name, in the fixed order scheme, user info, domain, port,
// path (its first max_segments segments), CGI text (max_parameters as sq_url_cgi_copy's
// count); 1, or 0 for an invalid URL, a size of 0 or a text that does not fit. Never writes
// past `size`.
int sq_url_format(const sq_url* url, char* destination, std::size_t size, std::uint32_t flags,
                  std::int32_t max_segments, std::int32_t max_parameters) noexcept;
// An upper bound of the bytes sq_url_format needs for these flags, its terminator included
// (0 for an invalid URL).
std::size_t sq_url_format_length(const sq_url* url, std::uint32_t flags) noexcept;
// Copies the CGI text: count -1 all of it, 0 nothing, n > 0 up to (not including) its n-th
// '&'; 1, or 0 for an invalid argument, another negative count or a destination too small.
int sq_url_cgi_copy(char* destination, std::size_t size, const sq_url* url, std::int32_t count) noexcept;
// The scheme part (when with_scheme), the given domain text, then the URL's port (when
// with_port), path and CGI text; 1, or 0 when it does not fit.
int sq_url_format_with_domain(char* destination, std::size_t size, const char* domain, const sq_url* url,
                              std::int32_t max_parameters, std::int32_t max_segments, int with_scheme,
                              int with_port) noexcept;
// The default port text of a scheme (case ignored), "" for a scheme without one.
const char* sq_url_default_port(const char* scheme) noexcept;
// 0 when scheme, domain, port, path segments and CGI text are equal byte for byte (user info
// is not compared), else 1.
int sq_url_equal(const sq_url* a, const sq_url* b) noexcept;
// *out_usable = 1 when the URL keeps its raw text and carried no user info; 1, or 0 for an
// invalid URL or a null out pointer.
int sq_url_raw_usable(const sq_url* url, int* out_usable) noexcept;

}  // extern "C"
