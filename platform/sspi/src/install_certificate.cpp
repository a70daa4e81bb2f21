/*
 * Writes a DER certificate into a named system store folder and attaches a DER private key when
 * one is given. Returns false when the store name, certificate or key cannot be used, or when the
 * write fails.
 */
#include <sspi/cert_store.h>

#include "store.h"

namespace plat {

bool InstallCertificate(std::string_view storeName, std::span<const std::uint8_t> certificateDer,
                        std::span<const std::uint8_t> privateKeyDer) {
  const auto folder = sspi::SystemStoreFolder(storeName);
  auto certificate = sspi::CertificateData::FromDer(certificateDer);
  if (!folder || !certificate) return false;
  if (!privateKeyDer.empty()) {
    const unsigned char* cursor = privateKeyDer.data();
    sspi::EvpKeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(privateKeyDer.size())));
    if (!key) return false;
    certificate->SetStoredKey(std::move(key));
  }
  return sspi::WriteCertificate(*folder, *certificate);
}

}  // namespace plat
