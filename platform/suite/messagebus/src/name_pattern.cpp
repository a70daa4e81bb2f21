/*
 * Compiles subscription patterns with PCRE2's 16-bit API and matches names against them. Compile
 * bounds the length and nesting, anchors the pattern at both ends, tries JIT and records the
 * memory the pattern takes. Match runs with a per-thread match block and a per-thread match
 * context that carries the step, depth and heap limits.
 */
#include "name_pattern.h"

#include "bus_limits.h"

// This must come before pcre2.h, because it selects the 16-bit code unit functions and types used
// below.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace msgbus {
namespace {

// A deleter that calls the given PCRE2 free function, so each unique_ptr alias below releases its
// object the library's way.
template <class T, void (*Free)(T*)>
struct Freeing {
  void operator()(T* made) const { Free(made); }
};
using MatchData = std::unique_ptr<pcre2_match_data_16, Freeing<pcre2_match_data_16, &pcre2_match_data_free_16>>;
using MatchContext =
    std::unique_ptr<pcre2_match_context_16, Freeing<pcre2_match_context_16, &pcre2_match_context_free_16>>;
using CompileContext =
    std::unique_ptr<pcre2_compile_context_16, Freeing<pcre2_compile_context_16, &pcre2_compile_context_free_16>>;

// The bounds of every match, set once per thread.
pcre2_match_context_16* Bounds() {
  thread_local const MatchContext context = [] {
    MatchContext made(pcre2_match_context_create_16(nullptr));
    // If the context cannot be made, Bounds returns null and Match then reports no match.
    if (made) {
      pcre2_set_match_limit_16(made.get(), limits::kMatchSteps);
      pcre2_set_depth_limit_16(made.get(), limits::kMatchDepth);
      pcre2_set_heap_limit_16(made.get(), limits::kMatchHeapKib);
    }
    return made;
  }();
  return context.get();
}

}  // namespace

std::shared_ptr<const NamePattern> NamePattern::Compile(std::u16string_view text) {
  // The length is checked before compiling, so an overlong text costs nothing to reject.
  if (text.size() > limits::kNameUnits) return nullptr;
  const CompileContext context(pcre2_compile_context_create_16(nullptr));
  if (!context) return nullptr;
  pcre2_set_parens_nest_limit_16(context.get(), limits::kPatternNesting);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(text.data()), text.size(),
                                         PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, context.get());
  if (code == nullptr) return nullptr;
  // Made faster where the system allows it; matched by the interpreter otherwise. Both
  // keep to the match context's bounds.
  static_cast<void>(pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE));
  std::size_t size = 0;
  std::size_t jitSize = 0;
  pcre2_pattern_info_16(code, PCRE2_INFO_SIZE, &size);
  // Where the info call fails, no JIT size is counted.
  if (pcre2_pattern_info_16(code, PCRE2_INFO_JITSIZE, &jitSize) != 0) jitSize = 0;
  std::shared_ptr<void> owned(code, [](void* compiled) { pcre2_code_free_16(static_cast<pcre2_code_16*>(compiled)); });
  // The byte count sums the compiled code, the JIT code and the text's bytes. The router charges
  // this to the subscribing handle's byte budget.
  return std::make_shared<const NamePattern>(Passkey{}, text, std::move(owned),
                                             size + jitSize + text.size() * sizeof(char16_t));
}

NamePattern::Result NamePattern::Match(std::u16string_view name) const {
  // Anchored at both ends when compiled: only a whole name matches. One match block per
  // thread; whether it matched is all that is asked.
  thread_local const MatchData match(pcre2_match_data_create_16(1, nullptr));
  pcre2_match_context_16* const bounds = Bounds();
  if (match == nullptr || bounds == nullptr) return Result::kNoMatch;
  const int result = pcre2_match_16(static_cast<const pcre2_code_16*>(code_.get()),
                                    reinterpret_cast<PCRE2_SPTR16>(name.data()), name.size(), 0, 0, match.get(), bounds);
  // Any negative result other than no-match is reported as kPastBounds, whether it is a passed
  // limit or another match error.
  return result >= 0 ? Result::kMatch : result == PCRE2_ERROR_NOMATCH ? Result::kNoMatch : Result::kPastBounds;
}

}  // namespace msgbus
