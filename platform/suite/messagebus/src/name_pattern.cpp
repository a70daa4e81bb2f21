#include "name_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace msgbus {
namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data_16* data) const { pcre2_match_data_free_16(data); }
};

}  // namespace

std::shared_ptr<const NamePattern> NamePattern::Compile(std::u16string_view text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16* code =
      pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(), PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                       &error, &offset, nullptr);
  if (code == nullptr) return nullptr;
  // Made faster where the system allows it; matched by the interpreter otherwise.
  static_cast<void>(pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE));
  std::shared_ptr<void> owned(code, [](void* compiled) { pcre2_code_free_16(static_cast<pcre2_code_16*>(compiled)); });
  return std::make_shared<const NamePattern>(Passkey{}, std::move(owned));
}

bool NamePattern::Matches(std::u16string_view name) const {
  // Anchored at both ends when compiled: only a whole name matches. One match block per
  // thread; whether it matched is all that is asked.
  thread_local const std::unique_ptr<pcre2_match_data_16, MatchDataFree> match(pcre2_match_data_create_16(1, nullptr));
  if (match == nullptr) return false;
  return pcre2_match_16(static_cast<const pcre2_code_16*>(code_.get()), reinterpret_cast<PCRE2_SPTR16>(name.data()),
                        name.size(), 0, 0, match.get(), nullptr) >= 0;
}

}  // namespace msgbus
