// The one way JSON text from outside the process (a bus peer's message, a file) is read
// into a RapidJSON document, and values are written back as text:
//   - the text is looked at first and refused when its arrays and objects nest more than
//     kMaxNesting levels deep (the outermost counts as one), when it holds a raw U+0000
//     (JSON never has one; read up to it, anything after it would pass unseen), or when a
//     string escapes half a surrogate pair alone ("\uDC00", or "\uD800" not followed by
//     the escape of a low half), which the library cannot store;
//   - then it is parsed iteratively (the reader keeps its own stack, never the thread's);
//   - a value is written by a walk of our own that keeps its stack on the heap, so no
//     depth of a value built in memory runs the thread out of stack either.
// A broken invariant of the library (see rapidjson.h) fails the read or the write.
// Raw surrogate units in UTF-16 text are strings' own business and pass as they are.
//
// Header-only: the product's bus readers and the suite's stand-ins use it alike.
#pragma once

#include <ptxjson/rapidjson.h>

#include <rapidjson/document.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace ptxjson {

inline constexpr std::size_t kMaxNesting = 128;

// Whether `text` may be handed to the parser: no raw U+0000, arrays and objects nested at
// most `limit` levels, no escaped half of a surrogate pair alone. Brackets inside strings
// do not count; text that is no JSON otherwise is left for the parser to refuse.
template <class Ch>
bool Admissible(std::basic_string_view<Ch> text, std::size_t limit = kMaxNesting) {
  // The value of the four hex digits at `at`, or -1 when they are not four hex digits.
  const auto hexAt = [&](std::size_t at) -> long {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const auto c = static_cast<unsigned long>(text[i]);
      const int digit = c >= '0' && c <= '9' ? static_cast<int>(c - '0')
                        : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10)
                        : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                               : -1;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Ch c = text[i];
    if (c == Ch(0)) return false;
    if (inString) {
      if (c == Ch('"')) {
        inString = false;
      } else if (c == Ch('\\') && i + 1 < text.size()) {
        ++i;
        if (text[i] != Ch('u')) continue;
        const long unit = hexAt(i + 1);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half with no high one before it
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // The high half's escape must be followed by the escape of a low half.
          const bool escapeFollows = i + 6 < text.size() && text[i + 5] == Ch('\\') && text[i + 6] == Ch('u');
          const long low = escapeFollows ? hexAt(i + 7) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 10;  // both escapes read
        } else if (unit >= 0) {
          i += 4;
        }
      }
    } else if (c == Ch('"')) {
      inString = true;
    } else if (c == Ch('[') || c == Ch('{')) {
      if (++depth > limit) return false;
    } else if ((c == Ch(']') || c == Ch('}')) && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Parses `text` into `document` with the strict default flags (one value, nothing but
// white space after it). False, with the document's parse error set or left untouched,
// when the text is not admissible or is no JSON.
template <class Document>
bool ParseBounded(Document& document, std::basic_string_view<typename Document::Ch> text) {
  using Ch = typename Document::Ch;
  if (!Admissible(text)) return false;
  // The view may lack a terminator; the parser reads one.
  const std::basic_string<Ch> terminated(text);
  rapidjson::GenericStringStream<typename Document::EncodingType> stream(terminated.c_str());
  try {
    document.template ParseStream<rapidjson::kParseIterativeFlag>(stream);
  } catch (const BrokenInvariant&) {
    return false;
  }
  return !document.HasParseError();
}

// The same for a null-terminated text (null: false).
template <class Document>
bool ParseBounded(Document& document, const typename Document::Ch* text) {
  if (text == nullptr) return false;
  return ParseBounded(document, std::basic_string_view<typename Document::Ch>(text));
}

// Hands `root` to `handler` (a RapidJSON writer, or any SAX handler) as GenericValue::
// Accept does, walking the value with a stack of its own. False when the handler refuses
// an event or an invariant breaks.
template <class Encoding, class Allocator, class Handler>
bool WriteValue(const rapidjson::GenericValue<Encoding, Allocator>& root, Handler& handler) {
  using Value = rapidjson::GenericValue<Encoding, Allocator>;
  struct Level {
    const Value* container;
    std::size_t next;  // the member or element written next
  };
  // Writes a scalar, or opens a container (pushed on `levels`).
  const auto begin = [&handler](const Value& value, std::vector<Level>& levels) -> bool {
    switch (value.GetType()) {
      case rapidjson::kNullType: return handler.Null();
      case rapidjson::kFalseType: return handler.Bool(false);
      case rapidjson::kTrueType: return handler.Bool(true);
      case rapidjson::kStringType: return handler.String(value.GetString(), value.GetStringLength(), true);
      case rapidjson::kNumberType:
        if (value.IsDouble()) return handler.Double(value.GetDouble());
        if (value.IsInt()) return handler.Int(value.GetInt());
        if (value.IsUint()) return handler.Uint(value.GetUint());
        if (value.IsInt64()) return handler.Int64(value.GetInt64());
        return handler.Uint64(value.GetUint64());
      case rapidjson::kObjectType:
        levels.push_back({&value, 0});
        return handler.StartObject();
      case rapidjson::kArrayType:
        levels.push_back({&value, 0});
        return handler.StartArray();
    }
    return false;
  };
  try {
    std::vector<Level> levels;
    if (!begin(root, levels)) return false;
    while (!levels.empty()) {
      Level& level = levels.back();
      const Value& container = *level.container;
      if (container.IsObject()) {
        if (level.next == container.MemberCount()) {
          const auto count = static_cast<rapidjson::SizeType>(container.MemberCount());
          levels.pop_back();
          if (!handler.EndObject(count)) return false;
          continue;
        }
        const auto member = container.MemberBegin() + static_cast<std::ptrdiff_t>(level.next++);
        if (!handler.Key(member->name.GetString(), member->name.GetStringLength(), true)) return false;
        if (!begin(member->value, levels)) return false;
      } else {
        if (level.next == container.Size()) {
          const auto count = container.Size();
          levels.pop_back();
          if (!handler.EndArray(count)) return false;
          continue;
        }
        if (!begin(container[static_cast<rapidjson::SizeType>(level.next++)], levels)) return false;
      }
    }
    return true;
  } catch (const BrokenInvariant&) {
    return false;
  }
}

}  // namespace ptxjson
