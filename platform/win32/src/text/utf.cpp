/*
 * Converts between UTF-16 and UTF-8 and checks UTF-8 for validity. Both conversions pass through a
 * code point: a surrogate pair or a UTF-8 sequence is decoded into a char32_t, which AppendUtf8 or
 * AppendUtf16 then encodes. The converters never fail; each ill-formed unit or sequence becomes
 * U+FFFD, while IsValidUtf8 stops at the first one.
 */
#include <win32/text/utf.h>

#include <cstdint>

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes a code point in 1 to 4 bytes; U+00E9, for example, becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Subtracting 0x10000 leaves 20 bits, with the high 10 going to the lead surrogate and the low
    // 10 to the trail; U+1F600 gives 0xD83D 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Returns U+FFFD for an ill-formed
// sequence and sets `ok` to false.
char32_t DecodeUtf8(std::string_view text, std::size_t& i, bool& ok) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t min;
  // Leads 0xC0 and 0xC1, leads above 0xF4 and bare continuation bytes fall through to the else
  // branch, because they could only start overlong, out-of-range or misplaced sequences.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ok = false;
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // A sequence that is cut short yields one U+FFFD, and the byte that interrupted it is not
    // consumed, so decoding resumes there.
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  // This check rejects overlong forms (E0 80 80 decodes to 0, below the minimum of 0x800), values
  // above U+10FFFF from an F4 lead, and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    return kReplacement;
  }
  return cp;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    char32_t cp = unit;
    // Only a lead followed by a trail forms a pair; a lone lead or lone trail becomes U+FFFD, and
    // the unit after it is read normally.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool ok = true;
  while (i < text.size()) AppendUtf16(out, DecodeUtf8(text, i, ok));
  return out;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  bool ok = true;
  while (i < text.size() && ok) DecodeUtf8(text, i, ok);
  return ok;
}

}  // namespace plat
