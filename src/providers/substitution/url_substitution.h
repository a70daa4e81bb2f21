// The update-check address of a product: the suite's address template with every
// %name% token replaced by the registry value of that name (the suite's values first,
// then the product's) and the query parameters of the suite and of the product appended.
//
// Every function that produces text follows one size protocol: the caller passes an
// output buffer (or none) and its size in characters including the terminator; on return
// the size holds the characters needed including the terminator. A large enough buffer
// receives the text (answer 0), a smaller one answers ERROR_MORE_DATA and holds nothing
// beyond its size, and without a buffer the answer is 0 with only the size set. Argument
// errors answer 87, memory exhaustion 8; registry errors pass through. Query parameters
// are appended as the registry holds them, without escaping (the suite's installer
// writes them).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace providers {

// The suite's values; its "QueryParams" subkey holds the suite's query parameters.
inline constexpr WCHAR kSuiteSubstituteKey[] = u"SOFTWARE\\Halvex\\Vesc\\AppInfo\\Substitute";
// The volatile copy of the suite's values, made once per boot.
inline constexpr WCHAR kVolatileSubstituteKey[] = u"SOFTWARE\\Halvex\\Volatile\\Vesc\\Substitute";
inline constexpr WCHAR kUpdateCheckTemplate[] = u"https://%domain%/apps/%appcode%/%lang%/%version2%/chkupd.asp";

// Longest subkey SplitRegistryPath gives, its terminator included.
inline constexpr DWORD kMaxSubKeyChars = 260;
// A token (a value name in percent signs) and a query parameter fit this many characters
// with their terminator; a value is read into this many.
inline constexpr DWORD kMaxTokenChars = 520;
inline constexpr DWORD kMaxValueChars = 1040;

// A token and the text that replaces it.
struct SubstitutionPair {
  std::u16string token;
  std::u16string value;
};

// "HKLM\SOFTWARE\X" into its root key and subkey (at most kMaxSubKeyChars characters with
// the terminator). The root names HKCR, HKCU, HKCC, HKLM, HKU and their long forms
// compare without regard to case; a first part that is none of them makes the whole path
// a subkey of HKLM. FALSE for a null or empty path, a path without a backslash, nothing
// after the first backslash, or a subkey that does not fit.
BOOL SplitRegistryPath(LPCWSTR path, LPWSTR subKey, HKEY* root);

// `text` with every occurrence of each pair's token (case-sensitive) replaced, pair by
// pair: a later pair searches what the earlier ones produced, but replaced text is not
// searched again for the same token. 87 for a null text, size or pair array. A buffer of
// at least one character is emptied before anything else.
DWORD ReplaceTokens(LPCWSTR text, const SubstitutionPair* pairs, DWORD pairCount, LPWSTR buffer, DWORD* size);

// Copies one value with its type and bytes from `source` to `target`.
DWORD CopyRegistryValue(HKEY source, HKEY target, LPCWSTR valueName);

// For each of `names`, up to `count` of them, the pair of its REG_SZ value in `key` (read
// as a plain value into kMaxValueChars characters; a value that does not fit is skipped).
// `count` receives the number of pairs made. 8 when a name makes a token of more than
// kMaxTokenChars characters with its terminator; 87 for a null count.
DWORD LoadSubstitutionPairs(const std::vector<std::u16string>& names, std::vector<SubstitutionPair>& pairs, HKEY key,
                            DWORD* count, DWORD flags);

// `text` with the tokens of every REG_SZ value of the key at `keyPath` replaced. 87 for a
// key that cannot be opened; a key without values leaves the text unchanged.
DWORD SubstituteRegistryValues(LPCWSTR keyPath, LPCWSTR text, LPWSTR buffer, DWORD* size);

// `url` followed by the parameters of the key's "QueryParams" subkey that it does not
// hold yet, "?name=value" for the first when the url has no question mark, else
// "&name=value". A parameter of kMaxTokenChars characters or more (name, value, two
// signs) is skipped.
DWORD AppendQueryParams(LPCWSTR keyPath, LPCWSTR url, LPWSTR buffer, DWORD* size);

// SubstituteRegistryValues, then AppendQueryParams on its result, with the key at
// `keyPath`.
DWORD SubstituteAndAppendQueryParams(LPCWSTR keyPath, LPCWSTR text, LPWSTR buffer, DWORD* size);

// The update-check address of the product whose substitution key is `productKeyPath`:
// the template substituted with the suite's values (from their volatile copy, seeded
// from the suite's key when this call created it), then with the product's.
DWORD GetUpdateCheckUrl(LPCWSTR productKeyPath, LPWSTR buffer, DWORD* size);

}  // namespace providers
