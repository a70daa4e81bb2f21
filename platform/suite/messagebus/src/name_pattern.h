// A subscription's pattern: a PCRE2 regular expression over UTF-16 message names that
// matches only a whole name. Patterns come from other programs, so a pattern is bounded
// in length and nesting when it is compiled, and each match in steps, depth and memory
// (bus_limits.h): a match that passes a bound ends there, and counts as no match.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace msgbus {

class NamePattern {
  struct Passkey {};

 public:
  // Nothing when the text is not a regular expression, or is longer than a name may be.
  static std::shared_ptr<const NamePattern> Compile(std::u16string_view text);
  NamePattern(Passkey, std::u16string_view text, std::shared_ptr<void> code, std::size_t bytes)
      : text_(text), code_(std::move(code)), bytes_(bytes) {}

  enum class Result { kNoMatch, kMatch, kPastBounds };
  // Safe from several threads at once.
  Result Match(std::u16string_view name) const;
  bool Matches(std::u16string_view name) const { return Match(name) == Result::kMatch; }
  const std::u16string& Text() const { return text_; }
  // The memory the pattern takes (its text and compiled code).
  std::size_t Bytes() const { return bytes_; }

 private:
  std::u16string text_;
  std::shared_ptr<void> code_;  // the compiled expression
  std::size_t bytes_ = 0;
};

}  // namespace msgbus
