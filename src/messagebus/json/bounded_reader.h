// The one way JSON text from a peer is read into a RapidJSON document of UTF-16 text:
// iteratively (the reader keeps its own stack, never the thread's) and only when its
// arrays and objects nest at most kMaxNesting levels deep (the outermost counts as one).
// A document read this way is never deeper than that, so the recursion of the writer,
// of a deep copy and of the value tree's destruction stays bounded too.
//
// Header-only: the JSON document wrapper of the settings facade and the formatter use it.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <string_view>

namespace Tavin::json {

inline constexpr std::size_t kMaxNesting = 128;

// Whether the arrays and objects of `text` nest at most `limit` levels deep. Brackets
// inside strings do not count; text that is no JSON is left for the reader to refuse.
inline bool NestsAtMost(std::u16string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (inString) {
      if (c == u'\\')
        ++i;
      else if (c == u'"')
        inString = false;
    } else if (c == u'"') {
      inString = true;
    } else if (c == u'[' || c == u'{') {
      if (++depth > limit) return false;
    } else if ((c == u']' || c == u'}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Parses the null-terminated `text` into `document` with the strict default flags (one
// value, nothing but white space after it). False, with the document's parse error set
// or left untouched, when the text nests too deeply or is no JSON.
template <class Document>
bool ParseBounded(Document& document, const char16_t* text) {
  if (text == nullptr || !NestsAtMost(std::u16string_view(text), kMaxNesting)) return false;
  rapidjson::GenericStringStream<typename Document::EncodingType> stream(text);
  document.template ParseStream<rapidjson::kParseIterativeFlag>(stream);
  return !document.HasParseError();
}

}  // namespace Tavin::json
