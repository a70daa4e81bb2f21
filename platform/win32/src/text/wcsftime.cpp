#include <win32/text/wstring.h>

#include <win32/text/utf.h>

#include <clocale>
#include <locale.h>
#include <string>
#include <string_view>

namespace {

constexpr std::u16string_view kConversions = u"aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";

// The narrow format for the C library, or false for a conversion the home runtime
// rejects. "%c" takes the home "C" locale's form; the '#' flag drops the leading zeros
// of a number and is ignored elsewhere.
bool Translate(std::u16string_view format, std::string& out) {
  std::u16string narrow;
  for (std::size_t i = 0; i < format.size(); ++i) {
    narrow.push_back(format[i]);
    if (format[i] != u'%') continue;
    const bool noZeros = ++i < format.size() && format[i] == u'#';
    if (noZeros) ++i;
    std::u16string_view modifier;
    if (i < format.size() && (format[i] == u'E' || format[i] == u'O')) modifier = format.substr(i++, 1);
    if (i >= format.size() || kConversions.find(format[i]) == std::u16string_view::npos) return false;
    if (noZeros && std::u16string_view(u"dHIjmMSUwWyY").find(format[i]) != std::u16string_view::npos) {
      narrow.push_back(u'-');
    }
    narrow += modifier;
    narrow += format[i] == u'c' ? std::u16string_view(u"m/%d/%y %H:%M:%S") : format.substr(i, 1);
  }
  out = plat::Utf16ToUtf8(narrow);
  return true;
}

}  // namespace

std::size_t wcsftime(char16_t* buffer, std::size_t max, const char16_t* format, const std::tm* time) {
  std::string narrow;
  if (buffer == nullptr || max == 0 || format == nullptr || time == nullptr || !Translate(format, narrow)) {
    if (buffer != nullptr && max != 0) buffer[0] = 0;
    errno = EINVAL;
    return 0;
  }
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // Room for any expansion of the format; an empty result is still a result.
  std::string text(narrow.size() * 64 + 64, '\0');
  text.resize(strftime_l(text.data(), text.size(), narrow.c_str(), time, cLocale));
  const std::u16string wide = plat::Utf8ToUtf16(text);
  if (wide.size() + 1 > max) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return wide.size();
}
