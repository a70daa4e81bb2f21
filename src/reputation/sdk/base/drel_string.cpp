/*
 * Bounded copy, append and format helpers that always leave a terminated string, plus ASCII
 * case-insensitive compare and search built on Drel_StrNICmp, which folds only A to Z through
 * FoldAscii.
 */
#include "reputation/sdk/base/drel_string.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

unsigned char FoldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

extern "C" {

int Drel_VSNPrintf(char* buffer, size_t size, const char* format, va_list arguments) noexcept {
  if (buffer == nullptr || format == nullptr || size == 0) return -1;
  const int needed = std::vsnprintf(buffer, size, format, arguments);
  // Writing the last byte again keeps the buffer terminated even when vsnprintf fails. The value
  // returned is vsnprintf's full length or its negative error.
  buffer[size - 1] = '\0';
  return needed;
}

int Drel_SNPrintf(char* buffer, size_t size, const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  const int needed = Drel_VSNPrintf(buffer, size, format, arguments);
  va_end(arguments);
  return needed;
}

int Drel_StrNCpy(char* destination, const char* source, size_t size) noexcept {
  if (destination == nullptr || source == nullptr || size == 0) return 0;
  // strnlen stops at size - 1: a 10-character source with size 4 copies 3 characters and puts the
  // terminator at index 3.
  const size_t length = strnlen(source, size - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
  return 1;
}

int Drel_StrNCat(char* destination, const char* source, size_t size) noexcept {
  if (destination == nullptr || source == nullptr || size == 0) return 0;
  if (size == 1) {
    destination[0] = '\0';
    return 1;
  }
  // size limits only the appended characters, not the total: with size 5, up to 4 characters
  // follow whatever the destination already holds.
  char* end = destination + std::strlen(destination);
  const size_t length = strnlen(source, size - 1);
  std::memcpy(end, source, length);
  end[length] = '\0';
  return 1;
}

int Drel_StrNICmp(const char* a, const char* b, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) {
    const int difference = FoldAscii(a[i]) - FoldAscii(b[i]);
    // Stops at the first difference or when both strings end together; a shorter string gives a
    // nonzero difference at its terminator.
    if (difference != 0 || a[i] == '\0') return difference;
  }
  return 0;
}

// The largest size_t as n means no limit but the terminators.
int Drel_StrICmp(const char* a, const char* b) noexcept { return Drel_StrNICmp(a, b, static_cast<size_t>(-1)); }

int Drel_StrIStr(const char* text, const char* needle, const char** match) noexcept {
  const char* found = nullptr;
  if (text != nullptr && needle != nullptr) {
    const size_t length = std::strlen(needle);
    // The terminator is tried as a start too, so an empty needle matches at the text's start and
    // the scan never reads past the terminator.
    for (const char* p = text;; ++p) {
      if (Drel_StrNICmp(p, needle, length) == 0) {
        found = p;
        break;
      }
      if (*p == '\0') break;
    }
  }
  if (match != nullptr) *match = found;
  return found != nullptr ? 1 : 0;
}

const char* Drel_StrNStr(const char* text, const char* needle, const char* end) noexcept {
  if (text == nullptr || needle == nullptr) return nullptr;
  const size_t length = std::strlen(needle);
  for (const char* p = text;; ++p) {
    // When end is given, a start closer to end than the needle's length stops the search, so a
    // match never runs past end.
    if (end != nullptr && end - p < static_cast<std::ptrdiff_t>(length)) return nullptr;
    if (std::strncmp(p, needle, length) == 0) return p;
    if (*p == '\0') return nullptr;
  }
}

}  // extern "C"
