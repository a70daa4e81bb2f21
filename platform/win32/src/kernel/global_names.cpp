/*
 * Turns a "Global\" name into the file name that stands for it. It checks each UTF-16 unit in one
 * pass and refuses the name at the first bad unit or as soon as the result grows too long.
 */
#include "kernel/global_names.h"

#include <winerror.h>

namespace plat::detail {
namespace {

constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr std::string_view kFilePrefix = "obj-";

bool Plain(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u"-_.{}+").find(c) != std::u16string_view::npos;
}

bool HighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool LowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

GlobalFileName Refused(DWORD error) { return GlobalFileName{{}, error}; }

}  // namespace

bool IsGlobalName(std::u16string_view name) { return name.starts_with(kGlobalPrefix); }

GlobalFileName FileNameOfGlobal(std::u16string_view name) {
  // Callers pass a name for which IsGlobalName holds; a name shorter than the prefix makes substr
  // throw std::out_of_range.
  const std::u16string_view own = name.substr(kGlobalPrefix.size());
  if (own.empty()) return Refused(ERROR_INVALID_NAME);
  GlobalFileName result;
  result.file = kFilePrefix;
  for (std::size_t i = 0; i < own.size(); ++i) {
    const char16_t c = own[i];
    if (c == u'\\') return Refused(ERROR_PATH_NOT_FOUND);
    if (c < 0x20 || c == 0x7F || c == u'/') return Refused(ERROR_INVALID_NAME);
    // A high surrogate must be followed by a low one, and a low one must follow a high one. A pair
    // such as D83D DE00 passes, while a lone DE00 is refused.
    const bool paired = HighSurrogate(c) ? i + 1 < own.size() && LowSurrogate(own[i + 1])
                                         : !LowSurrogate(c) || (i > 0 && HighSurrogate(own[i - 1]));
    if (!paired) return Refused(ERROR_INVALID_NAME);
    if (Plain(c)) {
      // Plain units are ASCII, so narrowing them to char keeps their value.
      result.file += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      result.file += '%';
      // The hex digits go out high nibble first, so a space (0x20) becomes "%0020".
      for (int shift = 12; shift >= 0; shift -= 4) result.file += kHex[(c >> shift) & 0xF];
    }
    // The limit counts characters after "obj-": 240 plain units fit, but escaped units take five
    // characters each, so 49 of them make 245 and fail.
    if (result.file.size() > kFilePrefix.size() + kMaxGlobalFileName) return Refused(ERROR_FILENAME_EXCED_RANGE);
  }
  return result;
}

}  // namespace plat::detail
