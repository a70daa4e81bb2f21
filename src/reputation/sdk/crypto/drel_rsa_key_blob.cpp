/*
 * Converts a DER-encoded RSA private key into a PRIVATEKEYBLOB. RsaPrivateKeyBlob looks at the
 * first element inside the outer SEQUENCE. A nested SEQUENCE marks an EncryptedPrivateKeyInfo,
 * which DecryptPkcs8 opens through Pbes1Md5DesDecrypt. Anything else goes to BlobOfPlainKey, which
 * takes either a bare PKCS#1 key or a PKCS#8 wrapper whose OCTET STRING holds one. DerReader walks
 * elements with a forward cursor, and ParsePkcs1 records the eight integers as spans into the
 * buffer it was given. BlobOf then writes the header and the numbers, and any failure along the
 * way gives an empty SecretBytes.
 */
#include "reputation/sdk/crypto/drel_rsa_key_blob.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "reputation/sdk/crypto/drel_asn1.h"
#include "reputation/sdk/crypto/drel_pbes1.h"

namespace drel {
namespace {

using Bytes = std::span<const unsigned char>;

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kNull = 0x05;
constexpr unsigned char kObjectIdentifier = 0x06;
// Context-specific, constructed, tag 0: the optional attributes of a PrivateKeyInfo.
constexpr unsigned char kAttributes = 0xA0;  // [0] IMPLICIT SET OF Attribute

constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kPbeWithMd5AndDes = "1.2.840.113549.1.5.3";

constexpr unsigned char kPrivateKeyBlob = 7;
constexpr unsigned char kBlobVersion = 2;
constexpr uint32_t kRsaKeyExchange = 0xA400;
constexpr uint32_t kRsa2Magic = 0x32415352;  // "RSA2"
constexpr std::size_t kMaxPublicExponent = 4;
// Exactly two content bytes: a count of 2048 is encoded 08 00, while a count of 100 is the single
// byte 64 and is refused.
constexpr std::size_t kIterationCountSize = 2;
constexpr std::size_t kMaxModulus = 0x7FFFFFFF;

// Definite-length DER elements one after the other, each checked for its identifier octet.
class DerReader {
 public:
  // Spans handed out by Next point into `bytes`, so that buffer must outlive every result.
  explicit DerReader(Bytes bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ == bytes_.size(); }
  std::optional<unsigned char> Peek() const {
    return AtEnd() ? std::nullopt : std::optional<unsigned char>(bytes_[at_]);
  }
  // The value of the next element when it has this identifier.
  std::optional<Bytes> Next(unsigned char identifier) {
    // A mismatched identifier returns nothing and leaves the cursor where it was.
    if (AtEnd() || bytes_[at_] != identifier) return std::nullopt;
    const Bytes rest = bytes_.subspan(at_);
    // A length octet of 0x80 is BER's indefinite form.
    if (rest.size() < 2 || rest[1] == 0x80) return std::nullopt;  // no indefinite lengths in DER
    Drel_Asn1Element element{};
    int error = 0;
    const int64_t used = Drel_Asn1GetElement(rest.data(), static_cast<int64_t>(rest.size()), &element, &error);
    // `used` covers identifier, length and value, moving the cursor to the next element.
    if (used <= 0) return std::nullopt;
    at_ += static_cast<std::size_t>(used);
    return Bytes(element.value, static_cast<std::size_t>(element.length));
  }
  std::optional<std::string> NextObjectIdentifier() {
    const auto value = Next(kObjectIdentifier);
    if (!value) return std::nullopt;
    char text[DREL_ASN1_DECODED_SIZE];
    int error = 0;
    const int64_t length =
        Drel_Asn1OidToText(value->data(), static_cast<int64_t>(value->size()), text, sizeof text, &error);
    // Results that leave no room in `text` for a terminator are refused.
    if (length <= 0 || length >= static_cast<int64_t>(sizeof text)) return std::nullopt;
    return std::string(text);
  }
  // A version INTEGER of 0.
  bool NextVersionZero() {
    const auto value = Next(kInteger);
    // DER encodes zero as one content byte 00.
    return value && value->size() == 1 && (*value)[0] == 0;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// The numbers of an RSA private key, as their DER contents.
struct RsaNumbers {
  Bytes modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

std::optional<RsaNumbers> ParsePkcs1(Bytes der) {
  DerReader outer(der);
  const auto body = outer.Next(kSequence);
  if (!body || !outer.AtEnd()) return std::nullopt;
  DerReader reader(*body);
  if (!reader.NextVersionZero()) return std::nullopt;
  RsaNumbers key;
  // This is the field order of RSAPrivateKey.
  for (Bytes* number : {&key.modulus, &key.publicExponent, &key.privateExponent, &key.prime1, &key.prime2,
                        &key.exponent1, &key.exponent2, &key.coefficient}) {
    const auto value = reader.Next(kInteger);
    // Empty contents are refused; BlobOf reads modulus[0] and publicExponent[0] on the strength of
    // this.
    if (!value || value->empty()) return std::nullopt;
    *number = *value;
  }
  // Anything after the coefficient, such as further primes, is refused.
  if (!reader.AtEnd()) return std::nullopt;
  return key;
}

// The PKCS#1 key inside a PKCS#8 PrivateKeyInfo (the reader is past the version).
std::optional<Bytes> Pkcs8Contents(DerReader& reader) {
  const auto algorithm = reader.Next(kSequence);
  if (!algorithm) return std::nullopt;
  DerReader identifier(*algorithm);
  const auto oid = identifier.NextObjectIdentifier();
  const auto parameters = identifier.Next(kNull);
  // The rsaEncryption parameters must be a NULL with no contents and nothing after it.
  if (!oid || *oid != kRsaEncryption || !parameters || !parameters->empty() || !identifier.AtEnd())
    return std::nullopt;
  const auto key = reader.Next(kOctetString);
  if (!key) return std::nullopt;
  // Attributes, when present, are skipped without inspection.
  if (reader.Peek() == kAttributes) reader.Next(kAttributes);
  if (!reader.AtEnd()) return std::nullopt;
  return key;
}

// The plain PrivateKeyInfo of a PBES1 EncryptedPrivateKeyInfo's body.
SecretBytes DecryptPkcs8(Bytes body, const char* password) {
  DerReader reader(body);
  const auto algorithm = reader.Next(kSequence);
  const auto data = reader.Next(kOctetString);
  if (!algorithm || !data || !reader.AtEnd()) return {};
  DerReader identifier(*algorithm);
  const auto oid = identifier.NextObjectIdentifier();
  const auto parameters = identifier.Next(kSequence);
  if (!oid || *oid != kPbeWithMd5AndDes || !parameters || !identifier.AtEnd()) return {};
  DerReader pbe(*parameters);
  const auto salt = pbe.Next(kOctetString);
  const auto count = pbe.Next(kInteger);
  if (!salt || salt->size() != kPbes1SaltSize || !count || count->size() != kIterationCountSize || !pbe.AtEnd())
    return {};
  // Big-endian: 08 00 gives 2048.
  const unsigned iterations = static_cast<unsigned>((*count)[0]) << 8 | (*count)[1];
  // A set high bit would make the INTEGER negative.
  if (((*count)[0] & 0x80) != 0 || iterations == 0) return {};
  // first<kPbes1SaltSize> is valid here only because the salt size was checked above.
  return Pbes1Md5DesDecrypt(*data, salt->first<kPbes1SaltSize>(), iterations, password);
}

void PutLe32(SecretBytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Appends the big-endian number little-endian at `size` bytes: one leading zero byte may be
// dropped, a shorter number is widened with zeros. False when it does not fit.
bool PutNumber(SecretBytes& out, Bytes number, std::size_t size) {
  // A 128-byte prime with its top bit set arrives as 129 bytes led by 00; that byte is dropped
  // before the length check.
  if (number.size() == size + 1 && number[0] == 0) number = number.subspan(1);
  if (number.size() > size) return false;
  // Reversed to little-endian, then zero-filled at the high end up to `size`.
  for (auto it = number.rbegin(); it != number.rend(); ++it) out.push_back(*it);
  out.insert(out.end(), size - number.size(), 0);
  return true;
}

SecretBytes BlobOf(const RsaNumbers& key) {
  Bytes modulus = key.modulus;
  // DER adds a 00 before a modulus whose top bit is set, so a 2048-bit modulus arrives as 257
  // bytes and is cut to 256. An odd length without that zero is refused.
  if (modulus.size() % 2 != 0) {
    if (modulus[0] != 0) return {};
    modulus = modulus.subspan(1);
  }
  // A public exponent with its high bit set would be negative.
  if (modulus.empty() || modulus.size() >= kMaxModulus || key.publicExponent.size() > kMaxPublicExponent ||
      (key.publicExponent[0] & 0x80) != 0)
    return {};
  uint32_t exponent = 0;
  for (unsigned char b : key.publicExponent) exponent = exponent << 8 | b;
  const std::size_t size = modulus.size();
  // Primes, CRT exponents and coefficient each take half the modulus length.
  const std::size_t half = size / 2;

  SecretBytes blob;
  // 8 header bytes, 12 for magic, bit length and exponent, two full-size numbers and five
  // half-size ones.
  blob.reserve(8 + 12 + size * 2 + half * 5);
  blob.push_back(kPrivateKeyBlob);
  blob.push_back(kBlobVersion);
  blob.push_back(0);
  blob.push_back(0);
  PutLe32(blob, kRsaKeyExchange);
  PutLe32(blob, kRsa2Magic);
  // Bit length from the trimmed modulus: 256 bytes give 2048.
  PutLe32(blob, static_cast<uint32_t>(size * 8));
  PutLe32(blob, exponent);
  const bool fits = PutNumber(blob, modulus, size) && PutNumber(blob, key.prime1, half) &&
                    PutNumber(blob, key.prime2, half) && PutNumber(blob, key.exponent1, half) &&
                    PutNumber(blob, key.exponent2, half) && PutNumber(blob, key.coefficient, half) &&
                    PutNumber(blob, key.privateExponent, size);
  return fits ? std::move(blob) : SecretBytes{};
}

SecretBytes BlobOfPlainKey(Bytes der) {
  DerReader outer(der);
  const auto body = outer.Next(kSequence);
  if (!body || !outer.AtEnd()) return {};
  DerReader reader(*body);
  if (!reader.NextVersionZero()) return {};
  // After the version, PKCS#1 continues with the modulus INTEGER while PKCS#8 continues with the
  // algorithm SEQUENCE.
  if (reader.Peek() == kInteger) {
    // ParsePkcs1 reads the whole DER again, version included.
    const auto key = ParsePkcs1(der);
    return key ? BlobOf(*key) : SecretBytes{};
  }
  const auto contents = Pkcs8Contents(reader);
  if (!contents) return {};
  const auto key = ParsePkcs1(*contents);
  return key ? BlobOf(*key) : SecretBytes{};
}

}  // namespace

SecretBytes RsaPrivateKeyBlob(std::span<const unsigned char> der, const char* password) {
  DerReader outer(der);
  const auto body = outer.Next(kSequence);
  if (!body || !outer.AtEnd()) return {};
  // PKCS#1 and PKCS#8 both open with an INTEGER version; an EncryptedPrivateKeyInfo opens with its
  // algorithm SEQUENCE.
  if (DerReader(*body).Peek() != kSequence) return BlobOfPlainKey(der);
  const SecretBytes plain = DecryptPkcs8(*body, password);
  // The parsed spans point into `plain`, which lives until BlobOfPlainKey returns; the blob holds
  // copies of the bytes.
  return plain.empty() ? SecretBytes{} : BlobOfPlainKey(plain);
}

}  // namespace drel
