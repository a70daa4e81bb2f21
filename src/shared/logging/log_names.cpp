/*
 * Turns bit sets into strings of bracketed names by walking fixed tables. NamesOf appends the name
 * of each table entry whose bit is set, so names follow the table order, not the bit order.
 * Permissions are the exception: their low byte is an index, not bits.
 */
#include "shared/logging/log_names.h"

#include "shared/util/format_string.h"

#include <span>

namespace {

struct BitName {
  DWORD bit;
  const char16_t* name;
};

constexpr BitName kCategories[] = {
    {0x01, u"[GENERAL]"}, {0x02, u"[APPLICATION]"}, {0x04, u"[IP]"},
    {0x08, u"[SERVICEPORTS]"}, {0x10, u"[LOGGING]"}, {0x20, u"[IDS]"},
};

constexpr const char16_t* kPermissions[] = {u"[BLOCK/ASK]", u"[OUTBOUND-ONLY]", u"[FULL]", u"[ALLOW-ONCE]",
                                            u"[DENY-ONCE]"};

constexpr BitName kPermissionFlags[] = {{0x100, u"[FLAG_FORCE_DECIDER]"}, {0x200, u"[FLAG_HASH_CHANGED]"}};

// 0x400 is listed first, so 0x401 gives "[PROMPT_TYPE_INTERNALCHANGE][PROMPT_TYPE_CHANGED]".
constexpr BitName kPromptTypes[] = {
    {0x400, u"[PROMPT_TYPE_INTERNALCHANGE]"},
    {0x001, u"[PROMPT_TYPE_CHANGED]"},
    {0x002, u"[AUTOPROMPT_TYPE_AUTOADDEDADDED]"},
    {0x004, u"[PROMPT_TYPE_TROJANED]"},
    {0x008, u"[PROMPT_TYPE_RECOMMENDED]"},
    {0x010, u"[PROMPT_TYPE_UNKNOWN]"},
    {0x020, u"[PROMPT_TYPE_INBOUND]"},
    {0x040, u"[PROMPT_TYPE_QUESTIONABLE]"},
    {0x080, u"[PROMPT_TYPE_NOBLOCK]"},
    {0x100, u"[PROMPT_TYPE_FIRSTTIMEBLOCKED]"},
    {0x200, u"[PROMPT_TYPE_SIGNED]"},
};

// Bits without an entry are dropped; 0x41 against the categories gives only "[GENERAL]".
std::u16string NamesOf(DWORD bits, std::span<const BitName> names) {
  std::u16string text;
  for (const BitName& name : names)
    if ((bits & name.bit) != 0) text += name.name;
  return text;
}

}  // namespace

std::u16string GetSettingsCategoryNames(DWORD categories) { return NamesOf(categories, kCategories); }

std::u16string GetPermissionName(DWORD permission) {
  // Only the low byte picks the base name: 0x102 gives value 2, "[FULL]", then
  // "[FLAG_FORCE_DECIDER]"; 0x07 gives "[UNKNOWN:7]".
  const DWORD value = permission & 0xFF;
  std::u16string text = value < std::size(kPermissions)
                            ? std::u16string(kPermissions[value])
                            : Fennrock::FormatString(u"[UNKNOWN:%d]", static_cast<int>(value));
  return text + NamesOf(permission, kPermissionFlags);
}

std::u16string GetPromptTypeNames(WORD promptTypes) {
  std::u16string text = NamesOf(promptTypes, kPromptTypes);
  return text.empty() ? u"[0]" : text;
}
