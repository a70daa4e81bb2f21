// printf-style formatting with the home C runtime's semantics, type-safe at the call site.
//
// Arguments travel as plat::FormatArg values (each remembers its type, integer size and
// signedness); plat::FormatArgs, a span of them, stands in for va_list. In a wide format
// "%s", "%ls" and "%ws" take wide text and "%S", "%hs" narrow text; in a narrow format
// the reverse. Since every argument knows its type, the argument wins: narrow text given
// to a wide "%s" prints correctly (converted through the ANSI code page, Windows-1252).
//
// Conversions: %c %C %d %i %u %o %x %X %e %E %f %F %g %G %a %A %p %s %S %%, flags
// "- + space # 0", width and precision (also "*"), sizes hh h l ll w L I I32 I64 j z t.
// A 32-bit conversion of a 64-bit argument takes its low 32 bits. %p is 16 upper-case
// hexadecimal digits; a null text prints "(null)". %n, an unknown conversion, a missing
// argument or an argument of the wrong kind (text for %d, a number for %s) make the
// whole call fail as the home runtime's invalid-parameter case does: -1, and the "_s"
// forms empty their buffer.
#pragma once

#include <win32/base/types.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

template <typename T>
concept FormatCharType = std::same_as<T, char> || std::same_as<T, char16_t> || std::same_as<T, wchar_t> ||
                         std::same_as<T, char32_t> || std::same_as<T, char8_t>;

class FormatArg {
 public:
  enum class Kind : std::uint8_t { None, Signed, Unsigned, Double, WideText, NarrowText, Pointer, WideChar, NarrowChar };

  FormatArg() = default;

  template <std::integral T>
    requires(!FormatCharType<T> && !std::same_as<T, bool>)
  FormatArg(T value)  // NOLINT: implicit by design
      : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned), size_(sizeof(T)) {
    if constexpr (std::is_signed_v<T>) {
      value_.i = value;
    } else {
      value_.u = value;
    }
  }
  FormatArg(bool value) : kind_(Kind::Signed), size_(sizeof(int)) { value_.i = value ? 1 : 0; }
  template <typename E>
    requires std::is_enum_v<E>
  FormatArg(E value) : FormatArg(static_cast<std::underlying_type_t<E>>(value)) {}
  FormatArg(char c) : kind_(Kind::NarrowChar), size_(1) { value_.i = c; }
  FormatArg(char16_t c) : kind_(Kind::WideChar), size_(2) { value_.u = c; }
  template <std::floating_point T>
  FormatArg(T value) : kind_(Kind::Double), size_(8) {
    value_.d = static_cast<double>(value);
  }

  FormatArg(const char16_t* text) : kind_(Kind::WideText), size_(8) { value_.p = text; }
  FormatArg(char16_t* text) : FormatArg(static_cast<const char16_t*>(text)) {}
  FormatArg(const char* text) : kind_(Kind::NarrowText), size_(8) { value_.p = text; }
  FormatArg(char* text) : FormatArg(static_cast<const char*>(text)) {}
  FormatArg(std::u16string_view text) : kind_(Kind::WideText), size_(8), length_(text.size()) {
    value_.p = text.data();
  }
  FormatArg(const std::u16string& text) : FormatArg(std::u16string_view(text)) {}
  FormatArg(std::string_view text) : kind_(Kind::NarrowText), size_(8), length_(text.size()) {
    value_.p = text.data();
  }
  FormatArg(const std::string& text) : FormatArg(std::string_view(text)) {}
  // String wrappers that convert to a text pointer (a BSTR holder, say) print as text.
  template <typename T>
    requires std::is_class_v<T> && std::is_convertible_v<const T&, const char16_t*>
  FormatArg(const T& text) : FormatArg(static_cast<const char16_t*>(text)) {}

  FormatArg(std::nullptr_t) : kind_(Kind::Pointer), size_(8) { value_.p = nullptr; }
  template <typename T>
    requires(!FormatCharType<std::remove_cv_t<T>>)
  FormatArg(T* pointer) : kind_(Kind::Pointer), size_(8) {
    value_.p = reinterpret_cast<const void*>(pointer);
  }

  // Wide text is UTF-16 here; wchar_t text would print as garbage, so it does not compile.
  FormatArg(wchar_t) = delete;
  FormatArg(const wchar_t*) = delete;

  Kind kind() const { return kind_; }
  // Bytes of an integer argument.
  int size() const { return size_; }
  std::int64_t AsSigned() const { return value_.i; }
  std::uint64_t AsUnsigned() const { return value_.u; }
  double AsDouble() const { return value_.d; }
  const void* AsPointer() const { return value_.p; }
  // Length of a text argument given with its size; npos for a terminated text.
  std::size_t length() const { return length_; }

 private:
  Kind kind_ = Kind::None;
  std::uint8_t size_ = 0;
  std::size_t length_ = std::u16string_view::npos;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    const void* p;
  } value_{};
};

using FormatArgs = std::span<const FormatArg>;

template <typename... Args>
std::array<FormatArg, sizeof...(Args)> MakeFormatArgs(const Args&... args) {
  return {FormatArg(args)...};
}

// Formats into `out`, storing at most `capacity` units and no terminator. Returns the
// length of the whole result, or -1 for an invalid format or argument list.
std::ptrdiff_t FormatTo(char16_t* out, std::size_t capacity, const char16_t* format, FormatArgs args);
std::ptrdiff_t FormatTo(char* out, std::size_t capacity, const char* format, FormatArgs args);

// The whole result; empty when the format or the arguments are invalid.
std::u16string FormatWV(const char16_t* format, FormatArgs args);
std::string FormatAV(const char* format, FormatArgs args);

template <typename... Args>
std::u16string FormatW(const char16_t* format, const Args&... args) {
  return FormatWV(format, MakeFormatArgs(args...));
}
template <typename... Args>
std::string FormatA(const char* format, const Args&... args) {
  return FormatAV(format, MakeFormatArgs(args...));
}

}  // namespace plat

// ---- the C runtime's calls -----------------------------------------------------------
// "_s" forms: the whole result must fit; otherwise -1 and an empty buffer.
int vswprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* format, plat::FormatArgs args);
int vsprintf_s(char* buffer, std::size_t size, const char* format, plat::FormatArgs args);
// At most `count` units (or what fits with _TRUNCATE); truncation returns -1 with the
// truncated result terminated.
int _vsnwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* format, plat::FormatArgs args);
int _vsnprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, plat::FormatArgs args);
// At most `count` units; terminated only when shorter than `count`; -1 when truncated.
// A null buffer with count 0 measures.
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, plat::FormatArgs args);
int _vsnprintf(char* buffer, std::size_t count, const char* format, plat::FormatArgs args);
// The length of the result.
int _vscwprintf(const WCHAR* format, plat::FormatArgs args);
int _vscprintf(const char* format, plat::FormatArgs args);
// The window manager's form: at most 1024 units with the terminator.
int wvsprintfW(LPWSTR buffer, LPCWSTR format, plat::FormatArgs args);

template <typename... Args>
int swprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* format, const Args&... args) {
  return vswprintf_s(buffer, size, format, plat::MakeFormatArgs(args...));
}
template <std::size_t N, typename... Args>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, const Args&... args) {
  return vswprintf_s(buffer, N, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int sprintf_s(char* buffer, std::size_t size, const char* format, const Args&... args) {
  return vsprintf_s(buffer, size, format, plat::MakeFormatArgs(args...));
}
template <std::size_t N, typename... Args>
int sprintf_s(char (&buffer)[N], const char* format, const Args&... args) {
  return vsprintf_s(buffer, N, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int _snwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* format, const Args&... args) {
  return _vsnwprintf_s(buffer, size, count, format, plat::MakeFormatArgs(args...));
}
template <std::size_t N, typename... Args>
int _snwprintf_s(WCHAR (&buffer)[N], std::size_t count, const WCHAR* format, const Args&... args) {
  return _vsnwprintf_s(buffer, N, count, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int _snprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, const Args&... args) {
  return _vsnprintf_s(buffer, size, count, format, plat::MakeFormatArgs(args...));
}
template <std::size_t N, typename... Args>
int _snprintf_s(char (&buffer)[N], std::size_t count, const char* format, const Args&... args) {
  return _vsnprintf_s(buffer, N, count, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, const Args&... args) {
  return _vsnwprintf(buffer, count, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int _snprintf(char* buffer, std::size_t count, const char* format, const Args&... args) {
  return _vsnprintf(buffer, count, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int _scwprintf(const WCHAR* format, const Args&... args) {
  return _vscwprintf(format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int _scprintf(const char* format, const Args&... args) {
  return _vscprintf(format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
int wsprintfW(LPWSTR buffer, LPCWSTR format, const Args&... args) {
  return wvsprintfW(buffer, format, plat::MakeFormatArgs(args...));
}
