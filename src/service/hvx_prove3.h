// Runtime checks: a check compares two values and, when they differ, writes one message
// through the process's runtime-check log stream to the process's logger:
//
//   Runtime check has failed [First: <first>][Second: <second>][File: <file>][Line: <line>]
//
// followed, before the closing bracket, by "][" and each extra value the check carries (an
// error code, texts, the fields of a status record). The record's own source is the
// logger (file "HvxProve3.h", function the logger's call operator); the checked file and
// line are in the text. Numbers are written in decimal, negative ones as their 32-bit (or
// 64-bit) pattern in hexadecimal ("0x80004005"), texts as they are; nothing is formatted
// when the level is off.
//
//   if (!HVX_CHECK(4, hr, S_OK)) return hr;
#pragma once

#include <win32/kernel/critical_section.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Hvx {

// Collects one message and hands it, whole, to the process's logger.
class logstreambuf {
 public:
  void Append(std::u16string_view text) { m_text.append(text); }
  // Logs the collected text at `level` as written by `function` of the runtime-check
  // logger at `line`, then empties the buffer.
  void Flush(DWORD level, LPCWSTR function, int line);

 private:
  std::u16string m_text;
};

// The wide stream that the runtime checks write through; its critical section keeps the
// messages of several threads whole.
class logstream {
 public:
  logstream();
  ~logstream();
  logstream(const logstream&) = delete;
  logstream& operator=(const logstream&) = delete;

  logstream& operator<<(std::u16string_view text);
  logstream& operator<<(const char16_t* text);
  logstream& operator<<(std::uint64_t number);
  // The pattern of a value, in hexadecimal with "0x".
  logstream& WriteHex(std::uint64_t pattern);

  logstreambuf* rdbuf() { return &m_buffer; }

  // Holds the stream for one whole message.
  class Guard {
   public:
    explicit Guard(logstream& stream) : m_stream(stream) { EnterCriticalSection(&m_stream.m_lock); }
    ~Guard() { LeaveCriticalSection(&m_stream.m_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    logstream& m_stream;
  };

 private:
  logstreambuf m_buffer;
  CRITICAL_SECTION m_lock;
};

// The process's stream, made by its first user.
logstream& GetLogStream();

// The file name of a source path, without its folders.
std::u16string SourceFileName(const char* path);

// One value of a check.
template <class V>
void WriteValue(logstream& stream, const V& value) {
  using Plain = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<Plain, bool>) {
    stream << (value ? u"true" : u"false");
  } else if constexpr (std::is_enum_v<Plain>) {
    WriteValue(stream, static_cast<std::underlying_type_t<Plain>>(value));
  } else if constexpr (std::is_integral_v<Plain>) {
    if constexpr (std::is_signed_v<Plain>) {
      if (value < 0) {
        stream.WriteHex(static_cast<std::make_unsigned_t<Plain>>(value));
        return;
      }
    }
    stream << static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<std::decay_t<Plain>, const char16_t*> ||
                       std::is_same_v<std::decay_t<Plain>, char16_t*>) {
    stream << (value != nullptr ? static_cast<const char16_t*>(value) : u"(null)");
  } else if constexpr (std::is_convertible_v<const Plain&, std::u16string_view>) {
    stream << std::u16string_view(value);
  } else {
    static_assert(std::is_pointer_v<Plain>, "a runtime check writes numbers, texts and pointers");
    stream.WriteHex(reinterpret_cast<std::uintptr_t>(value));
  }
}

// Whether the process's logger writes `level`.
bool IsLogLevelOn(DWORD level);

// The "__CHvxLogger0" .. "__CHvxLogger8" call operator's name, for the log record.
std::u16string LoggerFunctionName(std::size_t extras, DWORD level);

// The logger of checks with `Extras` extra values, logging at `Level`.
template <DWORD Level, std::size_t Extras>
struct CHvxLoggerN {
  template <class F, class S, class... X>
  void operator()(const F& first, const S& second, const char* file, int line, const X&... extras) const {
    static_assert(sizeof...(X) == Extras);
    if (!IsLogLevelOn(Level)) return;
    logstream& stream = GetLogStream();
    const logstream::Guard whole(stream);
    stream << u"Runtime check has failed [First: ";
    WriteValue(stream, first);
    stream << u"][Second: ";
    WriteValue(stream, second);
    stream << u"][File: " << SourceFileName(file) << u"][Line: " << static_cast<std::uint64_t>(line);
    ((stream << u"][", WriteValue(stream, extras)), ...);
    stream << u"]";
    static const std::u16string function = LoggerFunctionName(Extras, Level);
    stream.rdbuf()->Flush(Level, function.c_str(), __LINE__);
  }
};

// The loggers by the number of extra values.
template <DWORD Level> using __CHvxLogger0 = CHvxLoggerN<Level, 0>;
template <DWORD Level> using __CHvxLogger1 = CHvxLoggerN<Level, 1>;
template <DWORD Level> using __CHvxLogger2 = CHvxLoggerN<Level, 2>;
template <DWORD Level> using __CHvxLogger3 = CHvxLoggerN<Level, 3>;
template <DWORD Level> using __CHvxLogger4 = CHvxLoggerN<Level, 4>;
template <DWORD Level> using __CHvxLogger5 = CHvxLoggerN<Level, 5>;
template <DWORD Level> using __CHvxLogger6 = CHvxLoggerN<Level, 6>;
template <DWORD Level> using __CHvxLogger7 = CHvxLoggerN<Level, 7>;
template <DWORD Level> using __CHvxLogger8 = CHvxLoggerN<Level, 8>;

template <class F, class S>
bool Equal(const F& first, const S& second) {
  if constexpr (std::is_integral_v<F> && std::is_integral_v<S> && !std::is_same_v<F, bool> &&
                !std::is_same_v<S, bool>)
    return std::cmp_equal(first, second);
  else
    return first == second;
}

// Compares the two values; when they differ, logs the check at `Level` with its extra
// values and answers false.
template <DWORD Level, class F, class S, class... X>
bool Check(const F& first, const S& second, const char* file, int line, const X&... extras) {
  if (Equal(first, second)) return true;
  CHvxLoggerN<Level, sizeof...(X)>{}(first, second, file, line, extras...);
  return false;
}

}  // namespace Hvx

// True when `first` equals `second`; otherwise logs the runtime check (level 4 for most
// checks, 5 for a failed text copy, 2 for a warning) and gives false.
#define HVX_CHECK(level, first, second, ...) \
  ::Hvx::Check<(level)>((first), (second), __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
