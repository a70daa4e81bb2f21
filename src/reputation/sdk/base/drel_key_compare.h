// Comparison of fixed-width record keys in memcmp order (unsigned bytes, first byte most
// significant), a word at a time: the database's and the local lists' binary searches make
// a dozen or more of them per lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drel {

namespace detail {
template <class Word>
inline Word LoadBigEndian(const unsigned char* in) {
  Word value;
  std::memcpy(&value, in, sizeof value);
  if constexpr (sizeof(Word) == 8)
    return __builtin_bswap64(value);
  else if constexpr (sizeof(Word) == 4)
    return __builtin_bswap32(value);
  else
    return __builtin_bswap16(value);
}

template <class Word>
inline int CompareWord(const unsigned char* a, const unsigned char* b) {
  const Word x = LoadBigEndian<Word>(a);
  const Word y = LoadBigEndian<Word>(b);
  return x == y ? 0 : (x < y ? -1 : 1);
}
}  // namespace detail

// <0, 0 or >0 as memcmp(a, b, N) is.
template <std::size_t N>
inline int CompareKey(const unsigned char* a, const unsigned char* b) {
  std::size_t i = 0;
  for (; i + 8 <= N; i += 8)
    if (const int c = detail::CompareWord<std::uint64_t>(a + i, b + i); c != 0) return c;
  if constexpr (N % 8 >= 4) {
    if (const int c = detail::CompareWord<std::uint32_t>(a + i, b + i); c != 0) return c;
    i += 4;
  }
  if constexpr (N % 4 >= 2) {
    if (const int c = detail::CompareWord<std::uint16_t>(a + i, b + i); c != 0) return c;
    i += 2;
  }
  if constexpr (N % 2 == 1) return a[i] == b[i] ? 0 : (a[i] < b[i] ? -1 : 1);
  return 0;
}

}  // namespace drel
