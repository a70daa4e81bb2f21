/*
 * Matches a file name against a pattern. Compile first turns the pattern into one token per
 * character, giving wildcards and some dots their own kinds, and Matcher then walks tokens and
 * name together. Match memoises each pair of token index and name position in a flat table of
 * (tokens + 1) * (name + 1) cells, so each pair is decided only once however often the star tokens
 * retry it. Step decides one token at one position and goes on through Match.
 */
#include "files/wildcard.h"

#include <win32/text/casefold.h>

#include <string>
#include <vector>

namespace plat::detail {
namespace {

// The pattern with the wildcards of the home rules spelt as their own kinds.
enum class PatternKind : char { Literal, AnyText, AnyChar, TextToLastDot, DotOrEnd };

struct Token {
  PatternKind kind;
  char16_t c;
};

std::vector<Token> Compile(std::u16string_view pattern) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : u'\0';
    // A star followed by a dot becomes TextToLastDot, so "*.txt" lets the star cover only "a.b" in
    // "a.b.txt". A dot before '?' or '*' or at the pattern's end becomes DotOrEnd, which is why
    // "*." also matches a name with no dot.
    if (c == u'?')
      tokens.push_back({PatternKind::AnyChar, c});
    else if (c == u'*')
      tokens.push_back({next == u'.' ? PatternKind::TextToLastDot : PatternKind::AnyText, c});
    else if (c == u'.' && (next == u'?' || next == u'*' || next == u'\0'))
      tokens.push_back({PatternKind::DotOrEnd, c});
    else
      tokens.push_back({PatternKind::Literal, c});
  }
  return tokens;
}

class Matcher {
 public:
  Matcher(std::u16string_view pattern, std::u16string_view name, bool caseSensitive)
      : tokens_(Compile(pattern)),
        name_(name),
        caseSensitive_(caseSensitive),
        lastDot_(name.rfind(u'.')),
        memo_((tokens_.size() + 1) * (name.size() + 1), Unknown) {}

  bool Run() { return Match(0, 0); }

 private:
  // Neither 0 nor 1, the two values a decided cell holds.
  static constexpr char Unknown = 2;

  bool Match(std::size_t t, std::size_t n) {
    char& known = memo_[t * (name_.size() + 1) + n];
    if (known == Unknown) known = Step(t, n) ? 1 : 0;
    return known == 1;
  }

  bool Step(std::size_t t, std::size_t n) {
    if (t == tokens_.size()) return n == name_.size();
    const Token& token = tokens_[t];
    const bool atEnd = n == name_.size();
    switch (token.kind) {
      case PatternKind::AnyText:
        for (std::size_t k = n; k <= name_.size(); ++k)
          if (Match(t + 1, k)) return true;
        return false;
      case PatternKind::TextToLastDot: {
        // When the name's last dot lies before n, or there is none, the star may run to the name's
        // end.
        const std::size_t limit = lastDot_ != std::u16string_view::npos && lastDot_ >= n ? lastDot_ : name_.size();
        for (std::size_t k = n; k <= limit; ++k)
          if (Match(t + 1, k)) return true;
        return false;
      }
      case PatternKind::AnyChar:
        // A '?' matches nothing before a dot or at the end, so "a?.txt" matches "a.txt" and never
        // takes the dot itself.
        if (atEnd || name_[n] == u'.') return Match(t + 1, n);
        return Match(t + 1, n + 1);
      case PatternKind::DotOrEnd:
        if (atEnd) return Match(t + 1, n);
        return name_[n] == u'.' && Match(t + 1, n + 1);
      case PatternKind::Literal:
        return !atEnd && Same(token.c, name_[n]) && Match(t + 1, n + 1);
    }
    return false;
  }

  bool Same(char16_t a, char16_t b) const { return caseSensitive_ ? a == b : ToUpper(a) == ToUpper(b); }

  std::vector<Token> tokens_;
  std::u16string_view name_;
  bool caseSensitive_;
  std::size_t lastDot_;
  std::vector<char> memo_;
};

}  // namespace

bool MatchesFilePattern(std::u16string_view pattern, std::u16string_view name, bool caseSensitive) {
  return Matcher(pattern, name, caseSensitive).Run();
}

}  // namespace plat::detail
