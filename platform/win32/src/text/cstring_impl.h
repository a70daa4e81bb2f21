// One implementation of the C string calls for ANSI (char) and UTF-16 (char16_t) text.
#pragma once

#include <win32/text/wstring.h>

#include <cstdlib>
#include <cstring>

namespace plat::cstr {

char16_t Lower(char16_t c);
char16_t Upper(char16_t c);
// ANSI text folds through its Windows-1252 meaning; a result outside the code page
// leaves the byte as it was.
char Lower(char c);
char Upper(char c);
// The value compared by the case-insensitive calls.
inline unsigned Folded(char16_t c) { return Lower(c); }
inline unsigned Folded(char c) { return static_cast<unsigned char>(Lower(c)); }

template <typename C>
std::size_t Length(const C* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename C>
std::size_t LengthWithin(const C* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

inline errno_t Fail(errno_t code) {
  errno = code;
  return code;
}

// Compares at most `count` units, case-insensitively: the difference of the first
// folded pair that differs.
template <typename C>
int CompareNoCase(const C* a, const C* b, std::size_t count) {
  if (a == nullptr || b == nullptr) {
    Fail(EINVAL);
    return _NLSCMPERROR;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned x = Folded(a[i]);
    const unsigned y = Folded(b[i]);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (x == 0) break;
  }
  return 0;
}

template <typename C>
bool Contains(const C* set, C c) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

template <typename C>
C* Tokenize(C* s, const C* delimiters, C** context) {
  if (context == nullptr || delimiters == nullptr || (s == nullptr && *context == nullptr)) {
    Fail(EINVAL);
    return nullptr;
  }
  C* p = s != nullptr ? s : *context;
  while (*p != 0 && Contains(delimiters, *p)) ++p;
  if (*p == 0) {
    *context = p;
    return nullptr;
  }
  C* token = p;
  while (*p != 0 && !Contains(delimiters, *p)) ++p;
  if (*p != 0) *p++ = 0;
  *context = p;
  return token;
}

// Appends min(count, length of src) units at dest[start]; `count` may be _TRUNCATE.
template <typename C>
errno_t AppendAt(C* dest, rsize_t size, rsize_t start, const C* src, rsize_t count) {
  const bool truncate = count == _TRUNCATE;
  const std::size_t wanted = LengthWithin(src, truncate ? size - start : count);
  std::size_t room = size - start - 1;
  if (wanted > room && !truncate) {
    dest[0] = 0;
    return Fail(ERANGE);
  }
  const std::size_t n = wanted > room ? room : wanted;
  for (std::size_t i = 0; i < n; ++i) dest[start + i] = src[i];
  dest[start + n] = 0;
  return (truncate && src[n] != 0) ? STRUNCATE : 0;
}

// The checks shared by the copy and append calls. Returns -1 to go on.
template <typename C>
int CheckDest(C* dest, rsize_t size, const C* src, rsize_t count) {
  if (count == 0 && dest == nullptr && size == 0) return 0;
  if (dest == nullptr || size == 0) return Fail(EINVAL);
  if (src == nullptr && count != 0) {
    dest[0] = 0;
    return Fail(EINVAL);
  }
  return -1;
}

template <typename C>
errno_t CopyN(C* dest, rsize_t size, const C* src, rsize_t count) {
  if (const int early = CheckDest(dest, size, src, count); early >= 0) return early;
  if (count == 0) {
    dest[0] = 0;
    return 0;
  }
  return AppendAt(dest, size, 0, src, count);
}

// The length of the text in dest, which must end within `size`. Returns -1 to go on.
template <typename C>
int FindEnd(C* dest, rsize_t size, std::size_t& used) {
  used = LengthWithin(dest, size);
  if (used < size) return -1;
  dest[0] = 0;
  return Fail(EINVAL);
}

template <typename C>
errno_t CatN(C* dest, rsize_t size, const C* src, rsize_t count) {
  if (const int early = CheckDest(dest, size, src, count); early >= 0) return early;
  std::size_t used = 0;
  if (const int early = FindEnd(dest, size, used); early >= 0) return early;
  if (count == 0) return 0;
  return AppendAt(dest, size, used, src, count);
}

// The whole text must fit: the unbounded copy and append.
template <typename C>
int CheckWhole(C* dest, rsize_t size, const C* src) {
  if (dest == nullptr || size == 0) return Fail(EINVAL);
  if (src == nullptr) {
    dest[0] = 0;
    return Fail(EINVAL);
  }
  return -1;
}

template <typename C>
errno_t WholeCopy(C* dest, rsize_t size, const C* src) {
  if (const int early = CheckWhole(dest, size, src); early >= 0) return early;
  return AppendAt(dest, size, 0, src, Length(src));
}

template <typename C>
errno_t WholeCat(C* dest, rsize_t size, const C* src) {
  if (const int early = CheckWhole(dest, size, src); early >= 0) return early;
  std::size_t used = 0;
  if (const int early = FindEnd(dest, size, used); early >= 0) return early;
  return AppendAt(dest, size, used, src, Length(src));
}

template <typename C, typename Map>
errno_t ConvertCase(C* s, rsize_t size, Map map) {
  if (s == nullptr || size == 0) return Fail(EINVAL);
  std::size_t n = 0;
  if (const int early = FindEnd(s, size, n); early >= 0) return early;
  for (std::size_t i = 0; i < n; ++i) s[i] = map(s[i]);
  return 0;
}

template <typename C>
C* Duplicate(const C* s) {
  if (s == nullptr) return nullptr;
  const std::size_t bytes = (Length(s) + 1) * sizeof(C);
  auto* copy = static_cast<C*>(std::malloc(bytes));
  if (copy == nullptr) {
    Fail(ENOMEM);
    return nullptr;
  }
  std::memcpy(copy, s, bytes);
  return copy;
}

}  // namespace plat::cstr
