// The system modules the platform itself provides (kernel32, advapi32, ...).
#pragma once

#include <win32/base/types.h>

#include <string_view>

namespace plat::detail {

// Registers them once per process; every module lookup by name calls it first.
void EnsurePlatformModules();

// The system module a name stands for: a full path names its file, a bare name its file
// name with or without the extension. Null when none does.
HMODULE FindSystemModule(std::u16string_view name);

bool IsSystemModule(HMODULE module);

// The exports of advapi32 (security and registry calls), registered by EnsurePlatformModules.
void RegisterAdvapi32();
// The exports of dnsapi (the DNS client's cache table).
void RegisterDnsapi();
// The exports of wtsapi32 (session notifications) and of the HTML Help viewer "hhctrl.ocx".
void RegisterWtsapi32();
void RegisterHtmlHelp();

}  // namespace plat::detail
