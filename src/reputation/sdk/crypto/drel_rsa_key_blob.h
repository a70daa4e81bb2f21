// RSA private keys in the form the system's cryptographic provider imports them.
#pragma once

#include <span>

#include "reputation/sdk/base/secret_bytes.h"

namespace drel {

// The PRIVATEKEYBLOB (blob header {7, 2, 0, RSA key exchange}, "RSA2", bit length, public
// exponent, then modulus, prime 1, prime 2, exponent 1, exponent 2, coefficient and private
// exponent, each little-endian at its fixed length) of an RSA private key given as DER:
// PKCS#1 (version 0); PKCS#8 with rsaEncryption; or PKCS#8 encrypted with
// pbeWithMD5AndDES-CBC (8-byte salt, iteration count in exactly 2 bytes) under the password
// (null counts as empty). The modulus may carry one leading zero, and must then have an odd
// length; the public exponent has at most 4 bytes; the other numbers at most their fixed
// length (one more for a leading zero) and are widened when shorter. Empty when the key is
// none of these.
SecretBytes RsaPrivateKeyBlob(std::span<const unsigned char> der, const char* password);

}  // namespace drel
