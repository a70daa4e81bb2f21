/*
 * Escapes the four HTML-significant characters and fills placeholders in one left-to-right scan,
 * copying every other character unchanged.
 */
#include "alert/server/alert_html.h"

std::u16string EscapeHtmlText(const std::u16string& text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&': escaped += u"&amp;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      case u'"': escaped += u"&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::u16string FillAlertPlaceholders(const std::u16string& text, const std::vector<AlertPlaceholder>& placeholders) {
  std::u16string filled;
  std::size_t at = 0;
  while (at < text.size()) {
    const AlertPlaceholder* found = nullptr;
    if (text[at] == u'%') {
      for (const auto& placeholder : placeholders) {
        // The first placeholder in list order whose whole name matches here wins. An empty name is
        // skipped because it would match without moving the scan forward.
        if (!placeholder.name.empty() && text.compare(at, placeholder.name.size(), placeholder.name) == 0) {
          found = &placeholder;
          break;
        }
      }
    }
    if (found == nullptr) {
      filled += text[at++];
      continue;
    }
    filled += found->escape ? EscapeHtmlText(found->value) : found->value;
    // Moving past the whole name means inserted value text is never scanned again.
    at += found->name.size();
  }
  return filled;
}
