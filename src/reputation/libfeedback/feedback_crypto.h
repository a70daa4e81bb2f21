// The digests and encodings the library takes from OpenSSL: MD5 through the EVP digest
// interface, Base64 through a BIO filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedback {

// The 16-byte MD5 digest of `length` bytes into `digest`; false when the digest fails.
bool Md5(const void* data, std::size_t length, std::uint8_t* digest);

// Base64 without line breaks; nothing when the encoder fails. Buffers that held the text are
// wiped before they are freed.
std::optional<std::string> Base64(std::string_view text);

}  // namespace feedback
