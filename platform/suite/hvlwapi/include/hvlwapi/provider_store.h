// Where the suite keeps its protection providers: one registry key per provider under
// HKLM "SOFTWARE\Halvex\Vesc\ProtectionProviders" (64-bit view) of the machine root, so
// that every process of the machine (the installer that registers, the status framework
// that queries) sees the same providers. The lightweight API library writes it; the
// status framework and tests read it.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace hvlwapi {

// A copy per file, not an inline variable: the dynamic loader never unloads the first
// library of a process that defines an inline variable, and this library must go with its
// last FreeLibrary.
constexpr char16_t kProvidersKey[] = u"SOFTWARE\\Halvex\\Vesc\\ProtectionProviders";

// One entry of the protection types a provider registers: its leading 8 bytes as given,
// and the protection-type id its pointer names.
struct ProtectionTypeEntry {
  std::array<BYTE, 8> head{};
  std::u16string id;
};

struct ProtectionProvider {
  std::u16string name;
  std::u16string path;      // the provider library
  CLSID handlerClass{};     // the class that takes actions on its problems
  std::vector<ProtectionTypeEntry> types;
};

// The provider's entries read from `count` 16-byte records at `entries` (8 bytes, then a
// pointer to the wide id).
std::vector<ProtectionTypeEntry> ReadTypeEntries(const void* entries, DWORD count);

// Stores (replacing) or removes a provider; a Win32 error.
LSTATUS StoreProvider(const ProtectionProvider& provider);
LSTATUS RemoveProvider(const std::u16string& name);
// Every provider stored, in name order.
std::vector<ProtectionProvider> StoredProviders();

}  // namespace hvlwapi
