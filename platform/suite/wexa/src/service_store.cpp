/*
 * Turns the host's 80-byte service records into a ServiceConfig and keeps each config in the
 * 64-bit registry view under HKEY_LOCAL_MACHINE, one subkey per service with the values Group,
 * Module and Class. ReadRecord checks and decodes a record, StoreService writes a config,
 * LoadService reads one back by name and ForgetService deletes its subkey. The service's name is
 * the subkey's name and is never stored as a value. ReadRecord and LoadService refuse an empty
 * name or one holding a backslash, because a backslash would make the name a path of nested keys.
 */
#include "service_store.h"

#include <wexa/wexa.h>

#include <cstdint>
#include <cstring>

namespace wexa {
namespace {

constexpr char16_t kServicesKey[] = u"SOFTWARE\\Halvex\\WEXAHOST\\Services";
// Both writes and reads use the 64-bit view, so a 32-bit process reaches the same keys as a 64-bit
// one; GetText asks for it with RRF_SUBKEY_WOW6464KEY.
constexpr REGSAM kView = KEY_WOW64_64KEY;

std::u16string KeyOf(std::u16string_view name) { return std::u16string(kServicesKey) + u"\\" + std::u16string(name); }

// The text a record's pointer field points to; empty for a null pointer.
std::u16string TextAt(const BYTE* record, std::size_t offset) {
  // The record's pointers sit at 4-byte alignment (offsets 4, 12, 20 and 48), so the 8 bytes are
  // copied out rather than read in place.
  std::uint64_t value = 0;
  std::memcpy(&value, record + offset, sizeof value);
  const auto* text = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(value));
  return text != nullptr ? std::u16string(text) : std::u16string();
}

LSTATUS SetText(HKEY key, LPCWSTR name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

std::u16string GetText(const std::u16string& key, LPCWSTR name) {
  WCHAR text[1024] = {};
  DWORD bytes = sizeof(text);
  // The buffer holds 1024 characters with the terminator; a missing value, and one that does not
  // fit, both read as empty text.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, text,
                   &bytes) != ERROR_SUCCESS)
    return {};
  return text;
}

}  // namespace

std::optional<ServiceConfig> ReadRecord(const BYTE* record) {
  if (record == nullptr) return std::nullopt;
  DWORD size = 0;
  std::memcpy(&size, record + Wexa::kRecordSizeOffset, sizeof size);
  if (size != Wexa::kServiceRecordSize) return std::nullopt;
  ServiceConfig config{TextAt(record, Wexa::kRecordNameOffset), TextAt(record, Wexa::kRecordGroupOffset),
                       TextAt(record, Wexa::kRecordModuleOffset), TextAt(record, Wexa::kRecordClassOffset)};
  // A record without a group or class is accepted, and those fields stay empty.
  if (config.name.empty() || config.module.empty() || config.name.find(u'\\') != std::u16string::npos)
    return std::nullopt;
  return config;
}

DWORD StoreService(const ServiceConfig& config) {
  HKEY key = nullptr;
  // Creates the key or opens an existing one, so storing a known service overwrites its values.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(config.name).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE | kView, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  for (const auto& [name, text] : {std::pair{u"Group", &config.group}, std::pair{u"Module", &config.module},
                                   std::pair{u"Class", &config.serviceClass}}) {
    // After the first failure the remaining values are skipped, and that failure is returned; the
    // key is closed either way.
    if (status == ERROR_SUCCESS) status = SetText(key, name, *text);
  }
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

std::optional<ServiceConfig> LoadService(std::u16string_view name) {
  if (name.empty() || name.find(u'\\') != std::u16string_view::npos) return std::nullopt;
  const std::u16string key = KeyOf(name);
  HKEY opened = nullptr;
  // The key is opened only to tell whether the service exists; each value is then read by its
  // path.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | kView, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  RegCloseKey(opened);
  // A value missing from an existing key comes back as empty text rather than failing the load.
  return ServiceConfig{std::u16string(name), GetText(key, u"Group"), GetText(key, u"Module"), GetText(key, u"Class")};
}

DWORD ForgetService(std::u16string_view name) {
  // Checking through LoadService makes an unknown or malformed name answer 1060 instead of a
  // registry error.
  if (!LoadService(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  HKEY services = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS | kView, &services);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  // Deletes the service's subkey with all its values, through the parent key opened with full
  // access.
  status = RegDeleteTreeW(services, std::u16string(name).c_str());
  RegCloseKey(services);
  return static_cast<DWORD>(status);
}

}  // namespace wexa
