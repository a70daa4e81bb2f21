/*
 * Implements a small CryptoAPI provider on top of OpenSSL and the host random source.
 * CryptAcquireContextA accepts only a PROV_RSA_FULL verify context. It returns a reference-counted
 * Provider recorded in a process-wide live set, which each provider call checks so that a released
 * or unknown handle is refused. CryptImportKey parses an RSA PRIVATEKEYBLOB into an OpenSSL key,
 * keeps it as the provider's latest key, and returns a key handle holding one provider reference.
 * CryptDestroyKey and CryptReleaseContext each drop one reference, and the provider is deleted
 * when none remain.
 */
#include "provider.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <sys/random.h>
#include <win32/base/no_destructor.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <unordered_set>
#include <vector>

namespace sspi {
namespace {

// The blob header is 1-byte type, 1-byte version, 2 reserved bytes and a 32-bit ALG_ID.
constexpr std::size_t kBlobHeaderSize = 8;
// RSAPUBKEY is magic, bit length and public exponent, 32 bits each.
constexpr std::size_t kRsaHeaderSize = 12;

// Reads a little-endian 32-bit value byte by byte, whatever the host's byte order or alignment.
DWORD ReadU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

// BN_clear_free wipes the number before freeing it, since these hold private key parts; it accepts
// null.
struct BigNumber {
  BIGNUM* value = nullptr;
  ~BigNumber() { BN_clear_free(value); }
};

// The RSA private key of a PRIVATEKEYBLOB body (after its 8-byte header): RSAPUBKEY, then
// modulus, prime 1, prime 2, exponent 1, exponent 2, coefficient and private exponent,
// each little-endian; null when the bytes are not that or the numbers are no key.
EvpKeyPtr RsaKeyOf(std::span<const BYTE> body) {
  if (body.size() < kRsaHeaderSize || ReadU32(body.data()) != RSA2_MAGIC) return nullptr;
  const DWORD bits = ReadU32(body.data() + 4);
  const DWORD publicExponent = ReadU32(body.data() + 8);
  const std::size_t modulus = (static_cast<std::size_t>(bits) + 7) / 8;
  const std::size_t half = (static_cast<std::size_t>(bits) + 15) / 16;
  // Example: a 2048-bit key has a 256-byte modulus and private exponent and 128-byte primes,
  // exponents and coefficient, so the body must be 12 + 512 + 640 = 1164 bytes exactly.
  if (bits == 0 || body.size() != kRsaHeaderSize + modulus * 2 + half * 5) return nullptr;

  const std::size_t lengths[] = {modulus, half, half, half, half, half, modulus};
  BigNumber numbers[7];
  const BYTE* cursor = body.data() + kRsaHeaderSize;
  for (std::size_t i = 0; i < 7; ++i) {
    numbers[i].value = BN_lebin2bn(cursor, static_cast<int>(lengths[i]), nullptr);
    if (numbers[i].value == nullptr) return nullptr;
    cursor += lengths[i];
  }
  BigNumber exponent{BN_new()};
  if (exponent.value == nullptr || BN_set_word(exponent.value, publicExponent) != 1) return nullptr;

  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  // Blob order maps to OpenSSL names: numbers[6] is the private exponent, [1] and [2] are the
  // primes, [3] and [4] the CRT exponents, and [5] the coefficient.
  const bool pushed = OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, numbers[0].value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, exponent.value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, numbers[6].value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR1, numbers[1].value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR2, numbers[2].value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers[3].value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers[4].value) == 1 &&
                      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers[5].value) == 1;
  // The built params are used in place of the builder, which is freed at once; the BigNumbers
  // still free their own values on return.
  OSSL_PARAM* params = pushed ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
  OSSL_PARAM_BLD_free(builder);
  if (params == nullptr) return nullptr;

  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // EVP_PKEY_KEYPAIR asks for a full key pair, so the private numbers are used as well as the
  // public ones.
  const bool made = context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
                    EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) == 1;
  OSSL_PARAM_free(params);
  EVP_PKEY_CTX_free(context);
  EvpKeyPtr result(made ? key : nullptr);
  if (!result) return nullptr;

  // The numbers must make one key.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr);
  // Numbers that parse but do not form one matching key fail here and give null.
  const bool consistent = check != nullptr && EVP_PKEY_pairwise_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  return consistent ? std::move(result) : nullptr;
}

// The providers that live, so that a handle that is none is refused rather than followed.
struct LiveProviders {
  std::mutex lock;
  std::unordered_set<const Provider*> providers;
};

LiveProviders& Live() {
  // NoDestructor keeps the set alive at exit, so a provider released while the process ends still
  // finds it.
  static plat::NoDestructor<LiveProviders> live;  // providers may go while the process ends
  return *live;
}

// Fills the buffer from the host's random source, in as many draws as it takes.
bool FillRandom(BYTE* buffer, std::size_t length) {
  while (length > 0) {
    // getrandom may return fewer bytes than asked or be interrupted. The loop retries on EINTR and
    // moves past each partial draw; a zero length draws nothing.
    const ssize_t drawn = getrandom(buffer, length, 0);
    if (drawn < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buffer += drawn;
    length -= static_cast<std::size_t>(drawn);
  }
  return true;
}

}  // namespace

// The provider enters the live set before its handle is returned, so Lives accepts it at once.
Provider* Provider::Create() {
  auto* provider = new Provider();
  std::lock_guard guard(Live().lock);
  Live().providers.insert(provider);
  return provider;
}

bool Provider::Lives(HCRYPTPROV handle) {
  std::lock_guard guard(Live().lock);
  return Live().providers.count(From(handle)) != 0;
}

void Provider::Release() {
  // Only the call that drops the last reference removes the provider from the live set and deletes
  // it; key handles still open keep it alive.
  if (--references_ != 0) return;
  {
    std::lock_guard guard(Live().lock);
    Live().providers.erase(this);
  }
  delete this;
}

EvpKeyPtr Provider::LatestKey() const {
  std::lock_guard guard(lock_);
  // Returns a new reference, so the caller may keep the key after a later import replaces latest_.
  return latest_ ? Share(latest_.get()) : nullptr;
}

void Provider::Keep(const EvpKeyPtr& key) {
  std::lock_guard guard(lock_);
  latest_ = Share(key.get());
}

}  // namespace sspi

using sspi::KeyHandle;
using sspi::Provider;

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                          DWORD flags) {
  (void)providerName;
  if (provider == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (providerType != PROV_RSA_FULL) {
    SetLastError(static_cast<DWORD>(NTE_BAD_PROV_TYPE));
    return FALSE;
  }
  // Flags CRYPT_VERIFYCONTEXT or CRYPT_VERIFYCONTEXT|CRYPT_SILENT pass. Flags 0 or
  // CRYPT_NEWKEYSET, or any non-empty container name, fail with NTE_BAD_FLAGS.
  if ((flags & ~CRYPT_SILENT) != CRYPT_VERIFYCONTEXT || (container != nullptr && *container != '\0')) {
    SetLastError(static_cast<DWORD>(NTE_BAD_FLAGS));
    return FALSE;
  }
  *provider = Provider::Create()->handle();
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  // Releasing drops one reference; a provider with undestroyed key handles lasts until those are
  // destroyed too.
  if (flags != 0 || !Provider::Lives(provider)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Provider::From(provider)->Release();
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer) {
  // A null buffer is accepted only with zero length, and then nothing is drawn.
  if (!Provider::Lives(provider) || (buffer == nullptr && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!sspi::FillRandom(buffer, length)) {
    SetLastError(static_cast<DWORD>(NTE_FAIL));
    return FALSE;
  }
  return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length, HCRYPTKEY publicKey, DWORD flags,
                    HCRYPTKEY* key) {
  (void)flags;
  if (!Provider::Lives(provider) || data == nullptr || key == nullptr || publicKey != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (length < sspi::kBlobHeaderSize) {
    SetLastError(static_cast<DWORD>(NTE_BAD_DATA));
    return FALSE;
  }
  // This read stays within the 8 header bytes checked above.
  const ALG_ID algorithm = sspi::ReadU32(data + 4);
  if (data[0] != PRIVATEKEYBLOB || data[1] != CUR_BLOB_VERSION) {
    SetLastError(static_cast<DWORD>(NTE_BAD_TYPE));
    return FALSE;
  }
  if (algorithm != CALG_RSA_KEYX && algorithm != CALG_RSA_SIGN) {
    SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return FALSE;
  }
  // The body after the header must have exactly the size that its bit length gives. Any other
  // size, or key parts that do not agree, gives NTE_BAD_DATA.
  sspi::EvpKeyPtr imported = sspi::RsaKeyOf({data + sspi::kBlobHeaderSize, length - sspi::kBlobHeaderSize});
  if (!imported) {
    SetLastError(static_cast<DWORD>(NTE_BAD_DATA));
    return FALSE;
  }
  Provider* holder = Provider::From(provider);
  holder->Keep(imported);
  // The key handle holds its own provider reference, released in CryptDestroyKey, so the provider
  // outlives a CryptReleaseContext that comes first.
  holder->AddRef();
  *key = reinterpret_cast<HCRYPTKEY>(new KeyHandle{holder, std::move(imported)});
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  if (key == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // key must be a handle from CryptImportKey that has not yet been destroyed. Its provider
  // reference is dropped before the handle itself is freed.
  auto* handle = reinterpret_cast<KeyHandle*>(key);
  handle->provider->Release();
  delete handle;
  return TRUE;
}
