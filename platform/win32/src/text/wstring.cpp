// Length, comparison, search and bounded copies of C strings.
#include <win32/text/wstring.h>

#include <win32/text/casefold.h>

#include "text/cp1252.h"
#include "text/cstring_impl.h"

namespace plat::cstr {

// These overloads map a single unit; the char overloads below route through code page 1252.
char16_t Lower(char16_t c) { return plat::ToLower(c); }
char16_t Upper(char16_t c) { return plat::ToUpper(c); }

namespace {
char MapAnsi(char c, char16_t (*map)(char16_t)) {
  // A narrow char is widened through code page 1252, mapped, and narrowed back; when the mapped
  // character has no byte in that code page (a negative result), the original byte is kept.
  const int byte = WideToCp1252(map(Cp1252ToWide(static_cast<unsigned char>(c))));
  return byte < 0 ? c : static_cast<char>(byte);
}
}  // namespace

char Lower(char c) { return MapAnsi(c, plat::ToLower); }
char Upper(char c) { return MapAnsi(c, plat::ToUpper); }

}  // namespace plat::cstr

using namespace plat::cstr;

std::size_t wcslen(const char16_t* s) { return Length(s); }
// Unlike wcslen, this returns 0 for a null pointer.
std::size_t wcsnlen(const char16_t* s, std::size_t maxCount) { return s == nullptr ? 0 : LengthWithin(s, maxCount); }

int wcsncmp(const char16_t* a, const char16_t* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Units are compared as raw char16_t values, not by locale; with count 5, "ab" against "ac"
    // differs at index 1 and gives -1.
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // Stopping at a shared terminator keeps both reads inside their strings even when count is
    // larger than either length.
    if (a[i] == 0) break;
  }
  return 0;
}
// A count of the largest size_t makes the bounded compare run until the strings differ or end.
int wcscmp(const char16_t* a, const char16_t* b) { return wcsncmp(a, b, static_cast<std::size_t>(-1)); }

int _wcsicmp(const char16_t* a, const char16_t* b) { return CompareNoCase(a, b, static_cast<std::size_t>(-1)); }
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t count) { return CompareNoCase(a, b, count); }
int _stricmp(const char* a, const char* b) { return CompareNoCase(a, b, static_cast<std::size_t>(-1)); }
int _strnicmp(const char* a, const char* b, std::size_t count) { return CompareNoCase(a, b, count); }

// The match test comes before the end test, so searching for 0 returns a pointer to the
// terminator.
char16_t* wcschr(char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}
// The const overload reuses the mutable one; nothing is written through the cast.
const char16_t* wcschr(const char16_t* s, char16_t c) { return wcschr(const_cast<char16_t*>(s), c); }

char16_t* wcsrchr(char16_t* s, char16_t c) {
  char16_t* last = nullptr;
  for (;; ++s) {
    // Every match is recorded and the last one is returned at the terminator; as with wcschr, a c
    // of 0 gives the terminator's position.
    if (*s == c) last = s;
    if (*s == 0) return last;
  }
}
const char16_t* wcsrchr(const char16_t* s, char16_t c) { return wcsrchr(const_cast<char16_t*>(s), c); }

char16_t* wcsstr(char16_t* s, const char16_t* find) {
  const std::size_t n = Length(find);
  for (;; ++s) {
    // Each position is tried with a length-n compare: for s "abcd" and find "cd", positions 0 and
    // 1 fail and 2 matches; an empty find (n 0) matches at s itself.
    if (wcsncmp(s, find, n) == 0) return s;
    if (*s == 0) return nullptr;
  }
}
const char16_t* wcsstr(const char16_t* s, const char16_t* find) { return wcsstr(const_cast<char16_t*>(s), find); }

// The terminator is never tested against set, so any returned pointer is at a real character.
char16_t* wcspbrk(char16_t* s, const char16_t* set) {
  for (; *s != 0; ++s) {
    if (Contains(set, *s)) return s;
  }
  return nullptr;
}
const char16_t* wcspbrk(const char16_t* s, const char16_t* set) { return wcspbrk(const_cast<char16_t*>(s), set); }

// Counts the leading run of units that are in set; wcscspn below counts the leading run of units
// not in set, and so returns the full length when nothing matches.
std::size_t wcsspn(const char16_t* s, const char16_t* set) {
  std::size_t n = 0;
  while (s[n] != 0 && Contains(set, s[n])) ++n;
  return n;
}

std::size_t wcscspn(const char16_t* s, const char16_t* set) {
  std::size_t n = 0;
  while (s[n] != 0 && !Contains(set, s[n])) ++n;
  return n;
}

char16_t* wcstok_s(char16_t* s, const char16_t* delimiters, char16_t** context) {
  return Tokenize(s, delimiters, context);
}
char* strtok_s(char* s, const char* delimiters, char** context) { return Tokenize(s, delimiters, context); }

errno_t wcscpy_s(char16_t* dest, rsize_t size, const char16_t* src) { return WholeCopy(dest, size, src); }
errno_t wcsncpy_s(char16_t* dest, rsize_t size, const char16_t* src, rsize_t count) {
  return CopyN(dest, size, src, count);
}
errno_t wcscat_s(char16_t* dest, rsize_t size, const char16_t* src) { return WholeCat(dest, size, src); }
errno_t wcsncat_s(char16_t* dest, rsize_t size, const char16_t* src, rsize_t count) {
  return CatN(dest, size, src, count);
}
errno_t strcpy_s(char* dest, rsize_t size, const char* src) { return WholeCopy(dest, size, src); }
errno_t strncpy_s(char* dest, rsize_t size, const char* src, rsize_t count) { return CopyN(dest, size, src, count); }
errno_t strcat_s(char* dest, rsize_t size, const char* src) { return WholeCat(dest, size, src); }
errno_t strncat_s(char* dest, rsize_t size, const char* src, rsize_t count) { return CatN(dest, size, src, count); }

// The lambdas pick the char16_t or char overload of Lower and Upper for each call.
errno_t _wcslwr_s(char16_t* s, rsize_t size) { return ConvertCase(s, size, [](char16_t c) { return Lower(c); }); }
errno_t _wcsupr_s(char16_t* s, rsize_t size) { return ConvertCase(s, size, [](char16_t c) { return Upper(c); }); }
errno_t _strlwr_s(char* s, rsize_t size) { return ConvertCase(s, size, [](char c) { return Lower(c); }); }
errno_t _strupr_s(char* s, rsize_t size) { return ConvertCase(s, size, [](char c) { return Upper(c); }); }

char16_t* _wcsdup(const char16_t* s) { return Duplicate(s); }
char* _strdup(const char* s) { return Duplicate(s); }
