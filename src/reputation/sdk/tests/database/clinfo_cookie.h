// The list server's "clinfo" cookie as a test's server makes it: the message XORed with the
// key (zero past the key's end), then base64 by OpenSSL, independent of the SDK's coding.
#pragma once

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace sdktest {

inline std::string KeyCoded(const std::string& value, const std::string& key) {
  std::vector<unsigned char> bytes(value.begin(), value.end());
  for (std::size_t i = 0; i < bytes.size() && i < key.size(); ++i) bytes[i] ^= static_cast<unsigned char>(key[i]);
  std::vector<unsigned char> text(4 * (bytes.size() / 3 + 1) + 1, 0);
  const int length = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

// "Set-Cookie: <name>=\"...\"\r\n".
inline std::string ClinfoCookie(const std::string& message, const std::string& key,
                                const std::string& name = "clinfo") {
  return "Set-Cookie: " + name + "=\"" + KeyCoded(message, key) + "\"\r\n";
}

}  // namespace sdktest
