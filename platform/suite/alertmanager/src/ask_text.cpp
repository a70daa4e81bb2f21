/*
 * Turns an alert's markup into the plain text written for a person to answer. PlainText walks the
 * markup from one '<' to the next: ReadTag decides whether the bracket opens a tag, the text
 * between tags is entity-decoded, br, p and div tags become line breaks, and a link's text is
 * followed by its href in parentheses. TidyLines then trims each line and collapses blank runs.
 * AskText puts a header line, the title and each text through PlainText, then writes one line per
 * button, with OneLine flattening its id and text.
 */
#include "ask_text.h"

#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace alertmanager {
namespace {

constexpr std::u16string_view kBlanks = u" \t\r\u00A0";
// The longest entity read ("&#x10FFFF;" and the named ones are shorter).
constexpr std::size_t kLongestEntity = 10;

struct Tag {
  std::u16string name;  // lower case
  bool closing = false;
  // A view into the markup passed to ReadTag, so it is valid only while that markup lives.
  std::u16string_view attributes;
};

bool IsNameCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The tag between '<' and '>'; none when the text opens no tag ("< 3", "<>").
std::optional<Tag> ReadTag(std::u16string_view inner) {
  Tag tag;
  if (!inner.empty() && inner.front() == u'/') {
    tag.closing = true;
    inner.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < inner.size() && IsNameCharacter(inner[end])) ++end;
  // The name must end the text or be followed by a space, '/' or tab: "br/" is a tag, "a=b" is
  // not, and "<>" and "< 3" give an empty name.
  if (end == 0 || (end < inner.size() && inner[end] != u' ' && inner[end] != u'/' && inner[end] != u'\t'))
    return std::nullopt;
  // Lower-cased so "<BR>" and "<br>" are handled alike by PlainText.
  tag.name = plat::ToLower(inner.substr(0, end));
  tag.attributes = inner.substr(end);
  return tag;
}

// The character an entity ("amp", "#39", "#x27") stands for; none for one not known.
std::optional<char32_t> EntityCharacter(std::u16string_view name) {
  static constexpr std::array<std::pair<std::u16string_view, char32_t>, 6> kNamed{
      {{u"amp", U'&'}, {u"lt", U'<'}, {u"gt", U'>'}, {u"quot", U'"'}, {u"apos", U'\''}, {u"nbsp", U' '}}};
  for (const auto& [entity, character] : kNamed)
    if (name == entity) return character;
  if (name.size() < 2 || name.front() != u'#') return std::nullopt;
  const bool hex = name[1] == u'x' || name[1] == u'X';
  const std::u16string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  char32_t value = 0;
  for (const char16_t c : digits) {
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    // Checked after every digit, so the value stops growing past the largest code point and never
    // overflows char32_t.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Zero and surrogate values are refused, so "&#0;" and "&#xD800;" stay as literal text.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

void Append(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // UTF-16 surrogate pair: 0x1F600 becomes 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 +
    // 0x200 = 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// `text` with its character entities replaced; an '&' that starts none stays.
std::u16string DecodeEntities(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      // With no ';' in reach or an unknown name, the '&' is copied and scanning goes on at the
      // next character, so "&amp" without ';' stays as written.
      const std::size_t end = text.find(u';', i + 1);
      if (end != std::u16string_view::npos && end - i <= kLongestEntity) {
        if (const auto character = EntityCharacter(text.substr(i + 1, end - i - 1))) {
          Append(out, *character);
          i = end;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The value of the attribute `name` of a tag (quoted with ' or ", or bare), entities
// replaced; empty when the tag has none.
std::u16string AttributeValue(std::u16string_view attributes, std::u16string_view name) {
  // Matching is done on the lower-case copy but the value is cut from `attributes` at the same
  // indices, so both must have the same length; `name` must be given in lower case.
  const std::u16string lower = plat::ToLower(attributes);
  for (std::size_t at = lower.find(name); at != std::u16string::npos; at = lower.find(name, at + 1)) {
    // Skips a match that is the tail of a longer name, such as "xhref".
    if (at > 0 && IsNameCharacter(lower[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < lower.size() && lower[i] == u' ') ++i;
    // A name not followed by '=' is not this attribute; the search goes on to the next occurrence.
    if (i >= lower.size() || lower[i] != u'=') continue;
    ++i;
    while (i < lower.size() && lower[i] == u' ') ++i;
    if (i >= lower.size()) return {};
    const char16_t quote = attributes[i];
    const bool quoted = quote == u'\'' || quote == u'"';
    const std::size_t begin = quoted ? i + 1 : i;
    // A bare value ends at a space, tab or '/'; an unclosed quote runs to the end of the
    // attributes.
    std::size_t end = quoted ? attributes.find(quote, begin) : attributes.find_first_of(u" \t/", begin);
    if (end == std::u16string_view::npos) end = attributes.size();
    return DecodeEntities(attributes.substr(begin, end - begin));
  }
  return {};
}

std::u16string_view Trimmed(std::u16string_view line) {
  const std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::u16string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// The lines of `text` trimmed, runs of blank lines made one, none at either end.
std::u16string TidyLines(std::u16string_view text) {
  std::u16string out;
  bool blankPending = false;
  std::size_t start = 0;
  // `<=` lets the text after the last '\n' (or an empty text) be handled once; `start` then passes
  // the size and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = Trimmed(text.substr(start, end - start));
    if (line.empty()) {
      // Blank lines before any text leave the flag unset, and trailing ones only set it, so
      // neither end gets a blank line.
      blankPending = !out.empty();
    } else {
      if (!out.empty()) out += blankPending ? u"\n\n" : u"\n";
      out += line;
      blankPending = false;
    }
    start = end + 1;
  }
  return out;
}

// Used for button ids and texts, which must stay on their one line of the ask file.
std::string OneLine(std::u16string_view markup) {
  std::u16string text = PlainText(markup);
  for (char16_t& c : text)
    if (c == u'\n') c = u' ';
  return plat::Utf16ToUtf8(text);
}

}  // namespace

std::u16string PlainText(std::u16string_view markup) {
  std::u16string out;
  // Set by an opening <a>; a closing </a> with no open link is ignored.
  std::optional<std::u16string> link;  // the address of the link whose text runs now
  std::size_t copied = 0;               // markup before this is in `out`
  for (std::size_t i = markup.find(u'<'); i != std::u16string_view::npos; i = markup.find(u'<', i + 1)) {
    const std::size_t end = markup.find(u'>', i + 1);
    // A '<' with no later '>' ends the scan; the rest, '<' included, is decoded as text.
    if (end == std::u16string_view::npos) break;
    const auto tag = ReadTag(markup.substr(i + 1, end - i - 1));
    // Not a tag: the '<' stays in the text and the search resumes after it.
    if (!tag) continue;
    out += DecodeEntities(markup.substr(copied, i - copied));
    copied = end + 1;
    // Checked whether the tag opens or closes, so both <p> and </p> give a line break.
    if (tag->name == u"br" || tag->name == u"p" || tag->name == u"div") {
      out += u'\n';
    } else if (tag->name == u"a" && !tag->closing) {
      link = AttributeValue(tag->attributes, u"href");
    } else if (tag->name == u"a" && link) {
      // `<a href="x">go</a>` gives "go (x)"; an empty or missing href adds nothing.
      if (!link->empty()) out += u" (" + *link + u")";
      link.reset();
    }
    i = end;
  }
  out += DecodeEntities(markup.substr(copied));
  return TidyLines(out);
}

std::string AskText(const ShownAlert& alert) {
  std::string text = "alert " + plat::Utf16ToUtf8(alert.instance) + " (" + plat::Utf16ToUtf8(alert.kind) + ")\n";
  std::vector<std::u16string_view> parts{alert.title};
  parts.insert(parts.end(), alert.texts.begin(), alert.texts.end());
  // Parts whose plain text is empty give no line.
  for (const std::u16string_view part : parts)
    if (const std::u16string plain = PlainText(part); !plain.empty()) text += plat::Utf16ToUtf8(plain) + '\n';
  for (const AlertButtonEntry& button : alert.buttons)
    text += "  [" + OneLine(button.id) + "] " + OneLine(button.text) + (button.isDefault ? " (default)" : "") + '\n';
  return text;
}

}  // namespace alertmanager
