#include "messagebus/client/name_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace Tavin {
namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data_16* data) const { pcre2_match_data_free_16(data); }
};

}  // namespace

std::shared_ptr<const NamePattern> NamePattern::Compile(std::u16string_view text, std::string& error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16* compiled = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(),
                                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, &code, &offset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR16 message[256] = {};
    pcre2_get_error_message_16(code, message, 256);
    error.clear();
    for (const PCRE2_UCHAR16* c = message; *c != 0; ++c) error.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    return nullptr;
  }
  std::shared_ptr<void> owned(compiled, [](void* c) { pcre2_code_free_16(static_cast<pcre2_code_16*>(c)); });
  return std::make_shared<const NamePattern>(Passkey{}, std::move(owned));
}

bool NamePattern::Matches(std::u16string_view name) const {
  const std::unique_ptr<pcre2_match_data_16, MatchDataFree> match(pcre2_match_data_create_16(1, nullptr));
  return match != nullptr && pcre2_match_16(static_cast<const pcre2_code_16*>(m_code.get()),
                                            reinterpret_cast<PCRE2_SPTR16>(name.data()), name.size(), 0, 0,
                                            match.get(), nullptr) >= 0;
}

}  // namespace Tavin
