/*
 * Builds the enciphered registry value that the header describes. The body comes first: each plain
 * byte is folded into a running XOR feedback byte and combined with two KeyStream bytes. The
 * little-endian header follows, and MD5 is computed last over the whole blob while the digest
 * bytes are still zero, so that the digest covers both header and body.
 */
#include "registry_blob.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

namespace loopbackcloud {
namespace {

constexpr std::string_view kRegistryValueKey = "{7D2B9E41-6A0C-4f85-B3D7-1E9C5A08F624}";
constexpr std::uint32_t kMagic = 0x47525648;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDigestOffset = 16;

// The constructor runs the key schedule, cycling through the key bytes to permute s_, which
// requires a non-empty key; each Next call advances i_ and j_, swaps, and returns one keystream
// byte.
class KeyStream {
 public:
  explicit KeyStream(std::string_view key) {
    for (int x = 0; x < 256; ++x) s_[x] = static_cast<std::uint8_t>(x);
    std::uint8_t j = 0;
    for (std::size_t x = 0, k = 0; x < 256; ++x, k = (k + 1) % key.size()) {
      j = static_cast<std::uint8_t>(j + s_[x] + static_cast<std::uint8_t>(key[k]));
      std::swap(s_[x], s_[j]);
    }
  }
  std::uint8_t Next() {
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    return s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
  }

 private:
  std::array<std::uint8_t, 256> s_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

// Little-endian: the value 1 is written as 01 00 00 00.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) out[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> (8 * b));
}

}  // namespace

std::vector<std::uint8_t> EncipheredRegistryValue(std::uint32_t type, std::string_view plain) {
  std::vector<std::uint8_t> blob(kHeaderSize + plain.size(), 0);
  KeyStream key(kRegistryValueKey);
  // The first keystream byte seeds the feedback, so each cipher byte depends on every plain byte
  // before it and uses two further keystream bytes, added modulo 256.
  std::uint8_t feedback = key.Next();
  for (std::size_t k = 0; k < plain.size(); ++k) {
    feedback ^= static_cast<std::uint8_t>(plain[k]);
    const std::uint8_t first = key.Next();
    blob[kHeaderSize + k] = static_cast<std::uint8_t>((first ^ feedback) + key.Next());
  }
  PutU32(blob, 0, kMagic);
  PutU32(blob, 4, 1);
  PutU32(blob, 8, static_cast<std::uint32_t>(plain.size()));
  PutU32(blob, 12, type);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Bytes 16 to 31 are still zero from the vector's construction when the digest is taken.
  EVP_Digest(blob.data(), blob.size(), digest.data(), &length, EVP_md5(), nullptr);
  std::copy_n(digest.begin(), 16, blob.begin() + kDigestOffset);
  return blob;
}

}  // namespace loopbackcloud
