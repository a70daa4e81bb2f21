// Values shared by the settings model and its users: the change mask, the application
// permissions, the network types of IP rules and the settings-file types.
#pragma once

#include <windows.h>

#include <string>

// The change mask: which sections changed since the last push or save.
inline constexpr DWORD PTX_SETTINGS_DIRTY_GENERAL = 0x01;
inline constexpr DWORD PTX_SETTINGS_DIRTY_APPLICATION = 0x02;
inline constexpr DWORD PTX_SETTINGS_DIRTY_IP = 0x04;
inline constexpr DWORD PTX_SETTINGS_DIRTY_SERVICEPORTS = 0x08;
inline constexpr DWORD PTX_SETTINGS_DIRTY_LOGGING = 0x10;
inline constexpr DWORD PTX_SETTINGS_DIRTY_IDS = 0x20;
// Every bit: settings that fell back to the built-in defaults.
inline constexpr DWORD PTX_SETTINGS_DIRTY_ALL = 0xFFFFFFFF;

// An application permission: the low byte is the access, the flags come above it.
inline constexpr DWORD PERMISSION_BLOCK_OR_ASK = 0;
inline constexpr DWORD PERMISSION_OUTBOUND_ONLY = 1;
inline constexpr DWORD PERMISSION_FULL = 2;
inline constexpr DWORD PERMISSION_ALLOW_ONCE = 3;
inline constexpr DWORD PERMISSION_DENY_ONCE = 4;
inline constexpr DWORD FLAG_FORCE_DECIDER = 0x100;  // the rule does not decide by itself
inline constexpr DWORD FLAG_HASH_CHANGED = 0x200;   // the file changed since the rule was made

// The network type (access level) of an IP rule. Home rules are the trusted addresses,
// Banned rules the blocked ones.
inline constexpr DWORD NETWORK_TYPE_HOME = 0;
inline constexpr DWORD NETWORK_TYPE_WORK = 1;
inline constexpr DWORD NETWORK_TYPE_PUBLIC = 2;
inline constexpr DWORD NETWORK_TYPE_BANNED = 3;

// "Home", "Work", "Public", "Banned"; "Invalid:n" for any other value.
std::u16string NetworkTypeName(DWORD type);

// The settings-file types (see settings_file_path.h).
inline constexpr DWORD PTX_SETTINGS_RUNTIME = 0;
inline constexpr DWORD PTX_SETTINGS_DEFAULT = 1;
inline constexpr DWORD PTX_SETTINGS_POSTSCAN = 2;
inline constexpr DWORD PTX_SETTINGS_CUSTOM = 3;
inline constexpr DWORD PTX_SETTINGS_CORE = 4;
inline constexpr DWORD PTX_SETTINGS_OEM = 5;
