// The pattern of a subscription by pattern: a PCRE2 regular expression over UTF-16
// names, checked here before the bus is asked (the bus matches it against whole names).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Tavin {

class NamePattern {
  struct Passkey {};

 public:
  // Nothing when the text is not a regular expression; `error` then says why.
  static std::shared_ptr<const NamePattern> Compile(std::u16string_view text, std::string& error);
  NamePattern(Passkey, std::shared_ptr<void> code) : m_code(std::move(code)) {}

  // Whether the whole name matches; safe from several threads at once.
  bool Matches(std::u16string_view name) const;

 private:
  std::shared_ptr<void> m_code;
};

}  // namespace Tavin
