// Service configuration in the registry, with the value names of home.
#include "services/service_database.h"

#include "services/service_checks.h"

#include <win32/registry/registry.h>
#include <win32/registry/unique_key.h>
#include <winerror.h>

#include <algorithm>
#include <utility>

namespace plat::svc {
namespace {

// Key below HKEY_LOCAL_MACHINE that holds one subkey per service; the subkey's name is the
// service's name.
constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

// Builds the subkey path from an unchecked name, e.g. "Foo" gives
// SYSTEM\CurrentControlSet\Services\Foo, so callers validate the name first to keep a backslash
// from reaching a deeper key.
std::u16string KeyPath(std::u16string_view name) {
  std::u16string path(kServicesKey);
  path += u'\\';
  path += name;
  return path;
}

// A name that fails validation is reported as ERROR_FILE_NOT_FOUND, the same as a missing key, so
// callers need only one path for "no such service".
LONG Open(std::u16string_view name, REGSAM access, UniqueKey& key) {
  if (!IsValidServiceName(name)) return ERROR_FILE_NOT_FOUND;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, access, key.put());
}

// Queries twice, first for the size and then for the data, and trims to the size the second call
// reports in case the value shrank in between; a value that grew makes the second query fail and
// gives nullopt.
std::optional<std::vector<BYTE>> ReadRaw(HKEY key, const char16_t* valueName, DWORD* type) {
  DWORD size = 0;
  if (RegQueryValueExW(key, valueName, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(key, valueName, nullptr, type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

// Accepts only REG_DWORD values of exactly four bytes and assembles them little-endian, e.g. bytes
// 2,0,0,0 give 2; a missing or mistyped value gives nullopt, which ConfigOf replaces with a
// default.
std::optional<DWORD> ReadNumber(HKEY key, const char16_t* valueName) {
  DWORD type = 0;
  const auto data = ReadRaw(key, valueName, &type);
  if (!data || type != REG_DWORD || data->size() != sizeof(DWORD)) return std::nullopt;
  // The top byte is widened to DWORD before its 24-bit shift, so a byte of 0x80 or more is shifted
  // as unsigned.
  return static_cast<DWORD>((*data)[0] | ((*data)[1] << 8) | ((*data)[2] << 16) | (DWORD{(*data)[3]} << 24));
}

// The texts of a string or multi-string value (a string gives one).
std::vector<std::u16string> ReadTexts(HKEY key, const char16_t* valueName) {
  DWORD type = 0;
  const auto data = ReadRaw(key, valueName, &type);
  std::vector<std::u16string> texts;
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)) return texts;
  std::u16string current;
  // Reads UTF-16LE code units two bytes at a time, and a trailing odd byte is ignored.
  for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
    const char16_t c = static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8));
    if (c != u'\0') {
      current += c;
      continue;
    }
    // The first terminator ends a REG_SZ or REG_EXPAND_SZ, and an empty text (two terminators in a
    // row) ends a multi-string, e.g. a\0b\0\0 gives {"a","b"}.
    if (current.empty() || type != REG_MULTI_SZ) break;
    texts.push_back(std::exchange(current, {}));
  }
  // Keeps a last text that had no terminator.
  if (!current.empty()) texts.push_back(std::move(current));
  return texts;
}

// Gives an empty text when the value is missing, mistyped or empty.
std::u16string ReadText(HKEY key, const char16_t* valueName) {
  auto texts = ReadTexts(key, valueName);
  return texts.empty() ? std::u16string() : std::move(texts.front());
}

LONG SetRaw(HKEY key, const char16_t* valueName, DWORD type, const void* data, std::size_t size) {
  return RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

// Copies into a string so that c_str supplies the terminator, which is counted in the size, e.g.
// "ab" is stored as 6 bytes.
LONG SetText(HKEY key, const char16_t* valueName, DWORD type, std::u16string_view text) {
  const std::u16string terminated(text);
  return SetRaw(key, valueName, type, terminated.c_str(), (terminated.size() + 1) * sizeof(char16_t));
}

// Writes little-endian, the byte order ReadNumber reads back.
LONG SetNumber(HKEY key, const char16_t* valueName, DWORD value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return SetRaw(key, valueName, REG_DWORD, bytes, sizeof bytes);
}

// A missing value counts as removed, so clearing a value that is already absent succeeds.
LONG Remove(HKEY key, const char16_t* valueName) {
  const LONG error = RegDeleteValueW(key, valueName);
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// A multi-string of the texts, or no value at all when there are none.
LONG SetMulti(HKEY key, const char16_t* valueName, const std::vector<std::u16string>& texts) {
  // No texts removes the value, which ReadTexts reads back as an empty list.
  if (texts.empty()) return Remove(key, valueName);
  std::u16string data;
  for (const auto& text : texts) {
    data += text;
    data += u'\0';
  }
  // The extra terminator ends the list, e.g. {"a","b"} becomes a\0b\0\0, 12 bytes; an empty text
  // inside the list would end it early when ReadTexts reads it back.
  data += u'\0';
  return SetRaw(key, valueName, REG_MULTI_SZ, data.data(), data.size() * sizeof(char16_t));
}

// A text value, or no value at all when it is empty.
LONG SetOptionalText(HKEY key, const char16_t* valueName, std::u16string_view text) {
  return text.empty() ? Remove(key, valueName) : SetText(key, valueName, REG_SZ, text);
}

// Runs `write` on the service's key opened for writing.
template <class Write>
LONG WithWritableKey(std::u16string_view name, Write&& write) {
  // Open validates the name, and UniqueKey closes the key once `write` returns.
  UniqueKey key;
  if (const LONG error = Open(name, KEY_READ | KEY_WRITE, key); error != ERROR_SUCCESS) return error;
  return write(key.get());
}

// Missing values get defaults: type 0, demand start, normal error control and tag 0, and an empty
// display name falls back to the service's name.
ServiceConfig ConfigOf(HKEY key, std::u16string name) {
  ServiceConfig config;
  config.name = std::move(name);
  config.type = ReadNumber(key, u"Type").value_or(0);
  config.start = ReadNumber(key, u"Start").value_or(SERVICE_DEMAND_START);
  config.errorControl = ReadNumber(key, u"ErrorControl").value_or(SERVICE_ERROR_NORMAL);
  config.tag = ReadNumber(key, u"Tag").value_or(0);
  config.imagePath = ReadText(key, u"ImagePath");
  config.group = ReadText(key, u"Group");
  config.objectName = ReadText(key, u"ObjectName");
  config.displayName = ReadText(key, u"DisplayName");
  if (config.displayName.empty()) config.displayName = config.name;
  config.dependencies = ReadTexts(key, u"DependOnService");
  // Group dependencies live in a value of their own and are merged into one list with
  // SC_GROUP_IDENTIFIERW in front; WriteConfig splits them again by that prefix.
  for (auto& group : ReadTexts(key, u"DependOnGroup")) config.dependencies.push_back(SC_GROUP_IDENTIFIERW + group);
  config.markedForDelete = ReadNumber(key, u"DeleteFlag").value_or(0) != 0;
  return config;
}

// The names of the keys below Services, as recorded.
std::vector<std::u16string> KeyNames() {
  UniqueKey services;
  std::vector<std::u16string> names;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(kServicesKey).c_str(), 0, KEY_READ, services.put()) !=
      ERROR_SUCCESS)
    return names;
  // Enumeration ends at the first index that fails, which includes the index past the last key.
  WCHAR name[MAX_PATH];
  for (DWORD i = 0;; ++i) {
    DWORD length = MAX_PATH;
    if (RegEnumKeyExW(services.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The returned length counts characters without the terminator.
    names.emplace_back(name, length);
  }
  return names;
}

// The name is the key's own spelling, so the config carries the recorded case.
std::optional<ServiceConfig> ConfigOfKey(std::u16string_view recordedName) {
  UniqueKey key;
  if (Open(recordedName, KEY_READ, key) != ERROR_SUCCESS) return std::nullopt;
  // Only a key with a service type is a service (Services also holds other keys).
  if (!ReadNumber(key.get(), u"Type")) return std::nullopt;
  return ConfigOf(key.get(), std::u16string(recordedName));
}

}  // namespace

// Matches the key names without regard to case, so asking for "foo" when the key is "Foo" yields a
// config named "Foo".
std::optional<ServiceConfig> ReadConfig(std::u16string_view name) {
  if (!IsValidServiceName(name)) return std::nullopt;
  const auto names = KeyNames();
  const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return EqualsNoCase(n, name); });
  return it == names.end() ? std::nullopt : ConfigOfKey(*it);
}

// Subkeys without a Type value are skipped, and the rest come out sorted without regard to case.
std::vector<ServiceConfig> ReadAllConfigs() {
  auto names = KeyNames();
  std::sort(names.begin(), names.end(), LessNoCase());
  std::vector<ServiceConfig> configs;
  for (const auto& name : names)
    if (auto config = ConfigOfKey(name)) configs.push_back(std::move(*config));
  return configs;
}

// With `create`, an existing key is opened without change and reported as ERROR_SERVICE_EXISTS;
// without it, the key must already exist.
LONG WriteConfig(const ServiceConfig& config, bool create) {
  if (!IsValidServiceName(config.name)) return ERROR_INVALID_NAME;
  UniqueKey key;
  DWORD disposition = 0;
  LONG error = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(config.name).c_str(), 0, nullptr, 0,
                                        KEY_READ | KEY_WRITE, nullptr, key.put(), &disposition)
                      : Open(config.name, KEY_READ | KEY_WRITE, key);
  if (error != ERROR_SUCCESS) return error;
  if (create && disposition != REG_CREATED_NEW_KEY) return ERROR_SERVICE_EXISTS;

  // Splits the dependencies on the group prefix and strips it, e.g. "+NetworkProvider" goes to
  // DependOnGroup as "NetworkProvider".
  std::vector<std::u16string> services, groups;
  for (const auto& dependency : config.dependencies) {
    if (!dependency.empty() && dependency.front() == SC_GROUP_IDENTIFIERW)
      groups.push_back(dependency.substr(1));
    else
      services.push_back(dependency);
  }
  const HKEY k = key.get();
  // The braced list evaluates every write from left to right even after one fails, so the
  // remaining values are still written, and only the first error is kept; a zero tag and a false
  // delete flag remove their values.
  for (const LONG step : {SetNumber(k, u"Type", config.type), SetNumber(k, u"Start", config.start),
                          SetNumber(k, u"ErrorControl", config.errorControl),
                          SetText(k, u"ImagePath", REG_EXPAND_SZ, config.imagePath),
                          SetText(k, u"DisplayName", REG_SZ, config.displayName),
                          SetOptionalText(k, u"ObjectName", config.objectName),
                          SetOptionalText(k, u"Group", config.group),
                          config.tag != 0 ? SetNumber(k, u"Tag", config.tag) : Remove(k, u"Tag"),
                          SetMulti(k, u"DependOnService", services), SetMulti(k, u"DependOnGroup", groups),
                          config.markedForDelete ? SetNumber(k, u"DeleteFlag", 1) : Remove(k, u"DeleteFlag")})
    if (step != ERROR_SUCCESS && error == ERROR_SUCCESS) error = step;
  return error;
}

// An empty text removes the value instead of storing an empty string.
LONG WriteTextValue(std::u16string_view name, const char16_t* valueName, std::u16string_view text) {
  return WithWritableKey(name, [&](HKEY key) { return SetOptionalText(key, valueName, text); });
}

// Empty data removes the value, which is how an empty failure-actions blob clears it.
LONG WriteBinaryValue(std::u16string_view name, const char16_t* valueName, const std::vector<BYTE>& data) {
  return WithWritableKey(name, [&](HKEY key) {
    return data.empty() ? Remove(key, valueName) : SetRaw(key, valueName, REG_BINARY, data.data(), data.size());
  });
}

LONG WriteNumberValue(std::u16string_view name, const char16_t* valueName, DWORD value) {
  return WithWritableKey(name, [&](HKEY key) { return SetNumber(key, valueName, value); });
}

// SHDeleteKeyW removes the key with all its subkeys, and the name check keeps the path one level
// below Services.
LONG DeleteConfig(std::u16string_view name) {
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  return SHDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
}

}  // namespace plat::svc
