/*
 * Turns a UTF-16 path into unpadded Base64 of its little-endian bytes for an outbound row's fixed
 * text field. SetOutboundPath writes that text zero-filled into the row, and leaves the field
 * empty when the path is too long.
 */
#include "engine/eventlog/event_items.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

std::string EncodeOutboundPath(std::u16string_view path) {
  std::vector<unsigned char> bytes;
  bytes.reserve(path.size() * 2);
  for (char16_t c : path) {
    // Low byte first: u'A' gives 0x41 then 0x00.
    bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    bytes.push_back(static_cast<unsigned char>(c >> 8));
  }
  // The encoding in whole groups of four must stay below the row's 2080 characters.
  const std::size_t groups = (bytes.size() + 2) / 3;
  // Base64 gives four characters per three bytes, rounded up. A 778-character path is 1556 bytes,
  // 519 groups and 2076 characters, which fits with its terminator. One of 779 characters is 1558
  // bytes and 520 groups, making 2080, so it is refused.
  if (groups * 4 >= kOutboundPathBytes) return {};
  // The extra byte takes the NUL that EVP_EncodeBlock writes after its output.
  std::string text(groups * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

void SetOutboundPath(_outlogentry& entry, std::u16string_view path) {
  const std::string text = EncodeOutboundPath(path);
  std::memset(entry.ApplicationPath, 0, sizeof entry.ApplicationPath);
  // Zeroing first leaves every byte after the text as zero, the terminator included; an empty text
  // gives an all-zero field.
  std::memcpy(entry.ApplicationPath, text.data(), text.size());
}
