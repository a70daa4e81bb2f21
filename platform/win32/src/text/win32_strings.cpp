// The Windows API's own string calls (lstr*, CharUpper/LowerUnit, CompareStringOrdinal).
#include <win32/text/wstring.h>

#include <win32/text/casefold.h>
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cstdint>
#include <string_view>

namespace {

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Both texts present, or the order that null texts take (null first).
bool BothPresent(LPCWSTR a, LPCWSTR b, int& order) {
  if (a != nullptr && b != nullptr) return true;
  // For (null, "x") the order is -1, for ("x", null) it is 1, and for two nulls it is 0.
  order = a == b ? 0 : (a == nullptr ? -1 : 1);
  return false;
}

// A pointer value below 0x10000 carries a single character in its low 16 bits instead of pointing
// at text.
bool IsCharacterInPointer(LPCWSTR s) { return (reinterpret_cast<std::uintptr_t>(s) >> 16) == 0; }

template <typename Map>
LPWSTR ConvertPointerOrText(LPWSTR s, Map map) {
  if (IsCharacterInPointer(s)) {
    const auto c = static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(s) & 0xFFFF);
    // The converted character is returned the same way, packed into the pointer value, and no
    // memory is read or written.
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(map(c)));
  }
  for (LPWSTR p = s; *p != 0; ++p) *p = map(*p);
  return s;
}

template <typename Map>
DWORD ConvertBuffer(LPWSTR s, DWORD length, Map map) {
  // A null buffer converts nothing and reports 0; otherwise exactly `length` units are mapped,
  // including any zeros among them.
  if (s == nullptr) return 0;
  for (DWORD i = 0; i < length; ++i) s[i] = map(s[i]);
  return length;
}

char16_t UpperUnit(char16_t c) { return plat::ToUpper(c); }
char16_t LowerUnit(char16_t c) { return plat::ToLower(c); }

}  // namespace

int lstrlenW(LPCWSTR s) { return s == nullptr ? 0 : static_cast<int>(wcslen(s)); }

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength) {
  if (dest == nullptr || src == nullptr) return nullptr;
  // Casting to unsigned turns a negative count into a huge one, which is how lstrcpyW (-1) copies
  // without a bound; a count of 0 writes nothing, not even a terminator.
  auto room = static_cast<std::uint32_t>(maxLength);
  LPWSTR d = dest;
  // With maxLength 4 and "hello", the loop copies "hel", room ends at 1, and the terminator goes
  // in the fourth unit.
  for (; room > 1 && *src != 0; --room) *d++ = *src++;
  if (room != 0) *d = 0;
  return dest;
}

LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src) { return lstrcpynW(dest, src, -1); }

LPWSTR lstrcatW(LPWSTR dest, LPCWSTR src) {
  if (dest == nullptr || src == nullptr) return nullptr;
  lstrcpyW(dest + wcslen(dest), src);
  return dest;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  int order = 0;
  if (!BothPresent(a, b, order)) return order;
  return Sign(plat::CompareNoCase(a, b));
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  int order = 0;
  if (!BothPresent(a, b, order)) return order;
  // Case-insensitive order decides first; the exact units only break ties between texts that are
  // equal apart from case.
  if (const int byLetter = lstrcmpiW(a, b); byLetter != 0) return byLetter;
  for (; *a != 0; ++a, ++b) {
    // Comparing "abc" with "aBc": the units first differ at index 1, 'b' changes when upper-cased,
    // so a sorts first and the result is -1.
    if (*a != *b) return plat::ToUpper(*a) != *a ? -1 : 1;  // lower case sorts first
  }
  return 0;
}

LPWSTR CharUpperW(LPWSTR s) { return ConvertPointerOrText(s, UpperUnit); }
LPWSTR CharLowerW(LPWSTR s) { return ConvertPointerOrText(s, LowerUnit); }
DWORD CharUpperBuffW(LPWSTR s, DWORD length) { return ConvertBuffer(s, length, UpperUnit); }
DWORD CharLowerBuffW(LPWSTR s, DWORD length) { return ConvertBuffer(s, length, LowerUnit); }

int CompareStringOrdinal(LPCWSTR a, int countA, LPCWSTR b, int countB, BOOL ignoreCase) {
  // ignoreCase must be exactly TRUE or FALSE; any other nonzero value is rejected.
  if (a == nullptr || b == nullptr || countA < -1 || countB < -1 || (ignoreCase != TRUE && ignoreCase != FALSE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A count of -1 means the text runs to its terminator; any other count is taken as given and may
  // include zeros.
  const std::u16string_view x = countA == -1 ? std::u16string_view(a) : std::u16string_view(a, countA);
  const std::u16string_view y = countB == -1 ? std::u16string_view(b) : std::u16string_view(b, countB);
  const int order = ignoreCase ? plat::CompareNoCase(x, y) : x.compare(y);
  // Adding the sign to CSTR_EQUAL yields CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; a
  // rejected call returns 0 instead, which matches none of them, with the last error set.
  return CSTR_EQUAL + Sign(order);
}
