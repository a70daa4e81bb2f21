/*
 * Converts bytes to base64 text and back, with every write checked against the caller's buffer
 * size. Encoding emits four characters for each three bytes and pads a final one or two bytes with
 * '='. Decoding maps characters through a 256-entry table built at compile time, where 255 marks
 * any character outside the alphabet. The same table serves Drel_Base64Value.
 */
#include "reputation/sdk/crypto/drel_base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kNotASymbol = 255;

constexpr std::array<unsigned char, 256> MakeValues() {
  std::array<unsigned char, 256> values{};
  for (auto& v : values) v = kNotASymbol;
  // Every character not in the alphabet keeps 255, including '=' and the terminator.
  for (unsigned char i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}

constexpr std::array<unsigned char, 256> kBase64Values = MakeValues();

}  // namespace

extern "C" {

unsigned char Drel_Base64Value(char c) noexcept { return kBase64Values[static_cast<unsigned char>(c)]; }

int Drel_Base64Encode(const unsigned char* source, int32_t length, char* out, int32_t out_size) noexcept {
  if (source == nullptr || out == nullptr) return 0;
  int32_t in = 0;
  int32_t written = 0;
  while (length - in > 2) {
    // Each group needs 4 characters, and the terminator needs one more byte at the end.
    if (written + 4 > out_size) return 0;
    const unsigned b0 = source[in], b1 = source[in + 1], b2 = source[in + 2];
    out[written++] = kAlphabet[b0 >> 2];
    out[written++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[written++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out[written++] = kAlphabet[b2 & 63];
    in += 3;
  }
  const int32_t rest = length - in;
  // The "Ma" bytes 0x4D 0x61 give 19, 22 and 4, which makes "TWE=". A single byte gives two
  // characters and "==".
  if (rest == 1 || rest == 2) {
    if (written + 4 > out_size) return 0;
    const unsigned b0 = source[in];
    const unsigned b1 = rest == 2 ? source[in + 1] : 0;
    out[written++] = kAlphabet[b0 >> 2];
    out[written++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[written++] = rest == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
    out[written++] = '=';
  }
  // Fails when no byte is left for the terminator. An empty source with out_size 1 writes "" and
  // returns 0.
  if (written >= out_size) return 0;
  out[written] = '\0';
  return written;
}

int Drel_Base64Decode(const char* text, unsigned char* out, int32_t capacity, int32_t* count) noexcept {
  if (text == nullptr || out == nullptr || count == nullptr) return 0;
  int32_t stored = 0;
  // Fails as soon as a byte would pass capacity.
  const auto put = [&](unsigned value) {
    if (stored >= capacity) return false;
    out[stored++] = static_cast<unsigned char>(value);
    return true;
  };
  for (const char* group = text; *group != '\0'; group += 4) {
    const unsigned s1 = Drel_Base64Value(group[0]);
    const unsigned s2 = Drel_Base64Value(group[1]);
    if (s1 == kNotASymbol || s2 == kNotASymbol) return 0;
    if (!put(((s1 << 2) | (s2 >> 4)) & 0xFF)) return 0;
    const unsigned s3 = Drel_Base64Value(group[2]);
    // A character outside the alphabet in the third or fourth place, such as '=', ends the whole
    // decoding. "TWE=" yields 0x4D 0x61 and a count of 2.
    if (s3 == kNotASymbol) break;
    if (!put(((s2 & 15) << 4) | (s3 >> 2))) return 0;
    const unsigned s4 = Drel_Base64Value(group[3]);
    if (s4 == kNotASymbol) break;
    if (!put(((s3 & 3) << 6) | s4)) return 0;
  }
  *count = stored;
  return 1;
}

}  // extern "C"
