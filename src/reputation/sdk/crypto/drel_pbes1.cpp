/*
 * Decrypts PBES1 data using DES-CBC from OpenSSL's legacy provider, keyed from an MD5 chain over
 * the password and salt. A function-local static holds the legacy library context and the fetched
 * cipher. It is built on the first call and kept until exit. If the provider cannot be loaded or
 * the cipher cannot be fetched, the cipher stays null and every decryption returns empty. The
 * 16-byte digest is split into an 8-byte DES key followed by an 8-byte IV.
 */
#include "reputation/sdk/crypto/drel_pbes1.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>

#include "reputation/sdk/crypto/drel_md5.h"

namespace drel {
namespace {

constexpr std::size_t kDigestSize = 16;
constexpr std::size_t kDesKeySize = 8;

// DES lives in OpenSSL's legacy provider, loaded into a library context of its own so that
// nothing else of the process can reach the legacy algorithms.
class LegacyDes {
 public:
  LegacyDes() {
    context_ = OSSL_LIB_CTX_new();
    legacy_ = context_ != nullptr ? OSSL_PROVIDER_load(context_, "legacy") : nullptr;
    cipher_ = legacy_ != nullptr ? EVP_CIPHER_fetch(context_, "DES-CBC", nullptr) : nullptr;
  }
  ~LegacyDes() {
    EVP_CIPHER_free(cipher_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(context_);
  }
  LegacyDes(const LegacyDes&) = delete;
  LegacyDes& operator=(const LegacyDes&) = delete;

  const EVP_CIPHER* cipher() const { return cipher_; }

 private:
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

const EVP_CIPHER* DesCbc() {
  // Built on the first call only; C++ runs this initialisation once even when callers race, and
  // destroys it at exit.
  static const LegacyDes des;
  return des.cipher();
}

}  // namespace

SecretBytes Pbes1Md5DesDecrypt(std::span<const unsigned char> data, std::span<const unsigned char, kPbes1SaltSize> salt,
                               unsigned iterations, const char* password) {
  const EVP_CIPHER* cipher = DesCbc();
  // Padded DES-CBC ciphertext is a whole number of 8-byte blocks, so empty or ragged data cannot
  // decrypt; zero iterations would leave no hash to take the key from.
  if (cipher == nullptr || iterations == 0 || data.empty() || data.size() % kDesKeySize != 0) return {};
  SecretBytes derived(kDigestSize);
  Drel_Md5Context md5;
  Drel_Md5Init(&md5);
  // A null password hashes like an empty one.
  if (password != nullptr) Drel_Md5Update(&md5, password, static_cast<uint32_t>(std::strlen(password)));
  Drel_Md5Update(&md5, salt.data(), static_cast<uint32_t>(salt.size()));
  Drel_Md5Final(derived.data(), &md5);
  // One iteration keeps MD5(password ‖ salt); three iterations hash that 16-byte digest twice
  // more.
  for (unsigned i = 1; i < iterations; ++i) {
    Drel_Md5Init(&md5);
    Drel_Md5Update(&md5, derived.data(), kDigestSize);
    Drel_Md5Final(derived.data(), &md5);
  }
  // Wipes the hash state, which has held the password's bytes.
  explicit_bzero(&md5, sizeof md5);

  // With padding on, EVP_DecryptUpdate may write up to one block beyond its input length, hence
  // the extra 8 bytes.
  SecretBytes plain(data.size() + kDesKeySize);
  int written = 0;
  int last = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Key is derived[0..7], IV derived[8..15]; EVP_DecryptFinal_ex checks and strips the PKCS#5
  // padding and fails when it is wrong.
  const bool ok = context != nullptr &&
                  EVP_DecryptInit_ex2(context, cipher, derived.data(), derived.data() + kDesKeySize, nullptr) == 1 &&
                  EVP_DecryptUpdate(context, plain.data(), &written, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_DecryptFinal_ex(context, plain.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return {};
  // Only the unpadded plaintext is kept: 16 input bytes whose last block ends in three 0x03 bytes
  // leave 13.
  plain.resize(static_cast<std::size_t>(written + last));
  return plain;
}

}  // namespace drel
