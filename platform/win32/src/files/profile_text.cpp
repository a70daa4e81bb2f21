/*
 * Turns profile file bytes into lines and lines back into bytes in the same encoding: a leading FF
 * FE selects UTF-16LE, else the ANSI code page. Classify and SectionsOf read each line's meaning
 * without changing the text.
 */
#include <win32/text/codepage.h>
#include <win32/files/profile_text.h>
#include <win32/text/wstring.h>

namespace plat::profile {
namespace {

constexpr char16_t kEndOfText = 0x1A;

}  // namespace

std::u16string_view Trim(std::u16string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && iswspace(text[first])) ++first;
  while (last > first && iswspace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

Text Parse(std::string_view bytes) {
  Text text;
  text.wide = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
              static_cast<unsigned char>(bytes[1]) == 0xFE;
  const std::size_t first = text.wide ? 2 : 0;
  const std::size_t unitBytes = text.wide ? 2 : 1;
  // An odd trailing byte of a UTF-16 file is not a unit.
  const std::size_t units = (bytes.size() - first) / unitBytes;
  const auto unit = [&](std::size_t i) -> char16_t {
    const std::size_t at = first + i * unitBytes;
    if (!text.wide) return AnsiToWideChar(bytes[at]);
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
  };

  Line line;
  line.ended = false;
  const auto finish = [&](bool ended) {
    line.ended = ended;
    text.lines.push_back(std::move(line));
    line = Line{{}, false};
  };
  std::size_t i = 0;
  for (; i < units; ++i) {
    const char16_t c = unit(i);
    // 0x1A ends the text; it and every byte after it go to the tail unparsed.
    if (c == kEndOfText) break;
    // A lone CR stays in the line's text.
    if (c == u'\r' && i + 1 < units && unit(i + 1) == u'\n') continue;  // CR LF reads as LF
    // A line holds at most kMaxLine characters with its line end: a full one is cut
    // before its next character, even when that is its line end.
    if (line.text.size() == kMaxLine) finish(false);
    if (c == u'\n')
      finish(true);
    else
      line.text.push_back(c);
  }
  // A last line without a line end is kept, not ended; an empty one is not added.
  if (!line.text.empty()) finish(false);
  // An odd byte after the last UTF-16 unit stays with the tail.
  text.tail = std::string(bytes.substr(std::min(bytes.size(), first + i * unitBytes)));
  return text;
}

std::string Serialize(const Text& text) {
  std::u16string all;
  for (const auto& line : text.lines) {
    all += line.text;
    // Every ended line is written with CR LF, even if it was read with a bare LF.
    if (line.ended) all += u"\r\n";
  }
  std::string bytes;
  if (text.wide) {
    bytes = "\xFF\xFE";
    for (const char16_t c : all) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  } else {
    bytes = WideToMultiByte(all, CP_ACP);
  }
  // The tail is written back unchanged.
  return bytes + text.tail;
}

Meaning Classify(std::u16string_view line) {
  const auto text = Trim(line);
  // Blank lines and ";" comments carry no section or entry.
  if (text.empty() || text.front() == u';') return {};
  if (text.size() >= 2 && text.front() == u'[' && text.back() == u']')
    return {Meaning::kSection, Trim(text.substr(1, text.size() - 2)), {}};
  const auto equals = text.find(u'=');
  // A line with no "=" means nothing; the first "=" splits it, so "a = b=c" is key "a", value
  // "b=c".
  if (equals == std::u16string_view::npos) return {};
  return {Meaning::kEntry, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1))};
}

std::vector<std::u16string> SectionsOf(const Text& text) {
  std::vector<std::u16string> sections;
  std::u16string current;
  for (const auto& line : text.lines) {
    const auto meaning = Classify(line.text);
    // A "[ ]" line with an empty name leaves the lines after it in the section before; lines
    // before any section get "".
    if (meaning.kind == Meaning::kSection && !meaning.name.empty()) current = meaning.name;
    sections.push_back(current);
  }
  return sections;
}

}  // namespace plat::profile
