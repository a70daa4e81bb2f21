/*
 * Keeps protection providers in the registry's 64-bit view of HKLM, one subkey per provider name
 * under kProvidersKey. StoreProvider deletes any subkey of that name first. It then writes Path
 * (REG_SZ), HandlerClass (16 GUID bytes), ProtectionTypes (the type ids as REG_MULTI_SZ) and
 * TypeEntryHeads (the 8-byte heads in the same order), and leaves none of them when a write fails.
 * StoredProviders reads every subkey back and pairs ids with heads by position. Text and GUIDs are
 * encoded byte by byte, little-endian.
 */
#include <hvlwapi/provider_store.h>

#include <win32/registry/unique_key.h>

#include <algorithm>
#include <cstring>

namespace hvlwapi {
namespace {

// Used on every open, so 32-bit and 64-bit processes reach the same key.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// The bytes of a GUID in its in-memory layout, and back.
std::array<BYTE, 16> GuidBytes(const GUID& guid) {
  std::array<BYTE, 16> bytes{};
  // Data1 0x11223344 becomes bytes 44 33 22 11; Data4 follows unchanged.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<BYTE>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<BYTE>(guid.Data3 >> (8 * i));
  std::copy(std::begin(guid.Data4), std::end(guid.Data4), bytes.begin() + 8);
  return bytes;
}

GUID GuidOf(const std::vector<BYTE>& bytes) {
  GUID guid{};
  // A missing or wrongly sized value gives a default-initialised GUID.
  if (bytes.size() != 16) return guid;
  for (int i = 0; i < 4; ++i) guid.Data1 |= static_cast<DWORD>(bytes[i]) << (8 * i);
  guid.Data2 = static_cast<WORD>(bytes[4] | bytes[5] << 8);
  guid.Data3 = static_cast<WORD>(bytes[6] | bytes[7] << 8);
  std::copy(bytes.begin() + 8, bytes.end(), std::begin(guid.Data4));
  return guid;
}

std::vector<BYTE> ReadBytes(HKEY key, const char16_t* name) {
  DWORD size = 0;
  // The first call only sizes the value; any failure gives an empty vector.
  if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> bytes(size);
  if (RegQueryValueExW(key, name, nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) return {};
  bytes.resize(size);
  return bytes;
}

// The strings of a REG_SZ or REG_MULTI_SZ value's bytes.
std::vector<std::u16string> Strings(const std::vector<BYTE>& bytes) {
  std::vector<std::u16string> strings;
  std::u16string current;
  // Byte pairs are read as UTF-16LE units, and an odd last byte is ignored: 61 00 00 00 62 00 00
  // 00 00 00 gives {"a", "b"}.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit != 0) {
      current.push_back(unit);
    } else if (!current.empty()) {
      strings.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) strings.push_back(std::move(current));
  return strings;
}

void AppendText(std::vector<BYTE>& bytes, const std::u16string& text) {
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  // One zero unit ends each text; StoreProvider adds the second one that ends a REG_MULTI_SZ.
  bytes.push_back(0);
  bytes.push_back(0);
}

LSTATUS SetBytes(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  return RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace

std::vector<ProtectionTypeEntry> ReadTypeEntries(const void* entries, DWORD count) {
  std::vector<ProtectionTypeEntry> read;
  const auto* bytes = static_cast<const BYTE*>(entries);
  for (DWORD i = 0; bytes != nullptr && i < count; ++i) {
    // Records are 16 bytes apart: eight head bytes, then the id pointer at offset 8, so record 2
    // starts at byte 32.
    const BYTE* entry = bytes + 16 * static_cast<std::size_t>(i);
    ProtectionTypeEntry type;
    std::copy(entry, entry + 8, type.head.begin());
    const char16_t* id = nullptr;
    // memcpy reads the pointer whatever the record's alignment; a null pointer leaves the id
    // empty.
    std::memcpy(&id, entry + 8, sizeof(id));
    if (id != nullptr) type.id = id;
    read.push_back(std::move(type));
  }
  return read;
}

LSTATUS StoreProvider(const ProtectionProvider& provider) {
  // The result is ignored, since having no earlier provider or no root key yet does not block
  // storing.
  RemoveProvider(provider.name);
  const std::u16string path = std::u16string(kProvidersKey) + u"\\" + provider.name;
  plat::UniqueKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr,
                                   key.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  std::vector<BYTE> text;
  AppendText(text, provider.path);
  status = SetBytes(key.get(), u"Path", REG_SZ, text);
  const auto guid = GuidBytes(provider.handlerClass);
  if (status == ERROR_SUCCESS) status = SetBytes(key.get(), u"HandlerClass", REG_BINARY, {guid.begin(), guid.end()});
  std::vector<BYTE> ids;
  std::vector<BYTE> heads;
  for (const auto& type : provider.types) {
    AppendText(ids, type.id);
    heads.insert(heads.end(), type.head.begin(), type.head.end());
  }
  // Ends the multi-string; with no types, the value is this zero unit alone.
  ids.push_back(0);
  ids.push_back(0);
  // Each write runs only after every earlier one succeeded, so status keeps the first failure.
  if (status == ERROR_SUCCESS) status = SetBytes(key.get(), u"ProtectionTypes", REG_MULTI_SZ, ids);
  if (status == ERROR_SUCCESS) status = SetBytes(key.get(), u"TypeEntryHeads", REG_BINARY, heads);
  if (status != ERROR_SUCCESS) {
    // A provider half written would be read back without its types: leave none.
    key.reset();
    RemoveProvider(provider.name);
  }
  return status;
}

LSTATUS RemoveProvider(const std::u16string& name) {
  plat::UniqueKey key;
  // Without the root key, the open error is returned and nothing is deleted.
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProvidersKey, 0, KEY_ALL_ACCESS | kView, key.put());
  if (status != ERROR_SUCCESS) return status;
  const LSTATUS deleted = RegDeleteTreeW(key.get(), name.c_str());
  RegDeleteKeyW(key.get(), name.c_str());  // the emptied key itself, where the tree call left it
  return deleted;
}

std::vector<ProtectionProvider> StoredProviders() {
  std::vector<ProtectionProvider> providers;
  plat::UniqueKey root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProvidersKey, 0, KEY_READ | kView, root.put()) != ERROR_SUCCESS)
    return providers;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256] = {};
    DWORD length = 256;
    // The loop ends at the first index that enumeration fails for.
    if (RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    plat::UniqueKey key;
    if (RegOpenKeyExW(root.get(), name, 0, KEY_READ | kView, key.put()) != ERROR_SUCCESS) continue;
    ProtectionProvider provider;
    provider.name.assign(name, length);
    const auto path = Strings(ReadBytes(key.get(), u"Path"));
    if (!path.empty()) provider.path = path.front();
    provider.handlerClass = GuidOf(ReadBytes(key.get(), u"HandlerClass"));
    const auto heads = ReadBytes(key.get(), u"TypeEntryHeads");
    const auto ids = Strings(ReadBytes(key.get(), u"ProtectionTypes"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ProtectionTypeEntry type;
      type.id = ids[i];
      // An id without eight head bytes of its own keeps an all-zero head.
      if (heads.size() >= 8 * (i + 1)) std::copy_n(heads.begin() + static_cast<std::ptrdiff_t>(8 * i), 8, type.head.begin());
      provider.types.push_back(std::move(type));
    }
    providers.push_back(std::move(provider));
  }
  // Sorted in code-unit order, so case counts: "Zeta" (0x5A) sorts before "alpha" (0x61).
  std::sort(providers.begin(), providers.end(),
            [](const ProtectionProvider& a, const ProtectionProvider& b) { return a.name < b.name; });
  return providers;
}

}  // namespace hvlwapi
