/*
 * Backs the runtime checks' log stream: operator<< and WriteHex append decimal, hexadecimal or
 * text to the stream's buffer, and Flush passes the whole buffer to ETW logging and empties it.
 * GetLogStream returns the one stream of the process, and a check holds that stream's Guard from
 * its first write until Flush, so messages from different threads do not interleave.
 */
#include "service/hvx_prove3.h"

#include "shared/logging/logging.h"

#include <win32/base/no_destructor.h>
#include <win32/text/utf.h>

#include <string>

namespace Hvx {

void logstreambuf::Flush(DWORD level, LPCWSTR function, int line) {
  if (ETWLogging::IsLogLevelEnabled(level))
    ETWLogging::LogMessage(level, u"HvxProve3.h", function, line, u"%s", m_text);
  // Cleared even when the level is off, so the next message starts empty.
  m_text.clear();
}

logstream::logstream() { InitializeCriticalSection(&m_lock); }

logstream::~logstream() { DeleteCriticalSection(&m_lock); }

logstream& logstream::operator<<(std::u16string_view text) {
  m_buffer.Append(text);
  return *this;
}

logstream& logstream::operator<<(const char16_t* text) { return *this << std::u16string_view(text); }

logstream& logstream::operator<<(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  return *this << std::u16string(digits.begin(), digits.end());
}

logstream& logstream::WriteHex(std::uint64_t pattern) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  // A do-while so that zero still gives one digit; 0x1F builds "F" then "1F", and "0x1F" is
  // written.
  do {
    text.insert(text.begin(), kDigits[pattern & 0xF]);
    pattern >>= 4;
  } while (pattern != 0);
  return *this << u"0x" << text;
}

logstream& GetLogStream() {
  // Made by the first user (the initialisation is thread-safe) and kept for the life of the
  // process: checks may fail while the process ends.
  static plat::NoDestructor<logstream> stream;
  return stream.get();
}

std::u16string SourceFileName(const char* path) {
  // A null path gives an empty name, and "src\\svc\\a.cpp" is cut to "a.cpp".
  std::string_view name = path != nullptr ? path : "";
  const auto slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return plat::Utf8ToUtf16(name);
}

bool IsLogLevelOn(DWORD level) { return ETWLogging::IsLogLevelEnabled(level); }

std::u16string LoggerFunctionName(std::size_t extras, DWORD level) {
  return u"Hvx::__CHvxLogger" + plat::Utf8ToUtf16(std::to_string(extras)) + u"<" +
         plat::Utf8ToUtf16(std::to_string(level)) + u">::operator()";
}

}  // namespace Hvx
