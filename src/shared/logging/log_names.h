// The texts log lines use for sets of bits of the settings and the alerts: each set bit
// as its name in square brackets.
#pragma once

#include <windows.h>

#include <string>

// Settings categories (the settings' change mask): "[GENERAL]" 1, "[APPLICATION]" 2,
// "[IP]" 4, "[SERVICEPORTS]" 8, "[LOGGING]" 0x10, "[IDS]" 0x20, in this order; empty for
// none of them.
std::u16string GetSettingsCategoryNames(DWORD categories);

// A program's permission: its low byte "[BLOCK/ASK]" 0, "[OUTBOUND-ONLY]" 1, "[FULL]" 2,
// "[ALLOW-ONCE]" 3, "[DENY-ONCE]" 4, else "[UNKNOWN:n]"; then "[FLAG_FORCE_DECIDER]"
// for 0x100 and "[FLAG_HASH_CHANGED]" for 0x200.
std::u16string GetPermissionName(DWORD permission);

// Prompt types of an alert: 0x400 first, then 0x1 up to 0x200; "[0]" for none of them.
std::u16string GetPromptTypeNames(WORD promptTypes);
