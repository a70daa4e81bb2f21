/*
 * Maps UTF-16 code units between cases one unit at a time, using a direct rule for ASCII and a
 * binary search in kUpperPairs or kLowerPairs above it. The string forms, the comparison and the
 * hash all go through ToUpper, so two strings that EqualsNoCase accepts always hash alike.
 */
#include <win32/text/casefold.h>

#include <algorithm>
#include <cstdint>

namespace plat {
namespace {

struct CasePair {
  std::uint16_t from;
  std::uint16_t to;
};

#include "text/case_table.inc"

template <std::size_t N>
char16_t Map(const CasePair (&table)[N], char16_t c) {
  // lower_bound needs each table sorted by from; a unit that is not found maps to itself.
  const auto it = std::lower_bound(std::begin(table), std::end(table), c,
                                   [](const CasePair& p, char16_t value) { return p.from < value; });
  return (it != std::end(table) && it->from == c) ? static_cast<char16_t>(it->to) : c;
}

}  // namespace

char16_t ToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  return Map(kUpperPairs, c);
}

char16_t ToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  return Map(kLowerPairs, c);
}

std::u16string ToUpper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = ToUpper(c);
  return out;
}

std::u16string ToLower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = ToLower(c);
  return out;
}

// Upper-cased units are compared in order; when one string is a prefix of the other, the shorter
// sorts first, so ab comes before ABC.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = ToUpper(a[i]);
    const char16_t y = ToUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Checking the lengths first skips the comparison for strings of different sizes.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::size_t HashNoCase::operator()(std::u16string_view text) const {
  // FNV-1a over the upper-cased code units.
  std::uint64_t hash = 1469598103934665603ULL;
  for (char16_t c : text) {
    hash ^= ToUpper(c);
    hash *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace plat
