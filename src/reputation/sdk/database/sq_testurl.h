// The database test of a URL: its domain levels from the whole domain towards the shortest
// suffix, and at the first level the database knows, the entry's protocol and port forms,
// CGI forms and path prefixes, for the most specific entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/url/sq_url.h"

// Rating flags read here: keep the source texts of what was found; skip CGI-level entries.
inline constexpr std::uint32_t kRateKeepSourceTexts = 0x200000;
inline constexpr std::uint32_t kRateSkipCgiChildren = 0x20;
inline constexpr std::uint32_t kProtocolPortRatingMask = 0x2007FF;
inline constexpr int kMaxDomainLevels = 1000;

extern "C" {

// The domain to walk (the Host header of an address URL whose header is a name) and the URL
// flags to walk it with; returns the flags.
std::uint32_t sq_get_domain_ptr_and_shorten_flags(sq_handle* handle, const sq_url* url, const char** out_domain,
                                                  std::uint32_t* out_flags) noexcept;
// Cuts the text at the first ':' after its first '?': 1 when cut, else 0.
int sq_url_cut_cgi_at_colon(char* text) noexcept;
// 1 when a domain level was found, else 0; fills the attributes, categories, the search
// parameter name (20 bytes inside the database) and the disable-embedded flag.
int _testurl(sq_handle* handle, const sq_url* url, sq_attributes* attributes, sq_categories* categories,
             const char** out_parameter, std::int32_t* out_parameter_length, int* out_disable_embedded,
             std::uint32_t rating_flags, std::int32_t category_set, int embedded, char* text1, char* text2,
             std::size_t size) noexcept;
// The protocol and port forms of the URL's own domain level; always 1, *out_matched when it
// produced categories, *out_key the key of what matched.
int _process_protocol_port(sq_handle* handle, const sq_url* url, const char* level, sq_attributes* attributes,
                           sq_categories* categories, unsigned char* out_key, std::size_t key_size, int* out_matched,
                           int* out_disable_embedded, std::uint32_t rating_flags, std::int32_t category_set,
                           char* text, std::size_t size, int base_level) noexcept;

}  // extern "C"
