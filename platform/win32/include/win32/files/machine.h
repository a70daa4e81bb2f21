// The machine root: the host folder that stands for one Windows machine.
//
// Every file the product touches lives below it ($PTX_ROOT; ./var when unset), and the
// machine's facts (operating-system version, computer and user names, time zone, ...)
// are read from its configuration record, the text file "platform/machine.conf" below
// the root, one "key=value" per line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Absolute host folder of the current machine root.
std::filesystem::path MachineRoot();

// Points the process at another machine root (tests give each case a fresh one).
// Every cache bound to the old root is dropped through the reset hooks.
void SetMachineRoot(const std::filesystem::path& root);

// Registers a function that drops a cache bound to the machine root. Hooks run, in
// registration order, after every SetMachineRoot. Registrations last for the process.
void OnMachineRootChanged(std::function<void()> hook);

// The machine's configuration record.
std::optional<std::string> MachineSetting(std::string_view key);
std::string MachineSetting(std::string_view key, std::string_view fallback);
long long MachineSettingNumber(std::string_view key, long long fallback);
// A value that names one folder or registry key (the user's name, the user's SID): used
// only when it is a single path component (not empty, not "." or "..", no separators,
// control characters or characters a Windows name cannot hold, no trailing dot or
// space, at most 255 characters); otherwise `fallback`, and the refusal is noted in the
// system log once.
std::string MachineSettingName(std::string_view key, std::string_view fallback);
// Whether `text` (UTF-8) is such a single path component.
bool IsSinglePathComponent(std::string_view text);
// Writes one value (persisted at once); an empty optional removes it.
void SetMachineSetting(std::string_view key, std::optional<std::string_view> value);

}  // namespace plat
