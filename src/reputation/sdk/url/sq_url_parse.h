// Parsing URL text into a URL object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/url/sq_url.h"

extern "C" {

// Parses the text (up to its first LF, CR, space or terminator) into the URL, keeping the
// text's case (upper 0) or upper-casing it (upper 1), with the SQ_URL_PARSE_ options; a Host
// header text, when given, is kept without its port. SQ_OK; SQ_ERROR for an invalid
// argument; SQ_NOMEM; SQ_URL_INVALID; SQ_URL_TOO_LONG. After a failure the URL holds nothing
// useful but may be parsed again, copied and destroyed.
int sq_url_parse(sq_handle* handle, const char* text, const char* host_header, sq_url* url, int upper,
                 std::uint32_t options) noexcept;
// The rest of sq_url_parse for a text that begins with "news:": the scheme written at the
// output position, the group name's first label as the domain and the others as segments.
// SQ_OK, or SQ_NOMEM.
int sq_url_news_parse(sq_handle* handle, std::uint32_t position, std::size_t length, const char* text,
                      const char* host_header, sq_url* url, int upper, std::uint32_t options) noexcept;
// 1 when every character of the port text before its terminator or `end` is a decimal
// digit (also for an empty text), else 0.
int sq_url_port_is_numeric(const char* port, const char* end) noexcept;

}  // extern "C"
