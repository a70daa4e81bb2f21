// The list server's "clinfo" cookie: a quoted base64 text that decodes, XORed with the
// client's key, to tokens "name=value" separated by '|' (the server's serial for the client,
// the user count, an expiration, a message with its level and code, and a time for which
// downloads are disabled).
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/database/sq_download.h"

namespace sqsdk {

// A decimal number as the C run time reads it (leading white space, a sign, digits; 0 when
// there are none), saturated to the 32-bit signed range instead of overflowing; the text
// ends at `end`.
std::int32_t SaturatedDecimal(const char* text, const char* end) noexcept;

}  // namespace sqsdk

// Returns `text`; `*out_end` gets the address of its first `delimiter`, or of its terminator.
const char* _get_token(sq_handle* handle, const char* text, const char** out_end, char delimiter) noexcept;
// Applies the message's tokens to the record (and the disable time to the handle).
void _parse_message(sq_handle* handle, const char* message, sq_download_info* info) noexcept;
// Finds and applies the first "clinfo" cookie of the received header text that decodes.
void _process_clinfo_cookie(sq_handle* handle, const char* header_text, sq_download_info* info) noexcept;
