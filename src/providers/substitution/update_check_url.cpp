// The product's update-check address: the template substituted with the suite's values,
// kept in a volatile copy made once per boot, then with the product's.
#include "providers/substitution/substitution_text.h"

#include "shared/registry/reg_key.h"

#include <win32/text/casefold.h>

#include <algorithm>

namespace providers {
namespace {

constexpr WCHAR kHalvexKey[] = u"SOFTWARE\\Halvex";
constexpr WCHAR kQueryParams[] = u"QueryParams";
constexpr const WCHAR* kSuiteValues[] = {u"domain", u"lcid", u"lang", u"affid"};
constexpr const WCHAR* kSuiteQueryParams[] = {u"affid", u"lang", u"langid", u"lcid"};

// Seeds a newly made volatile key from the suite's key; what cannot be copied is left out.
void SeedVolatileKey(HKEY volatileKey) {
  Fennrock::CRegKey suite;
  if (suite.Open(HKEY_LOCAL_MACHINE, kSuiteSubstituteKey, KEY_READ) == ERROR_SUCCESS) {
    for (const WCHAR* name : kSuiteValues) CopyRegistryValue(suite.GetHandle(), volatileKey, name);
  }
  Fennrock::CRegKey volatileParams;
  if (volatileParams.Create(volatileKey, kQueryParams, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS) != ERROR_SUCCESS)
    return;
  Fennrock::CRegKey suiteParams;
  if (suite.GetHandle() == nullptr || suiteParams.Open(suite.GetHandle(), kQueryParams, KEY_READ) != ERROR_SUCCESS)
    return;
  for (const WCHAR* name : kSuiteQueryParams)
    CopyRegistryValue(suiteParams.GetHandle(), volatileParams.GetHandle(), name);
}

// Whether `keyPath` names the suite's own key.
bool IsSuiteKey(LPCWSTR keyPath) {
  WCHAR subKey[kMaxSubKeyChars];
  HKEY root = nullptr;
  return SplitRegistryPath(keyPath, subKey, &root) && root == HKEY_LOCAL_MACHINE &&
         plat::EqualsNoCase(subKey, kSuiteSubstituteKey);
}

}  // namespace

DWORD GetUpdateCheckUrl(LPCWSTR productKeyPath, LPWSTR buffer, DWORD* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  {
    Fennrock::CRegKey halvex;
    const LONG error = halvex.Open(HKEY_LOCAL_MACHINE, kHalvexKey, KEY_READ);
    if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  }
  Fennrock::CRegKey volatileKey;
  DWORD disposition = 0;
  if (volatileKey.Create(HKEY_LOCAL_MACHINE, kVolatileSubstituteKey, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &disposition) != ERROR_SUCCESS ||
      volatileKey.GetHandle() == nullptr) {
    return SubstituteAndAppendQueryParams(productKeyPath, kUpdateCheckTemplate, buffer, size);
  }
  if (disposition == REG_CREATED_NEW_KEY) SeedVolatileKey(volatileKey.GetHandle());
  volatileKey.Close();
  if (IsSuiteKey(productKeyPath))
    return SubstituteAndAppendQueryParams(productKeyPath, kUpdateCheckTemplate, buffer, size);

  return detail::WithinMemory([&]() -> DWORD {
    std::u16string suiteStage;
    if (DWORD error = detail::SubstitutedAndAppendedText(kVolatileSubstituteKey, kUpdateCheckTemplate, suiteStage);
        error != ERROR_SUCCESS)
      return error;
    std::u16string productStage;
    if (DWORD error = detail::SubstitutedAndAppendedText(productKeyPath, suiteStage, productStage);
        error != ERROR_SUCCESS)
      return error;
    // The suite stage's text passes through the caller's buffer first: a size query
    // answers the longer of the two texts, and a buffer must hold the suite stage's.
    const DWORD capacity = *size;
    if (buffer == nullptr || capacity < suiteStage.size() + 1) {
      *size = static_cast<DWORD>(std::max(suiteStage.size(), productStage.size()) + 1);
      return buffer == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    return detail::HandOutText(productStage, buffer, size);
  });
}

}  // namespace providers
