// The C runtime's and the window manager's printf calls over the engine: each one's
// buffer, truncation and error rules.
#include <win32/text/format.h>

#include <win32/text/wstring.h>

namespace {

using plat::FormatArgs;

// Sets errno and returns -1, the shared error result of the runtime calls below; the default code
// is EINVAL.
int Invalid(int code = EINVAL) {
  errno = code;
  return -1;
}

// swprintf_s: the whole result must fit.
template <typename C>
int PrintWhole(C* buffer, std::size_t size, const C* format, FormatArgs args) {
  if (format == nullptr || buffer == nullptr || size == 0) return Invalid();
  // FormatTo reports the length the whole result needs, as Measure relies on, or a negative value
  // for a bad format. So n >= size means the text and its terminator do not both fit.
  const std::ptrdiff_t n = plat::FormatTo(buffer, size, format, args);
  // Example: size 8 with a 10-unit result gives an empty buffer, errno ERANGE and -1; a bad format
  // gives EINVAL instead.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = 0;
    return Invalid(n < 0 ? EINVAL : ERANGE);
  }
  buffer[n] = 0;
  return static_cast<int>(n);
}

// _snwprintf_s: at most `count` units; a buffer that cannot hold them may truncate only
// with _TRUNCATE.
template <typename C>
int PrintBounded(C* buffer, std::size_t size, std::size_t count, const C* format, FormatArgs args) {
  if (format == nullptr) return Invalid();
  // All three empty means nothing was asked for: the call returns 0 without touching errno.
  if (count == 0 && buffer == nullptr && size == 0) return 0;
  if (buffer == nullptr || size == 0) return Invalid();
  const bool countFits = size > count;
  // `room` is the number of units that may be written before the terminator. Example: size 10 with
  // count 4 gives room 4; size 5 with count 8 gives room 4.
  const std::size_t room = countFits ? count : size - 1;
  const std::ptrdiff_t n = plat::FormatTo(buffer, room, format, args);
  if (n < 0) {
    buffer[0] = 0;
    return Invalid();
  }
  if (static_cast<std::size_t>(n) <= room) {
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  // Truncation keeps the cut text and returns -1 without setting errno. This happens when count
  // fitted, or under _TRUNCATE. Example: size 10, count 4 and a 7-unit result give 4 units plus a
  // terminator.
  if (countFits || count == _TRUNCATE) {
    buffer[room] = 0;
    return -1;
  }
  // The buffer was smaller than count and _TRUNCATE was not given.
  buffer[0] = 0;
  return Invalid(ERANGE);
}

// _snwprintf: no terminator when the result fills the buffer exactly; -1 when cut.
template <typename C>
int PrintLegacy(C* buffer, std::size_t count, const C* format, FormatArgs args) {
  // A null buffer is allowed only with count 0, which turns the call into a length query answered
  // by the null-buffer return below.
  if (format == nullptr || (buffer == nullptr && count != 0)) return Invalid();
  const std::ptrdiff_t n = plat::FormatTo(buffer, count, format, args);
  if (n < 0) return Invalid();
  if (buffer == nullptr) return static_cast<int>(n);
  // Example with count 5: "abcde" fills the buffer with no terminator and returns 5; "abcdef"
  // writes 5 units and returns -1.
  if (static_cast<std::size_t>(n) < count) buffer[n] = 0;
  return static_cast<std::size_t>(n) <= count ? static_cast<int>(n) : -1;
}

// Gives the length without the terminator by formatting into no buffer with capacity 0.
template <typename C>
int Measure(const C* format, FormatArgs args) {
  if (format == nullptr) return Invalid();
  const std::ptrdiff_t n = plat::FormatTo(static_cast<C*>(nullptr), 0, format, args);
  return n < 0 ? Invalid() : static_cast<int>(n);
}

// wvsprintfW's fixed buffer size in units, terminator included.
constexpr std::size_t kWindowManagerLimit = 1024;

}  // namespace

int vswprintf_s(WCHAR* buffer, std::size_t size, const WCHAR* format, FormatArgs args) {
  return PrintWhole(buffer, size, format, args);
}
int vsprintf_s(char* buffer, std::size_t size, const char* format, FormatArgs args) {
  return PrintWhole(buffer, size, format, args);
}
int _vsnwprintf_s(WCHAR* buffer, std::size_t size, std::size_t count, const WCHAR* format, FormatArgs args) {
  return PrintBounded(buffer, size, count, format, args);
}
int _vsnprintf_s(char* buffer, std::size_t size, std::size_t count, const char* format, FormatArgs args) {
  return PrintBounded(buffer, size, count, format, args);
}
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, FormatArgs args) {
  return PrintLegacy(buffer, count, format, args);
}
int _vsnprintf(char* buffer, std::size_t count, const char* format, FormatArgs args) {
  return PrintLegacy(buffer, count, format, args);
}
int _vscwprintf(const WCHAR* format, FormatArgs args) { return Measure(format, args); }
int _vscprintf(const char* format, FormatArgs args) { return Measure(format, args); }

int wvsprintfW(LPWSTR buffer, LPCWSTR format, FormatArgs args) {
  // A null argument returns 0 and leaves errno alone.
  if (buffer == nullptr || format == nullptr) return 0;
  const std::ptrdiff_t n = plat::FormatTo(buffer, kWindowManagerLimit - 1, format, args);
  // A failure counts as 0 written, leaving an empty string. Example: a 1500-unit result is cut to
  // 1023 units, with the terminator at index 1023.
  const std::size_t written = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), kWindowManagerLimit - 1);
  buffer[written] = 0;
  return static_cast<int>(written);
}
