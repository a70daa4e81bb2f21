// A subscription's pattern: a PCRE2 regular expression over UTF-16 message names that
// matches only a whole name.
#pragma once

#include <memory>
#include <string_view>

namespace msgbus {

class NamePattern {
  struct Passkey {};

 public:
  // Nothing when the text is not a regular expression.
  static std::shared_ptr<const NamePattern> Compile(std::u16string_view text);
  NamePattern(Passkey, std::shared_ptr<void> code) : code_(std::move(code)) {}

  // Safe from several threads at once.
  bool Matches(std::u16string_view name) const;

 private:
  std::shared_ptr<void> code_;  // the compiled expression
};

}  // namespace msgbus
