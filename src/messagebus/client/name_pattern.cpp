/*
 * Checks and applies subscription patterns with PCRE2 in 16-bit mode, compiling each pattern
 * anchored at both ends so that it must cover the whole name.
 */
#include "messagebus/client/name_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace Tavin {

bool IsNamePattern(std::u16string_view text, std::string& error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // With both anchors, the pattern a.c matches abc but not xabc or abcd.
  pcre2_code_16* compiled = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(),
                                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, &code, &offset, nullptr);
  if (compiled != nullptr) {
    pcre2_code_free_16(compiled);
    return true;
  }
  PCRE2_UCHAR16 message[256] = {};
  pcre2_get_error_message_16(code, message, 256);
  error.clear();
  // PCRE2's message is copied as ASCII, with any code unit from 0x80 up becoming '?'.
  for (const PCRE2_UCHAR16* c = message; *c != 0; ++c) error.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  return false;
}

bool NamePatternMatches(std::u16string_view pattern, std::u16string_view name) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16* compiled = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(),
                                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, &code, &offset, nullptr);
  // The pattern is compiled anew on every call; one that fails to compile matches nothing.
  if (compiled == nullptr) return false;
  pcre2_match_data_16* match = pcre2_match_data_create_from_pattern_16(compiled, nullptr);
  // Any negative result, whether no match or a matching error, counts as no match.
  const bool matched = match != nullptr && pcre2_match_16(compiled, reinterpret_cast<PCRE2_SPTR16>(name.data()),
                                                          name.size(), 0, 0, match, nullptr) >= 0;
  pcre2_match_data_free_16(match);
  pcre2_code_free_16(compiled);
  return matched;
}

}  // namespace Tavin
