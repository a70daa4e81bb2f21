/*
 * Converts registry text between wide and narrow code-page forms under the registry's size
 * protocol. ConvertInto performs each conversion in two system calls, one to measure and one to
 * write, and WideToAnsi and AnsiToWide bind it to a code page. The string and multi-string
 * functions build on those two, walking lists text by text. DeliverWideText picks the single or
 * list form by value type and converts into a private buffer before copying out.
 */
#include "shared/registry/registry_text.h"

#include <winreg.h>

#include <climits>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// One conversion into a buffer of `*capacity` units, measured first; `convert` is the
// system call with its code page bound.
template <typename In, typename Out, typename Convert>
DWORD ConvertInto(const In* in, DWORD length, Out* out, DWORD* capacity, Convert convert) {
  if (capacity == nullptr) return ERROR_INVALID_PARAMETER;
  // The system conversion calls reject a length of 0, so an empty input is answered here as 0
  // units.
  if (length == 0) {
    *capacity = 0;
    return ERROR_SUCCESS;
  }
  // The system calls take int lengths.
  if (in == nullptr || length > INT_MAX) return ERROR_INVALID_PARAMETER;
  // Lengths are explicit, so a terminator is converted only when it lies within `length`.
  const int needed = convert(in, static_cast<int>(length), nullptr, 0);
  if (needed <= 0) return GetLastError();
  if (out == nullptr) {
    *capacity = static_cast<DWORD>(needed);
    return ERROR_SUCCESS;
  }
  // For example, *capacity 3 with needed 5 gives *capacity 5 and 234.
  if (*capacity < static_cast<DWORD>(needed)) {
    *capacity = static_cast<DWORD>(needed);
    return ERROR_MORE_DATA;
  }
  const int written = convert(in, static_cast<int>(length), out, needed);
  if (written <= 0) return GetLastError();
  *capacity = static_cast<DWORD>(written);
  return ERROR_SUCCESS;
}

// Appends the narrow form of `text` and a terminator.
DWORD AppendNarrow(std::u16string_view text, std::string& out, UINT codePage) {
  DWORD size = 0;
  DWORD error = WideToAnsi(text.data(), static_cast<DWORD>(text.size()), nullptr, &size, codePage);
  if (error != ERROR_SUCCESS) return error;
  const std::size_t at = out.size();
  // The extra byte, zeroed by resize, is the terminator after the converted text. The second call
  // fills `size` bytes starting at `at`.
  out.resize(at + size + 1);
  return WideToAnsi(text.data(), static_cast<DWORD>(text.size()), out.data() + at, &size, codePage);
}

// The texts of a stored list: each up to its NUL or the end of the data, until the
// first empty one.
template <typename Visit>
DWORD ForEachStoredText(const char* list, DWORD length, Visit visit) {
  std::size_t at = 0;
  while (at < length) {
    // strnlen stops at a NUL or at the end of the data, so a last text without a NUL is still
    // visited.
    const std::size_t n = strnlen(list + at, length - at);
    if (n == 0) break;
    if (const DWORD error = visit(list + at, static_cast<DWORD>(n)); error != ERROR_SUCCESS) return error;
    at += n + 1;
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD WideToAnsi(const WCHAR* wide, DWORD length, char* ansi, DWORD* size, UINT codePage) {
  return ConvertInto(wide, length, ansi, size, [codePage](const WCHAR* in, int n, char* out, int capacity) {
    return WideCharToMultiByte(codePage, 0, in, n, out, capacity, nullptr, nullptr);
  });
}

DWORD AnsiToWide(const char* ansi, DWORD length, WCHAR* wide, DWORD* count, UINT codePage) {
  return ConvertInto(ansi, length, wide, count, [codePage](const char* in, int n, WCHAR* out, int capacity) {
    return MultiByteToWideChar(codePage, 0, in, n, out, capacity);
  });
}

DWORD WideStringToAnsi(const WCHAR* text, std::size_t maxUnits, std::string& ansi, UINT codePage) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    // The result replaces any earlier content of `ansi`.
    ansi.clear();
    return AppendNarrow(std::u16string_view(text, wcsnlen(text, maxUnits)), ansi, codePage);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD WideMultiStringToAnsi(const WCHAR* list, std::size_t maxUnits, std::string& ansi, UINT codePage) {
  if (list == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    ansi.clear();
    std::size_t at = 0;
    while (at < maxUnits) {
      const std::size_t n = wcsnlen(list + at, maxUnits - at);
      if (n == 0) break;
      if (const DWORD error = AppendNarrow(std::u16string_view(list + at, n), ansi, codePage); error != ERROR_SUCCESS) {
        return error;
      }
      at += n + 1;
    }
    // The closing terminator after each text's own: L"a\0b\0\0" yields "a\0b\0\0".
    ansi.push_back('\0');
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD AnsiMultiStringToWide(const char* list, DWORD length, WCHAR* wide, DWORD* size, UINT codePage) {
  if ((list == nullptr && length != 0) || size == nullptr) return ERROR_INVALID_PARAMETER;
  // Measure: every text with its terminator, then the closing one.
  DWORD needed = 1;
  // Counts in characters. In a one-byte code page, "ab\0c\0\0" gives 1 + (2 + 1) + (1 + 1) = 6,
  // reported as 12 bytes.
  DWORD error = ForEachStoredText(list, length, [&](const char* text, DWORD n) {
    DWORD count = 0;
    const DWORD result = AnsiToWide(text, n, nullptr, &count, codePage);
    needed += count + 1;
    return result;
  });
  if (error != ERROR_SUCCESS) return error;
  // *size arrives in bytes; the capacity here is in characters.
  const DWORD capacity = *size / sizeof(WCHAR);
  *size = needed * sizeof(WCHAR);
  if (wide == nullptr) return ERROR_SUCCESS;
  // When the buffer is too small, `wide` is untouched and *size holds the bytes needed.
  if (capacity < needed) return ERROR_MORE_DATA;

  DWORD used = 0;
  error = ForEachStoredText(list, length, [&](const char* text, DWORD n) {
    // Each text may use whatever remains of the measured space.
    DWORD count = needed - used;
    const DWORD result = AnsiToWide(text, n, wide + used, &count, codePage);
    used += count;
    wide[used++] = u'\0';
    return result;
  });
  // The closing terminator lands at needed - 1.
  wide[used] = u'\0';
  return error;
}

DWORD DeliverWideText(DWORD type, const char* text, DWORD length, BYTE* data, DWORD* size, UINT codePage) {
  if ((text == nullptr && length != 0) || size == nullptr) return ERROR_INVALID_PARAMETER;
  // Anything but REG_MULTI_SZ is converted whole, including any terminator in the data: "hi\0"
  // with length 3 gives 3 characters, or 6 bytes.
  const bool list = type == REG_MULTI_SZ;
  DWORD needed = 0;
  DWORD error = list ? AnsiMultiStringToWide(text, length, nullptr, &needed, codePage)
                     : AnsiToWide(text, length, nullptr, &needed, codePage);
  if (error != ERROR_SUCCESS) return error;
  // The list measure is already in bytes.
  if (!list) needed *= sizeof(WCHAR);
  const DWORD capacity = *size;
  *size = needed;
  if (data == nullptr) return ERROR_SUCCESS;
  if (capacity < needed) {
    std::memset(data, 0, capacity);
    return ERROR_MORE_DATA;
  }
  // Converted apart and copied: the caller's bytes need not be aligned for wide text.
  try {
    std::u16string wide(needed / sizeof(WCHAR), u'\0');
    DWORD count = static_cast<DWORD>(wide.size());
    DWORD bytes = needed;
    error = list ? AnsiMultiStringToWide(text, length, wide.data(), &bytes, codePage)
                 : AnsiToWide(text, length, wide.data(), &count, codePage);
    // The caller's buffer is written only on success.
    if (error == ERROR_SUCCESS) std::memcpy(data, wide.data(), needed);
    return error;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD AnsiRegistryName(LPCWSTR name, std::optional<std::string>& ansi) {
  ansi.reset();
  // The name stays nullopt, so the ANSI call receives a null pointer.
  if (name == nullptr || *name == u'\0') return ERROR_SUCCESS;
  std::string text;
  const DWORD error = WideStringToAnsi(name, wcslen(name), text);
  // A 122 is reported as 234, as the size protocol expects.
  if (error != ERROR_SUCCESS) return error == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : error;
  ansi = std::move(text);
  return ERROR_SUCCESS;
}
