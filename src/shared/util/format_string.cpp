/*
 * Measures the formatted length, sizes a string to it and prints into it. A zero length, a
 * measuring error or a print of another length gives empty text.
 */
#include "shared/util/format_string.h"

namespace Fennrock {

std::u16string FormatStringV(const WCHAR* format, plat::FormatArgs args) {
  const int length = _vscwprintf(format, args);
  if (length <= 0) return {};
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  if (_vsnwprintf_s(text.data(), text.size() + 1, text.size(), format, args) != length) return {};
  return text;
}

}  // namespace Fennrock
