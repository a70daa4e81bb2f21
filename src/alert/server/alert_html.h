// The alert texts are HTML: values from outside (program names from version resources,
// paths, addresses, signatures) go in escaped, so that none can add markup or links.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The text with "&", "<", ">" and '"' as "&amp;", "&lt;", "&gt;" and "&quot;".
std::u16string EscapeHtmlText(const std::u16string& text);

// One placeholder ("%appname%") and what replaces it.
struct AlertPlaceholder {
  std::u16string name;
  std::u16string value;
  bool escape = true;  // false only for markup of the server's own (links)
};

// Every occurrence of every placeholder replaced in one pass over the text: a value is
// never searched for placeholders itself.
std::u16string FillAlertPlaceholders(const std::u16string& text, const std::vector<AlertPlaceholder>& placeholders);
