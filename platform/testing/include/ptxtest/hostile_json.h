// JSON texts that any process on the bus (or a file's writer) may send a reader, and that
// every reader must refuse without ending its process: nesting past 128 levels (just past
// it and a million deep), the escape of half a surrogate pair alone (the low half, in an
// array and as a member's value; the high half with nothing after it, and followed by
// something that is no low half), and a raw U+0000 inside the text. Each is an object at
// its top where it can be, so that a reader that wants an object has no other reason to
// refuse it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ptxtest {

struct HostileJson {
  const char* name;
  std::u16string text;
};

// `depth` levels of objects, the outermost counting as one: {"a":{"a":...{}}}.
inline std::u16string NestedJsonObjects(std::size_t depth) {
  std::u16string text;
  text.reserve(depth * 6);
  for (std::size_t i = 1; i < depth; ++i) text += u"{\"a\":";
  text += u"{}";
  text.append(depth - 1, u'}');
  return text;
}

// An object whose member "a" holds `depth` - 1 levels of arrays.
inline std::u16string NestedJsonArrays(std::size_t depth) {
  return u"{\"a\":" + std::u16string(depth - 1, u'[') + std::u16string(depth - 1, u']') + u"}";
}

inline std::vector<HostileJson> HostileJsonTexts() {
  return {
      {"129 levels of objects", NestedJsonObjects(129)},
      {"a million levels of arrays", NestedJsonArrays(1000000)},
      {"a lone low surrogate in an array", u"[\"\\udc00\"]"},
      {"a lone low surrogate as a value", u"{\"a\":\"\\uDE00\"}"},
      {"a high surrogate at the end of a string", u"{\"a\":\"x\\uD83D\"}"},
      {"a high surrogate before another escape", u"{\"a\":\"\\uD83D\\u0041\"}"},
      {"a raw NUL inside", std::u16string(u"{\"a\":\"x\0y\"}", 11)},
  };
}

// The same texts as UTF-8, for readers of narrow text.
inline std::string NarrowJson(const std::u16string& text) {
  std::string narrow;
  for (const char16_t unit : text) narrow.push_back(static_cast<char>(unit));  // the texts are ASCII
  return narrow;
}

}  // namespace ptxtest
