// What the service module framework decides without its module: the status changes it
// lets through, the AppID's "LocalService" value and the module's folder.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Whether a service whose current state is `current` may report `next` (SERVICE_ states
// 1 to 7; a state outside them is always allowed, and anything is allowed from one):
//   stopped, start pending: stopped, start pending, running
//   stop pending: stopped, stop pending
//   running: stopped, stop pending, running, continue pending, pause pending, paused
//   continue pending: running, continue pending
//   pause pending: pause pending, paused
//   paused: stopped, running, paused
bool HvxIsStatusTransitionAllowed(DWORD current, DWORD next);

// The value "LocalService" of an open AppID key, read as it counts: a REG_SZ or
// REG_EXPAND_SZ of at most 520 bytes that is empty or has a terminator inside its data.
// `read` receives what was read (up to the terminator) whether it counts or not.
std::optional<std::u16string> ReadLocalService(HKEY appId, std::u16string& read);

// The folder of a module's file, with its trailing backslash; nothing when the module's
// file name cannot be read.
std::optional<std::u16string> ModuleFolder(HMODULE module);
