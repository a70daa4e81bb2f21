/*
 * Hides values by XORing each byte with the key byte at the same position, then optionally encodes
 * the result as base64. XorWithKey does the XOR, Base64Text does the encoding, and the public
 * functions combine them. sq_xor_base64_string encodes exactly as many bytes as the value has, so
 * the text length follows the value length. _add_content_field picks the coding from the flags and
 * builds the longer text in a copy, swapping it in only after every step succeeded.
 */
#include "reputation/sdk/database/sq_download_coding.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/crypto/drel_base64.h"

using namespace sqsdk;

namespace {

// Values whose base64 would not fit the encoder's sizes are refused.
constexpr std::size_t kLargestCodedValue = (std::numeric_limits<std::int32_t>::max() - 1) / 4;

void XorWithKey(const unsigned char* bytes, const char* key, std::size_t n, unsigned char* out) {
  // A null key counts as empty, and strnlen stops at 80. For the key "ab" only value bytes 0 and 1
  // change; from index 2 on, bytes are XORed with 0 and pass unchanged.
  const std::size_t keyLength = key == nullptr ? 0 : strnlen(key, kDownloadKeySize);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<unsigned char>(bytes[i] ^ (i < keyLength ? static_cast<unsigned char>(key[i]) : 0));
}

// The base64 text of n bytes; null when memory is short or there is nothing to encode.
std::unique_ptr<char[]> Base64Text(const unsigned char* bytes, std::size_t n) {
  if (n == 0 || n > kLargestCodedValue) return nullptr;
  // Base64 needs 4 characters per 3 input bytes, so 4 * n plus a terminator is always enough.
  // kLargestCodedValue keeps that size within the encoder's int32 arguments.
  const std::size_t size = 4 * n + 1;
  std::unique_ptr<char[]> text(reinterpret_cast<char*>(drel::MakeBytesNoThrow(size).release()));
  if (!text) return nullptr;
  if (Drel_Base64Encode(bytes, static_cast<std::int32_t>(n), text.get(), static_cast<std::int32_t>(size)) <= 0)
    return nullptr;
  return text;
}

}  // namespace

std::unique_ptr<unsigned char[]> sq_xor_string(const char* value, const char* key) noexcept {
  if (value == nullptr) return nullptr;
  const std::size_t n = std::strlen(value);
  // At least one byte is allocated, so an empty value still yields a non-null result that callers
  // can tell apart from a memory failure.
  auto out = drel::MakeBytesNoThrow(n == 0 ? 1 : n);
  if (out) XorWithKey(reinterpret_cast<const unsigned char*>(value), key, n, out.get());
  return out;
}

std::unique_ptr<unsigned char[]> sq_xor_bytes(const unsigned char* bytes, const char* key, std::size_t n) noexcept {
  if (bytes == nullptr && n != 0) return nullptr;
  // The extra byte holds the terminator written below, so the result can be read as a C string
  // even when the bytes contain no zero.
  auto out = drel::MakeBytesNoThrow(n + 1);
  if (!out) return nullptr;
  XorWithKey(bytes, key, n, out.get());
  out[n] = 0;
  return out;
}

std::unique_ptr<char[]> sq_xor_base64_string(const char* value, const char* key) noexcept {
  if (value == nullptr) return nullptr;
  const std::size_t n = std::strlen(value);
  if (n == 0) return nullptr;
  const auto xored = sq_xor_string(value, key);
  return xored ? Base64Text(xored.get(), n) : nullptr;
}

int _add_content_field(std::string* text, const char* label, const char* value, int flags, const char* key) noexcept {
  if (text == nullptr || label == nullptr) return 0;
  std::unique_ptr<char[]> coded;
  const char* appended = value;
  // Bit 2 asks for base64; bit 1 on top of it (flags 3) XORs with the key first. Flags 1 lacks bit
  // 2 and stays plain.
  if (value != nullptr && (flags & kFieldBase64) != 0) {
    coded = (flags & 1) != 0 ? sq_xor_base64_string(value, key)
                             : Base64Text(reinterpret_cast<const unsigned char*>(value), std::strlen(value));
    if (!coded) return 0;
    appended = coded.get();
  }
  try {
    std::string grown;
    grown.reserve(text->size() + std::strlen(label) + (appended != nullptr ? std::strlen(appended) : 0));
    grown.append(*text).append(label);
    if (appended != nullptr) grown.append(appended);
    text->swap(grown);
  } catch (...) {
    return 0;
  }
  return 1;
}
