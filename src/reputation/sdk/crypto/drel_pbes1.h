// PKCS#5 PBES1 with MD5 and DES-CBC (pbeWithMD5AndDES-CBC): how encrypted PKCS#8 keys of
// that kind are opened.
#pragma once

#include <span>

#include "reputation/sdk/base/secret_bytes.h"

namespace drel {

inline constexpr std::size_t kPbes1SaltSize = 8;

// The key and the IV are the two halves of MD5 iterated `iterations` times over the
// password followed by the salt; the data is DES-CBC with PKCS#5 padding. Empty when the
// padding is wrong (a wrong password, mostly) or DES is not available.
SecretBytes Pbes1Md5DesDecrypt(std::span<const unsigned char> data, std::span<const unsigned char, kPbes1SaltSize> salt,
                               unsigned iterations, const char* password);

}  // namespace drel
