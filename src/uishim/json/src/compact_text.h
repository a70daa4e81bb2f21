// The compact JSON text of a value of the wrapper's documents: no white space, RapidJSON's
// escaping and number forms, UTF-16 in and out.
#pragma once

#include "uishim/json/json_parser.h"

#include <string>
#include <string_view>

namespace Tavin::json_text {

std::u16string Compact(const JSONParser::Value& value);

// A null-terminated text as a view; empty for null.
inline std::u16string_view View(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace Tavin::json_text
