// Byte strings and stand-in pointers that the tests build their inputs from.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace sdktest {

using Bytes = std::vector<unsigned char>;

// The parts one after the other.
inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `n` lower-case letters and digits drawn from a fixed seed.
inline std::string Alphanumeric(std::size_t n, unsigned seed = 7) {
  static const char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += kCharacters[random() % 36];
  return text;
}

// A pointer that stands for a number, for the containers that hold the caller's pointers.
inline void* Tag(std::intptr_t n) { return reinterpret_cast<void*>(n); }

}  // namespace sdktest
