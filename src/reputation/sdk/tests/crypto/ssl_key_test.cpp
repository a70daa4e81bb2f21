#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "reputation/sdk/crypto/drel_rsa_key_blob.h"
#include "reputation/sdk/tests/sample_data.h"
#include "reputation/sdk/tests/tls/ssl_fixture.h"

namespace {

using sdktest::Bytes;
using sdktest::Join;
using ptxtest::TestPki;
using ptxtest::TlsIdentity;

Bytes Der(unsigned char identifier, const Bytes& content) {
  Bytes out{identifier};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Integer(const Bytes& content) { return Der(0x02, content); }

// The DER contents of the key's numbers: n, e, d, p, q, dp, dq, qinv.
std::vector<Bytes> NumbersOf(EVP_PKEY* key) {
  std::vector<Bytes> numbers;
  for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &value), 1);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    if (bytes.empty() || (bytes[0] & 0x80) != 0) bytes.insert(bytes.begin(), 0);
    BN_clear_free(value);
    numbers.push_back(bytes);
  }
  return numbers;
}

Bytes Pkcs1(const std::vector<Bytes>& numbers, const Bytes& version = {0}) {
  Bytes body = Integer(version);
  for (const Bytes& n : numbers) body = Join({body, Integer(n)});
  return Der(0x30, body);
}

const Bytes kRsaEncryption = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kEcPublicKey = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

Bytes Pkcs8(const Bytes& pkcs1, const Bytes& algorithm = kRsaEncryption) {
  return Der(0x30, Join({Integer({0}), Der(0x30, Join({algorithm, Der(0x05, {})})), Der(0x04, pkcs1)}));
}

// The key's PKCS#8 form encrypted with pbeWithMD5AndDES-CBC, made by OpenSSL.
Bytes EncryptedPkcs8(EVP_PKEY* key, const char* password, int iterations) {
  OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(context, "default");
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  X509_SIG* sealed = PKCS8_encrypt_ex(NID_pbeWithMD5AndDES_CBC, nullptr, password, static_cast<int>(strlen(password)),
                                      salt, sizeof salt, iterations, info, context, nullptr);
  EXPECT_NE(sealed, nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_X509_SIG(sealed, &der);
  Bytes out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  X509_SIG_free(sealed);
  PKCS8_PRIV_KEY_INFO_free(info);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(base);
  OSSL_LIB_CTX_free(context);
  return out;
}

Bytes BlobOf(const Bytes& der, const char* password = nullptr) {
  const drel::SecretBytes blob = drel::RsaPrivateKeyBlob(der, password);
  return Bytes(blob.begin(), blob.end());
}

TEST(SdkRsaKeyBlob, KeyFormsAndLimits) {
  const TlsIdentity& client = TestPki::Get().Client();
  const Bytes expected = client.RsaPrivateKeyBlob();
  const std::vector<Bytes> numbers = NumbersOf(client.key());
  ASSERT_EQ(numbers[0].size(), 257u) << "2048 bits with the sign byte";
  const auto with = [&numbers](std::size_t index, Bytes value) {
    std::vector<Bytes> changed = numbers;
    changed[index] = std::move(value);
    return Pkcs1(changed);
  };
  // One byte longer than `width` whatever the number's own length: the key is made afresh for
  // each run, and a private exponent or coefficient may well be a byte shorter than its field.
  const auto longer = [&numbers](std::size_t index, std::size_t width) {
    Bytes value = numbers[index];
    while (!value.empty() && value[0] == 0) value.erase(value.begin());
    value.insert(value.begin(), width + 1 - value.size(), 0x00);
    value[0] = 0x01;
    return value;
  };
  const std::size_t modulusBytes = numbers[0].size() - 1;
  Bytes oddModulus = numbers[0];
  oddModulus[0] = 0x01;
  const std::vector<Bytes> extra = [&] {
    std::vector<Bytes> more = numbers;
    more.push_back({0x01});
    return more;
  }();
  const struct {
    const char* name;
    Bytes der;
    bool accepted;
  } cases[] = {
      {"PKCS#1", Pkcs1(numbers), true},
      {"PKCS#1 as OpenSSL writes it", client.RsaPrivateKeyDer(), true},
      {"PKCS#8", Pkcs8(Pkcs1(numbers)), true},
      {"PKCS#8 as OpenSSL writes it", client.PrivateKeyDer(), true},
      {"odd modulus without a leading zero", with(0, oddModulus), false},
      {"public exponent of five bytes", with(1, {0x00, 0x01, 0x00, 0x00, 0x01}), false},
      {"private exponent longer than the modulus", with(2, longer(2, modulusBytes)), false},
      {"prime longer than half the modulus", with(3, longer(3, modulusBytes / 2)), false},
      {"coefficient longer than half the modulus", with(7, longer(7, modulusBytes / 2)), false},
      {"version 1", Pkcs1(numbers, {1}), false},
      {"a ninth number", Pkcs1(extra), false},
      {"PKCS#8 of another algorithm", Pkcs8(Pkcs1(numbers), kEcPublicKey), false},
      {"not DER", Bytes{0x30, 0x80, 0x00, 0x00}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes blob = BlobOf(c.der);
    if (c.accepted) {
      EXPECT_EQ(blob, expected);
    } else {
      EXPECT_TRUE(blob.empty());
    }
  }
}

// Numbers shorter than their place in the blob (about one key in sixty has one) are widened,
// not refused.
TEST(SdkRsaKeyBlob, ShortNumbersAreWidened) {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    EVP_PKEY* key = EVP_RSA_gen(512);
    ASSERT_NE(key, nullptr);
    const TlsIdentity identity(nullptr, key);
    const std::vector<Bytes> numbers = NumbersOf(key);
    const std::size_t size = numbers[0].size() - 1;  // 64 bytes after the sign byte
    const auto shorter = [](const Bytes& value, std::size_t place) {
      return value.size() - (value[0] == 0 ? 1 : 0) < place;
    };
    if (!shorter(numbers[2], size) && !shorter(numbers[5], size / 2) && !shorter(numbers[6], size / 2) &&
        !shorter(numbers[7], size / 2))
      continue;
    const Bytes blob = BlobOf(Pkcs1(numbers));
    ASSERT_EQ(blob, identity.RsaPrivateKeyBlob());
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY imported = 0;
    EXPECT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported));
    CryptDestroyKey(imported);
    CryptReleaseContext(provider, 0);
    return;
  }
  FAIL() << "no key with a short number";
}

TEST(SdkRsaKeyBlob, EncryptedKeysNeedTheirPasswordAndATwoByteIterationCount) {
  const TlsIdentity& client = TestPki::Get().Client();
  const Bytes expected = client.RsaPrivateKeyBlob();
  const struct {
    const char* name;
    const char* sealedWith;
    int iterations;
    const char* password;
    bool accepted;
  } cases[] = {
      {"2048 iterations", "secret", 2048, "secret", true},
      {"128 iterations", "secret", 128, "secret", true},
      {"32767 iterations", "secret", 32767, "secret", true},
      {"wrong password", "secret", 2048, "Secret", false},
      {"empty password given as none", "", 2048, nullptr, true},
      {"count in one byte", "secret", 100, "secret", false},
      {"count in three bytes", "secret", 40000, "secret", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes blob = BlobOf(EncryptedPkcs8(client.key(), c.sealedWith, c.iterations), c.password);
    if (c.accepted) {
      EXPECT_EQ(blob, expected);
    } else {
      EXPECT_TRUE(blob.empty());
    }
  }
}

class SdkSslClientKey : public sdktest::SslTest {};

// Each key form authenticates the client to a server that demands a certificate.
TEST_F(SdkSslClientKey, KeyFormsAuthenticateTheClient) {
  const TlsIdentity& client = TestPki::Get().Client();
  const Bytes sealed = EncryptedPkcs8(client.key(), "pass phrase", 2048);
  BIO* pem = BIO_new(BIO_s_mem());
  const unsigned char* cursor = sealed.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &cursor, static_cast<long>(sealed.size()));
  PEM_write_bio_PKCS8(pem, sig);
  X509_SIG_free(sig);
  char* pemData = nullptr;
  const std::string sealedPem(pemData, static_cast<std::size_t>(BIO_get_mem_data(pem, &pemData)));
  BIO_free(pem);
  const std::string pkcs1Pem = client.RsaPrivateKeyPem();
  const Bytes pkcs8 = client.PrivateKeyDer();
  const struct {
    const char* name;
    const unsigned char* key;
    int length;
    const char* password;
  } cases[] = {
      {"PKCS#1 PEM", reinterpret_cast<const unsigned char*>(pkcs1Pem.data()), static_cast<int>(pkcs1Pem.size()), nullptr},
      {"PKCS#8 DER", pkcs8.data(), static_cast<int>(pkcs8.size()), nullptr},
      {"encrypted PKCS#8 PEM", reinterpret_cast<const unsigned char*>(sealedPem.data()),
       static_cast<int>(sealedPem.size()), "pass phrase"},
  };
  ptxtest::LoopbackTlsServerOptions options;
  options.clientCertificate = ptxtest::ClientCertificateDemand::kRequire;
  ptxtest::LoopbackTlsServer server(ptxtest::LoopbackTlsServer::Sink(), options);
  const std::string certificate = client.CertificatePem();
  std::size_t sessions = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdktest::SslConnection connection = Prepare();
    ASSERT_EQ(Drel_SSL_SetCert(connection.get(), reinterpret_cast<const unsigned char*>(certificate.data()),
                               static_cast<int>(certificate.size()), c.key, c.length, c.password),
              1)
        << Drel_SSL_GetErrorMessage(connection.get());
    Open(connection.get(), server);
    EXPECT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
    connection.reset();
    ASSERT_TRUE(server.WaitForSessions(++sessions));
    EXPECT_EQ(server.Sessions().back().clientCertificateSubject, client.Subject());
  }
  sdktest::SslConnection refused(Drel_SSL_CreateConnection(0, 0));
  const Bytes bad = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(Drel_SSL_SetCert(refused.get(), reinterpret_cast<const unsigned char*>(certificate.data()),
                             static_cast<int>(certificate.size()), bad.data(), static_cast<int>(bad.size()), nullptr),
            0);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(refused.get()), "Cannot parse RSA key. Invalid key.");
  EXPECT_EQ(Drel_SSL_SetCert(refused.get(), nullptr, 0, nullptr, 0, nullptr), 1) << "no certificate, nothing to do";
}

}  // namespace
