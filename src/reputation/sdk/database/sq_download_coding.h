// The light disguise of the values a download exchanges with the list server: XOR with the
// client's key, then base64. The key is a text of at most 80 bytes; its bytes past its end
// (the terminator and every position from 80 on) are 0, so those value bytes pass unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace sqsdk {

inline constexpr std::size_t kDownloadKeySize = 80;

// Coding flags of a form field.
inline constexpr int kFieldPlain = 0;
inline constexpr int kFieldBase64 = 2;
inline constexpr int kFieldKeyCoded = 3;

}  // namespace sqsdk

// The value's bytes XORed with the key's (not terminated); null when memory is short.
std::unique_ptr<unsigned char[]> sq_xor_string(const char* value, const char* key) noexcept;
// The n bytes XORed with the key's and a terminating zero (n + 1 bytes); null when memory is
// short.
std::unique_ptr<unsigned char[]> sq_xor_bytes(const unsigned char* bytes, const char* key, std::size_t n) noexcept;
// The value's key coding as a terminated base64 text; null when memory is short or the value
// is empty.
std::unique_ptr<char[]> sq_xor_base64_string(const char* value, const char* key) noexcept;

// Appends the label and, unless the value is null, the value coded by `flags` (2 base64, 3
// key coding, anything without 2 plain): 1, or 0 with the text left as it was when the value
// cannot be coded (memory, or an empty value to be coded).
int _add_content_field(std::string* text, const char* label, const char* value, int flags, const char* key) noexcept;
