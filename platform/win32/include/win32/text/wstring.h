// The C library's and the Windows API's string calls on UTF-16 (char16_t) and ANSI text,
// with the home platform's semantics.
//
// The wide C-library names are overloads on char16_t beside the host's wchar_t ones.
// The "_s" functions never abort: a bad argument returns EINVAL, a destination too
// small ERANGE, and both empty the destination when there is one. Case-insensitive
// calls fold with the platform's full simple case mapping (not only A-Z); ANSI text is
// Windows-1252.
#pragma once

#include <win32/base/types.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <cwchar>
#include <cwctype>

using errno_t = int;
using rsize_t = std::size_t;

#define _TRUNCATE (static_cast<std::size_t>(-1))
#define STRUNCATE 80
#define _NLSCMPERROR 2147483647

// ---- length, comparison, search ----------------------------------------------------
std::size_t wcslen(const char16_t* s);
std::size_t wcsnlen(const char16_t* s, std::size_t maxCount);
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t count);
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t count);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, std::size_t count);

const char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcschr(char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsrchr(char16_t* s, char16_t c);
const char16_t* wcsstr(const char16_t* s, const char16_t* find);
char16_t* wcsstr(char16_t* s, const char16_t* find);
const char16_t* wcspbrk(const char16_t* s, const char16_t* set);
char16_t* wcspbrk(char16_t* s, const char16_t* set);
std::size_t wcsspn(const char16_t* s, const char16_t* set);
std::size_t wcscspn(const char16_t* s, const char16_t* set);
// Tokens separated by any of `delimiters`; `context` keeps the position between calls.
char16_t* wcstok_s(char16_t* s, const char16_t* delimiters, char16_t** context);
char* strtok_s(char* s, const char* delimiters, char** context);

// ---- bounded copies ----------------------------------------------------------------
errno_t wcscpy_s(char16_t* dest, rsize_t size, const char16_t* src);
errno_t wcsncpy_s(char16_t* dest, rsize_t size, const char16_t* src, rsize_t count);
errno_t wcscat_s(char16_t* dest, rsize_t size, const char16_t* src);
errno_t wcsncat_s(char16_t* dest, rsize_t size, const char16_t* src, rsize_t count);
errno_t _wcslwr_s(char16_t* s, rsize_t size);
errno_t _wcsupr_s(char16_t* s, rsize_t size);
errno_t strcpy_s(char* dest, rsize_t size, const char* src);
errno_t strncpy_s(char* dest, rsize_t size, const char* src, rsize_t count);
errno_t strcat_s(char* dest, rsize_t size, const char* src);
errno_t strncat_s(char* dest, rsize_t size, const char* src, rsize_t count);
errno_t _strlwr_s(char* s, rsize_t size);
errno_t _strupr_s(char* s, rsize_t size);

template <std::size_t N>
errno_t wcscpy_s(char16_t (&dest)[N], const char16_t* src) {
  return wcscpy_s(dest, N, src);
}
template <std::size_t N>
errno_t wcsncpy_s(char16_t (&dest)[N], const char16_t* src, rsize_t count) {
  return wcsncpy_s(dest, N, src, count);
}
template <std::size_t N>
errno_t wcscat_s(char16_t (&dest)[N], const char16_t* src) {
  return wcscat_s(dest, N, src);
}
template <std::size_t N>
errno_t wcsncat_s(char16_t (&dest)[N], const char16_t* src, rsize_t count) {
  return wcsncat_s(dest, N, src, count);
}
template <std::size_t N>
errno_t _wcslwr_s(char16_t (&s)[N]) {
  return _wcslwr_s(s, N);
}
template <std::size_t N>
errno_t _wcsupr_s(char16_t (&s)[N]) {
  return _wcsupr_s(s, N);
}
template <std::size_t N>
errno_t strcpy_s(char (&dest)[N], const char* src) {
  return strcpy_s(dest, N, src);
}
template <std::size_t N>
errno_t strncpy_s(char (&dest)[N], const char* src, rsize_t count) {
  return strncpy_s(dest, N, src, count);
}
template <std::size_t N>
errno_t strcat_s(char (&dest)[N], const char* src) {
  return strcat_s(dest, N, src);
}

// A copy allocated with malloc (release it with free); null for a null text.
char16_t* _wcsdup(const char16_t* s);
char* _strdup(const char* s);

// ---- paths -------------------------------------------------------------------------
// Splits a path into its drive ("C:" when the second character is a colon), folder (up
// to and with the last "\" or "/"), file name and extension (from the last dot of the
// name on). A part whose buffer is null with size 0 is not wanted; a null buffer with a
// size, or a buffer of size 0, gives EINVAL. A part longer than its buffer gives ERANGE.
// On failure every buffer given is emptied.
errno_t _wsplitpath_s(const char16_t* path, char16_t* drive, std::size_t driveSize, char16_t* dir,
                      std::size_t dirSize, char16_t* fname, std::size_t fnameSize, char16_t* ext,
                      std::size_t extSize);
template <std::size_t D, std::size_t P, std::size_t F, std::size_t E>
errno_t _wsplitpath_s(const char16_t* path, char16_t (&drive)[D], char16_t (&dir)[P], char16_t (&fname)[F],
                      char16_t (&ext)[E]) {
  return _wsplitpath_s(path, drive, D, dir, P, fname, F, ext, E);
}

// ---- numbers -----------------------------------------------------------------------
// LONG and ULONG are 32-bit: out-of-range values saturate and set errno to ERANGE.
LONG wcstol(const char16_t* s, char16_t** end, int base);
ULONG wcstoul(const char16_t* s, char16_t** end, int base);
INT64 _wcstoi64(const char16_t* s, char16_t** end, int base);
UINT64 _wcstoui64(const char16_t* s, char16_t** end, int base);
double wcstod(const char16_t* s, char16_t** end);
int _wtoi(const char16_t* s);
LONG _wtol(const char16_t* s);
INT64 _wtoi64(const char16_t* s);

errno_t _itow_s(int value, char16_t* buffer, std::size_t size, int radix);
errno_t _ltow_s(LONG value, char16_t* buffer, std::size_t size, int radix);
errno_t _ultow_s(ULONG value, char16_t* buffer, std::size_t size, int radix);
errno_t _i64tow_s(INT64 value, char16_t* buffer, std::size_t size, int radix);
errno_t _ui64tow_s(UINT64 value, char16_t* buffer, std::size_t size, int radix);
// Unchecked forms: the buffer must hold the text (at most 65 units).
char16_t* _itow(int value, char16_t* buffer, int radix);
char16_t* _ultow(ULONG value, char16_t* buffer, int radix);
char16_t* _i64tow(INT64 value, char16_t* buffer, int radix);
char16_t* _ui64tow(UINT64 value, char16_t* buffer, int radix);

template <std::size_t N>
errno_t _itow_s(int value, char16_t (&buffer)[N], int radix) {
  return _itow_s(value, buffer, N, radix);
}
template <std::size_t N>
errno_t _ultow_s(ULONG value, char16_t (&buffer)[N], int radix) {
  return _ultow_s(value, buffer, N, radix);
}
template <std::size_t N>
errno_t _i64tow_s(INT64 value, char16_t (&buffer)[N], int radix) {
  return _i64tow_s(value, buffer, N, radix);
}
template <std::size_t N>
errno_t _ui64tow_s(UINT64 value, char16_t (&buffer)[N], int radix) {
  return _ui64tow_s(value, buffer, N, radix);
}

// ---- time ------------------------------------------------------------------------
// strftime on UTF-16 in the "C" locale (%c is "%m/%d/%y %H:%M:%S", as at home). Returns
// the length written, or 0 when the result and its terminator do not fit in `max` units
// or the format has an unknown conversion (errno EINVAL).
std::size_t wcsftime(char16_t* buffer, std::size_t max, const char16_t* format, const std::tm* time);

// ---- characters --------------------------------------------------------------------
char16_t towupper(char16_t c);
char16_t towlower(char16_t c);
int iswalpha(char16_t c);
int iswupper(char16_t c);
int iswlower(char16_t c);
int iswdigit(char16_t c);
int iswxdigit(char16_t c);
int iswalnum(char16_t c);
int iswspace(char16_t c);
int iswblank(char16_t c);
int iswpunct(char16_t c);
int iswcntrl(char16_t c);
int iswprint(char16_t c);
int iswgraph(char16_t c);

// ---- Windows API -------------------------------------------------------------------
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

int lstrlenW(LPCWSTR s);
LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src);
// Copies at most maxLength - 1 units and always terminates.
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength);
LPWSTR lstrcatW(LPWSTR dest, LPCWSTR src);
// Dictionary order: letters compare without case first, then lower case before upper
// case; -1, 0 or 1. A null text sorts before any other.
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// A pointer whose high bits are zero is one character in its low word, converted and
// returned the same way; otherwise the text is converted in place.
LPWSTR CharUpperW(LPWSTR s);
LPWSTR CharLowerW(LPWSTR s);
DWORD CharUpperBuffW(LPWSTR s, DWORD length);
DWORD CharLowerBuffW(LPWSTR s, DWORD length);
// Code-unit order (upper-cased with ignoreCase); counts of -1 mean terminated texts.
// CSTR_* or 0 with ERROR_INVALID_PARAMETER.
int CompareStringOrdinal(LPCWSTR a, int countA, LPCWSTR b, int countB, BOOL ignoreCase);
