/*
 * Table-driven checks that the log-name formatters turn a settings-category mask, a permission
 * value and prompt-type flags into bracketed names in a fixed order. Each row pairs one input with
 * the exact text expected, and a failure prints that input.
 */
#include "shared/logging/log_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bits 0x01 to 0x20 name six categories in bit order, so 0x24 picks only IP (0x04) and IDS (0x20).
// 0xC0 holds only bits above those six and gives empty text, with no unknown marker.
TEST(LogNames, SettingsCategoriesInTheirOrder) {
  const struct {
    DWORD mask;
    std::u16string text;
  } cases[] = {
      {0, u""},
      {0x01, u"[GENERAL]"},
      {0x3F, u"[GENERAL][APPLICATION][IP][SERVICEPORTS][LOGGING][IDS]"},
      {0x24, u"[IP][IDS]"},
      {0xC0, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetSettingsCategoryNames(c.mask), c.text) << c.mask;
}

// The low byte picks the base name: 0 to 4 are known, and others print as UNKNOWN:n. 0x100 and
// 0x200 add flag names, so 0x302 is FULL with both flags. In 0x10405 the bits 0x400 and 0x10000
// add nothing.
TEST(LogNames, PermissionByLowByteThenItsFlags) {
  const struct {
    DWORD permission;
    std::u16string text;
  } cases[] = {
      {0, u"[BLOCK/ASK]"},
      {1, u"[OUTBOUND-ONLY]"},
      {2, u"[FULL]"},
      {3, u"[ALLOW-ONCE]"},
      {4, u"[DENY-ONCE]"},
      {7, u"[UNKNOWN:7]"},
      {0xFF, u"[UNKNOWN:255]"},
      {0x302, u"[FULL][FLAG_FORCE_DECIDER][FLAG_HASH_CHANGED]"},
      {0x201, u"[OUTBOUND-ONLY][FLAG_HASH_CHANGED]"},
      {0x10405, u"[UNKNOWN:5]"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPermissionName(c.permission), c.text) << c.permission;
}

// 0x400 is named first although it is higher than 0x001, as 0x401 shows. 0x800 alone gives [0],
// the same as 0, so only the low eleven bits have names (0x7FF lists eleven).
TEST(LogNames, PromptTypesWithTheInternalChangeFirst) {
  const struct {
    WORD flags;
    std::u16string text;
  } cases[] = {
      {0, u"[0]"},
      {0x800, u"[0]"},
      {0x401, u"[PROMPT_TYPE_INTERNALCHANGE][PROMPT_TYPE_CHANGED]"},
      {0x7FF,
       u"[PROMPT_TYPE_INTERNALCHANGE][PROMPT_TYPE_CHANGED][AUTOPROMPT_TYPE_AUTOADDEDADDED][PROMPT_TYPE_TROJANED]"
       u"[PROMPT_TYPE_RECOMMENDED][PROMPT_TYPE_UNKNOWN][PROMPT_TYPE_INBOUND][PROMPT_TYPE_QUESTIONABLE]"
       u"[PROMPT_TYPE_NOBLOCK][PROMPT_TYPE_FIRSTTIMEBLOCKED][PROMPT_TYPE_SIGNED]"},
      {0x220, u"[PROMPT_TYPE_INBOUND][PROMPT_TYPE_SIGNED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPromptTypeNames(c.flags), c.text) << c.flags;
}

}  // namespace
