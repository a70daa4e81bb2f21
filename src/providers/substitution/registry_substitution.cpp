// Substituting the values of one registry key into a text, and appending the query
// parameters of its "QueryParams" subkey.
#include "providers/substitution/substitution_text.h"

#include "shared/registry/reg_key.h"
#include "shared/registry/registry_value.h"

#include <strsafe.h>

namespace providers {
namespace detail {
namespace {

// Builds texts from one registry key. SubstitutedText replaces each "%name%" with the key's REG_SZ
// value of that name. AppendedText adds the parameters held under the key's QueryParams subkey,
// whose name starts with a backslash because it is appended to a subkey.
// SubstitutedAndAppendedText runs the first and then the second on its result. HandOutBuilt hands
// any of these builders' texts out under the size protocol, and the three exported functions at
// the end differ only in the builder they pass.
constexpr WCHAR kQueryParamsSubKey[] = u"\\QueryParams";

// The root and subkey of `keyPath`, with `suffix` appended to the subkey: 87 for a path
// SplitRegistryPath rejects, the string function's error when the suffix does not fit.
DWORD ResolveKeyPath(LPCWSTR keyPath, LPCWSTR suffix, HKEY& root, WCHAR (&subKey)[kMaxSubKeyChars]) {
  if (!SplitRegistryPath(keyPath, subKey, &root)) return ERROR_INVALID_PARAMETER;
  if (suffix != nullptr) {
    // StringCchCatW fails when subkey and suffix exceed kMaxSubKeyChars with the terminator, and
    // its insufficient-buffer HRESULT reduces to ERROR_INSUFFICIENT_BUFFER here.
    const HRESULT hr = StringCchCatW(subKey, kMaxSubKeyChars, suffix);
    if (FAILED(hr)) return HRESULT_CODE(hr);
  }
  return ERROR_SUCCESS;
}

// Whether `url` already holds the parameter `name` ("?name=" or "&name=").
bool HoldsParameter(std::u16string_view url, const std::u16string& name) {
  // The lead character must come right before the name, so "&xlang=" does not count as holding
  // "lang".
  for (const char16_t lead : {u'?', u'&'}) {
    std::u16string probe(1, lead);
    probe += name;
    probe += u'=';
    if (url.find(probe) != std::u16string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool ReadPlainString(HKEY key, const std::u16string& name, DWORD capacity, DWORD flags, std::u16string& value) {
  std::vector<WCHAR> text(capacity, u'\0');
  DWORD type = REG_NONE;
  // The code takes `bytes` back as the size that was read.
  DWORD bytes = capacity * sizeof(WCHAR);
  if (ReadRegistryValue(key, nullptr, name.c_str(), &type, text.data(), &bytes, flags) != ERROR_SUCCESS) return false;
  if (type != REG_SZ) return false;
  // The min keeps a reported size within the buffer. The trailing terminators are then stripped,
  // so 6 bytes read for "ab\0" become "ab".
  value.assign(text.data(), std::min<std::size_t>(bytes / sizeof(WCHAR), capacity));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return true;
}

DWORD ValueNames(HKEY key, std::vector<std::u16string>& names) {
  names.clear();
  DWORD count = 0;
  DWORD longest = 0;
  const LONG error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                                      nullptr, nullptr, nullptr);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  // RegQueryInfoKeyW gives the longest name without its terminator, hence the extra character.
  std::vector<WCHAR> name(longest + 1);
  for (DWORD index = 0; index < count; ++index) {
    // This is reset every round because RegEnumValueW overwrites it with the length of the name it
    // returned.
    DWORD length = static_cast<DWORD>(name.size());
    // A value that fails to enumerate drops only that index, not the whole list.
    if (RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    names.emplace_back(name.data(), length);
  }
  return ERROR_SUCCESS;
}

DWORD SubstitutedText(LPCWSTR keyPath, std::u16string_view text, std::u16string& result) {
  HKEY root = nullptr;
  WCHAR subKey[kMaxSubKeyChars];
  if (DWORD error = ResolveKeyPath(keyPath, nullptr, root, subKey); error != ERROR_SUCCESS) return error;
  Fennrock::CRegKey key;
  // Any failure to open, whatever its error, answers 87.
  if (key.Open(root, subKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> names;
  if (DWORD error = ValueNames(key.GetHandle(), names); error != ERROR_SUCCESS) return error;
  std::vector<SubstitutionPair> pairs;
  // Starting at the number of names makes every name considered. LoadSubstitutionPairs lowers
  // count to the pairs it made, and ReplacedText uses only that many.
  DWORD count = static_cast<DWORD>(names.size());
  if (DWORD error = LoadSubstitutionPairs(names, pairs, key.GetHandle(), &count, 0); error != ERROR_SUCCESS)
    return error;
  result = ReplacedText(text, pairs.data(), count);
  return ERROR_SUCCESS;
}

DWORD AppendedText(LPCWSTR keyPath, std::u16string_view url, std::u16string& result) {
  HKEY root = nullptr;
  WCHAR subKey[kMaxSubKeyChars];
  if (DWORD error = ResolveKeyPath(keyPath, kQueryParamsSubKey, root, subKey); error != ERROR_SUCCESS) return error;
  // The url is copied first, so a missing QueryParams subkey or an unreadable value list still
  // answers 0 with the url unchanged.
  result.assign(url);
  Fennrock::CRegKey key;
  std::vector<std::u16string> names;
  if (key.Open(root, subKey, KEY_QUERY_VALUE) != ERROR_SUCCESS || ValueNames(key.GetHandle(), names) != ERROR_SUCCESS)
    return ERROR_SUCCESS;
  bool first = true;
  for (const std::u16string& name : names) {
    std::u16string value;
    if (!ReadPlainString(key.GetHandle(), name, kMaxTokenChars, 0, value)) continue;
    // Example: "lang" (4) and "en-us" (5) need 4+5+2 = 11 < 520 and are kept. The 2 counts the '='
    // and the lead sign.
    if (value.size() + name.size() + 2 >= kMaxTokenChars) continue;
    // Only the caller's url is checked, not the parameters this loop has already appended.
    if (HoldsParameter(url, name)) continue;
    // Only the first appended parameter can take '?', and only when the url had none: "a.asp" with
    // affid and lang becomes "a.asp?affid=…&lang=…".
    result += first && url.find(u'?') == std::u16string_view::npos ? u'?' : u'&';
    result += name;
    result += u'=';
    result += value;
    first = false;
  }
  return ERROR_SUCCESS;
}

DWORD SubstitutedAndAppendedText(LPCWSTR keyPath, std::u16string_view text, std::u16string& result) {
  std::u16string substituted;
  if (DWORD error = SubstitutedText(keyPath, text, substituted); error != ERROR_SUCCESS) return error;
  // Both stages open the same key path, and the substituted text becomes the url for the second.
  return AppendedText(keyPath, substituted, result);
}

DWORD HandOutBuilt(TextBuilder build, LPCWSTR keyPath, LPCWSTR text, LPWSTR buffer, DWORD* size) {
  // A null buffer is allowed; it is the size query of the protocol.
  if (keyPath == nullptr || text == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  return WithinMemory([&]() -> DWORD {
    std::u16string result;
    if (DWORD error = build(keyPath, text, result); error != ERROR_SUCCESS) return error;
    return HandOutText(result, buffer, size);
  });
}

}  // namespace detail

DWORD CopyRegistryValue(HKEY source, HKEY target, LPCWSTR valueName) {
  return detail::WithinMemory([&]() -> DWORD {
    // A value another writer keeps growing is given up after a few reads.
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD type = REG_NONE;
      DWORD bytes = 0;
      // With no data pointer this call only fills `bytes`, so every round sizes the vector from
      // the value's current size.
      LONG error = RegQueryValueExW(source, valueName, nullptr, &type, nullptr, &bytes);
      if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
      std::vector<BYTE> data(bytes);
      error = RegQueryValueExW(source, valueName, nullptr, &type, data.data(), &bytes);
      if (error == ERROR_MORE_DATA) continue;  // the value grew in between
      if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
      // The target gets the type and exact byte count read, so a value of any type is copied
      // unchanged.
      return static_cast<DWORD>(RegSetValueExW(target, valueName, 0, type, data.data(), bytes));
    }
    return static_cast<DWORD>(ERROR_MORE_DATA);
  });
}

DWORD LoadSubstitutionPairs(const std::vector<std::u16string>& names, std::vector<SubstitutionPair>& pairs, HKEY key,
                            DWORD* count, DWORD flags) {
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  return detail::WithinMemory([&]() -> DWORD {
    pairs.clear();
    // Only the first min(*count, names.size()) names are read: a count of 2 with 5 names reads two
    // values.
    const std::size_t wanted = std::min<std::size_t>(*count, names.size());
    for (std::size_t k = 0; k < wanted; ++k) {
      // The token "%name%" and its terminator must fit.
      if (names[k].size() + 3 > kMaxTokenChars) {
        *count = 0;
        pairs.clear();
        // The first over-long name fails the whole load and drops the earlier pairs. A
        // 518-character name gives 521 > 520, while a 517-character one fits.
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      std::u16string value;
      // A missing, non-REG_SZ or too long value is skipped, so the count can end below the number
      // of names read.
      if (!detail::ReadPlainString(key, names[k], kMaxValueChars, flags, value)) continue;
      pairs.push_back({u"%" + names[k] + u"%", std::move(value)});
    }
    *count = static_cast<DWORD>(pairs.size());
    return ERROR_SUCCESS;
  });
}

DWORD SubstituteRegistryValues(LPCWSTR keyPath, LPCWSTR text, LPWSTR buffer, DWORD* size) {
  return detail::HandOutBuilt(&detail::SubstitutedText, keyPath, text, buffer, size);
}

DWORD AppendQueryParams(LPCWSTR keyPath, LPCWSTR url, LPWSTR buffer, DWORD* size) {
  return detail::HandOutBuilt(&detail::AppendedText, keyPath, url, buffer, size);
}

DWORD SubstituteAndAppendQueryParams(LPCWSTR keyPath, LPCWSTR text, LPWSTR buffer, DWORD* size) {
  return detail::HandOutBuilt(&detail::SubstitutedAndAppendedText, keyPath, text, buffer, size);
}

}  // namespace providers
