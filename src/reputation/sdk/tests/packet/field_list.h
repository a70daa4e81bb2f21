// Packets read back in tests with a reader of their own: the fields of a packet with lengths,
// and the hash the message fields carry, from OpenSSL's MD5.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sample_data.h"

namespace sdktest {

// One field: the group it lies in (-1 outside a group), its tag and its value.
struct ListedField {
  int group;
  std::uint16_t tag;
  Bytes value;
};

inline std::uint16_t Be16At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The fields of bytes written with lengths: bare fields, or groups of fields when `groups`.
// Stops at the first header that does not fit.
inline std::vector<ListedField> ListFields(const Bytes& bytes, bool groups = false) {
  std::vector<ListedField> fields;
  std::size_t at = 0;
  int group = -1;
  while (at + 4 <= bytes.size()) {
    const std::uint16_t word = Be16At(bytes, at);
    const std::uint16_t tag = Be16At(bytes, at + 2);
    at += 4;
    if (word == 0 && tag == 0) {
      group = -1;
      continue;
    }
    if (groups && group == -1) {
      group = tag;
      continue;
    }
    const std::size_t length = word & 0x7FFF;
    if (at + length > bytes.size()) break;
    fields.push_back({group, tag, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + length))});
    at += length;
  }
  return fields;
}

// The tags, in order.
inline std::vector<int> TagsOf(const std::vector<ListedField>& fields) {
  std::vector<int> tags;
  for (const ListedField& field : fields) tags.push_back(field.tag);
  return tags;
}

// The value of the first field with the tag, as hexadecimal text ("absent" without one).
inline std::string ValueOf(const std::vector<ListedField>& fields, std::uint16_t tag) {
  for (const ListedField& field : fields)
    if (field.tag == tag) return HexText(field.value.data(), field.value.size());
  return "absent";
}

// The first 8 bytes of the MD5 digest of the bytes, as hexadecimal text.
inline std::string Md5Prefix(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return HexText(digest, 8);
}

}  // namespace sdktest
