// Initialisation files ("name.ini") as text: how their bytes make lines and what each
// line means. The one parser behind the profile functions that write these files and
// the readers of the product that read them, so that what one writes the other reads.
//
// A file is read as a text-mode read gives it: a file that begins with the byte-order
// mark FF FE is UTF-16, any other is in the ANSI code page (Windows-1252, one character
// a byte); CR LF is a line end (a CR alone stays in its line); a Ctrl-Z ends the text
// (what follows it is never read, and is kept as it is by writers); a line holds at
// most 1023 characters, its line end counted, and a longer one is read as several.
//
// A line, trimmed of white space at both ends, is
//   empty or begins with ";"        nothing
//   begins with "[" and ends in "]" a section line: its inner text, trimmed, becomes the
//                                   current section, unless it is empty (then nothing
//                                   changes); lines before the first section line
//                                   belong to the section with the empty name
//   anything else with "="          an entry: key before the first "=", value after it,
//                                   both trimmed
//   anything else                   nothing
#pragma once

#include <win32/base/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::profile {

inline constexpr std::size_t kMaxLine = 1023;

struct Line {
  std::u16string text;  // without its line end, not trimmed
  bool ended = true;    // a line end followed it (false: cut at the longest line, or the file's last)
};

struct Text {
  bool wide = false;          // UTF-16 with its byte-order mark
  std::vector<Line> lines;
  std::string tail;           // the bytes from a Ctrl-Z on, as they are
};

Text Parse(std::string_view bytes);
// The bytes of `text`: each line with CR LF after it when it ended, in the file's
// encoding (characters the ANSI code page lacks become '?' or a best fit), then the tail.
std::string Serialize(const Text& text);

struct Meaning {
  enum Kind { kNothing, kSection, kEntry } kind = kNothing;
  std::u16string_view name;   // the section (empty: a section line that changes nothing) or the key
  std::u16string_view value;  // an entry's value
};
Meaning Classify(std::u16string_view line);

// `text` without the white space at its ends, as a reader trims lines and names.
std::u16string_view Trim(std::u16string_view text);

// The section each line of `text` belongs to, as a reader assigns them (a section line
// belongs to the section it starts).
std::vector<std::u16string> SectionsOf(const Text& text);

}  // namespace plat::profile
