// The current user's system certificate stores, below the machine root.
//
// A store ("MY", "ROOT", ...; names without case) is the folder
// "platform/certificates/<NAME>" of the machine root: one "<SHA-1 in hexadecimal>.cer" file
// (DER) per certificate and, for a certificate that has a private key, the key beside it as
// "<SHA-1>.key" (PKCS#8, DER, readable by the owner only). CertOpenSystemStoreA reads the
// folder; certificates added to the open store are written to it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace plat {

// Puts a certificate, and its private key (PKCS#8 or PKCS#1 DER) when given, into the
// system store `storeName`, as the machine's owner would. False when the bytes are no
// certificate or key, or the files cannot be written.
bool InstallCertificate(std::string_view storeName, std::span<const std::uint8_t> certificateDer,
                        std::span<const std::uint8_t> privateKeyDer = {});

}  // namespace plat
