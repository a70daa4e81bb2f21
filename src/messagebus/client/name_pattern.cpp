#include "messagebus/client/name_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace Tavin {

bool IsNamePattern(std::u16string_view text, std::string& error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16* compiled = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(),
                                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, &code, &offset, nullptr);
  if (compiled != nullptr) {
    pcre2_code_free_16(compiled);
    return true;
  }
  PCRE2_UCHAR16 message[256] = {};
  pcre2_get_error_message_16(code, message, 256);
  error.clear();
  for (const PCRE2_UCHAR16* c = message; *c != 0; ++c) error.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  return false;
}

}  // namespace Tavin
