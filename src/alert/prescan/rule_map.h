// The pre-scan's maps from a program's lower-case long path to its rule: wide-string keys
// hashed as h = h * 33 + character, at most 0.75 entries per bucket.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace prescan {

struct PathHash {
  std::size_t operator()(const std::u16string& text) const {
    std::size_t hash = 0;
    for (const char16_t c : text) hash = hash * 33 + c;
    return hash;
  }
};

template <class Rule>
class RuleMap : public std::unordered_map<std::u16string, Rule, PathHash> {
 public:
  RuleMap() { this->max_load_factor(0.75f); }
};

}  // namespace prescan
