// Walking the CGI text of a URL parameter by parameter, and decoding parameter values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/api/sq_sdk.h"

// Options of the walkers.
#define SQ_CGI_DECODE_RESERVED 0x1u /* the value decoder's mode 1 */
#define SQ_CGI_REQUIRE_EQUALS 0x2u  /* a parameter without '=' (or without a value) yields nothing */

extern "C" {

// Every call traces under the URL-rating area; the handle may be null (nothing traced).
// Output buffers of size 0 are left untouched; others always end terminated, cut to fit.

// The next parameter's name from *cursor (a leading '&' skipped): the text up to the first
// '=' found from there, the cursor then left on that '='; without any '=', the text up to
// the next '&' with the cursor on the name's start, or an empty name with
// SQ_CGI_REQUIRE_EQUALS. A null cursor gives an empty name.
void sq_get_cgi_parm(sq_handle* handle, const char** cursor, char* name, std::size_t size,
                     std::uint32_t options) noexcept;
// The value of the parameter at `position` (its start or its '='), up to the next '&',
// decoded with sq_cgi_decode in the mode of SQ_CGI_DECODE_RESERVED. When no '=' follows, or
// the value after it is empty: nothing with SQ_CGI_REQUIRE_EQUALS, else the text from the
// position itself.
void sq_get_cgi_value(sq_handle* handle, const char* position, char* value, std::size_t size,
                      std::uint32_t options) noexcept;
// The next name of a list of NUL-separated names that ends at `end`; the cursor moves one
// past the name. At a NUL the name is empty and the cursor moves one on.
void _get_search_parm(sq_handle* handle, const char** cursor, const char* end, char* name,
                      std::size_t size) noexcept;
// Decodes the text in place: percent escapes (also a double-encoded '%', and full-width
// letters and signs in %uFFxx or UTF-8 escapes) through the mode's table, '+' (a space in
// mode 0) and '~' (a space).
void sq_cgi_decode(char* text, std::uint32_t mode) noexcept;

}  // extern "C"
