/*
 * Serializes a record's dimensions as one flat JSON object. Each key and value passes through
 * Escape, and the members follow the unordered map's iteration order.
 */
#include "messagebus/analytics/json_formatter.h"

namespace Tavin::Analytics {

std::u16string CJSONFormatter::Escape(const std::u16string& text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'\b':
        out += u"\\b";
        break;
      case u'\t':
        out += u"\\t";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'"':
      case u'/':
      case u'\\':
        out += u'\\';
        out += c;
        break;
      default:
        if (c < 32 || (c >= 127 && c <= 159)) {
          out += u"\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool CJSONFormatter::format(const internal::CTracker::_Impl& record, std::u16string& text) const {
  text.clear();
  if (record.dimensions.empty()) return false;
  std::size_t size = 1;
  // Each member adds 6 characters (four quotes, ':' and ','). The 1 is the '{'.
  for (const auto& [key, value] : record.dimensions) size += 6 + Escape(key).size() + Escape(value).size();
  text.reserve(size);
  text += u'{';
  for (const auto& [key, value] : record.dimensions) {
    text += u'"';
    text += Escape(key);
    text += u"\":\"";
    text += Escape(value);
    text += u"\",";
  }
  // The trailing ',' becomes '}'. Key "a" with value "b" gives {"a":"b"}, which is 9 characters,
  // as reserved.
  text.back() = u'}';
  return true;
}

}  // namespace Tavin::Analytics
