/*
 * Formats hardware addresses as dash-separated hexadecimal, escapes angle brackets in XML text,
 * and copies a string into a record backed by the COM task allocator.
 */
#include "shared/util/text_utils.h"

#include <win32/text/casefold.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

std::u16string FormatMacAddress(const BYTE* bytes, DWORD count) {
  // 17 characters is six two-digit groups joined by five dashes.
  constexpr std::size_t kSixGroups = 17;
  constexpr std::u16string_view kZeroGroup = u"-00";
  std::u16string text;
  for (DWORD i = 0; i < count; ++i) {
    if (i > 0) text += u'-';
    text += Fennrock::FormatString(u"%02X", bytes[i]);
  }
  // Example: bytes 00 11 22 33 44 55 00 00 give "00-11-22-33-44-55-00-00" (23 characters), and two
  // "-00" groups are cut to reach 17. A six-byte address ending in 00 stays whole, because it is
  // not longer than 17.
  while (text.size() > kSixGroups &&
         plat::EqualsNoCase(std::u16string_view(text).substr(text.size() - kZeroGroup.size()), kZeroGroup))
    text.resize(text.size() - kZeroGroup.size());
  return text;
}

std::u16string EscapeXmlAngleBrackets(const std::u16string& text) {
  std::u16string escaped;
  // Reserves the input's size; each bracket adds three characters more.
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    if (c == u'<') {
      escaped += u"&lt;";
    } else if (c == u'>') {
      escaped += u"&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void CoTaskMemStringAssign(CoTaskMemString& record, LPCWSTR text) {
  // A null text returns before the old block is freed, so the record keeps its text.
  if (text == nullptr) return;
  CoTaskMemFree(record.text);
  const std::size_t length = std::char_traits<char16_t>::length(text);
  const auto size = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
  record.text = static_cast<LPWSTR>(CoTaskMemAlloc(size));
  // The size is cleared together with the text when allocation fails, so the record never claims
  // bytes it lacks.
  record.size = record.text != nullptr ? size : 0;
  if (record.text == nullptr) return;
  // Zeroing the whole block supplies the terminator, since copy_n writes only the length's
  // characters.
  std::memset(record.text, 0, size);
  std::copy_n(text, length, record.text);
}
