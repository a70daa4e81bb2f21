/*
 * Text written to CLogStream accumulates in logstreambuf and is handed to ETWLogging as one record
 * on each flush, with the fields Write set beforehand. The invalid-parameter handler formats its
 * record and sends it through the same stream.
 */
#include "alert/actions/log_stream.h"

#include "shared/logging/logging.h"

#include <memory>

void logstreambuf::SetFields(DWORD level, int line, const char16_t* function, const char16_t* file) {
  m_level = level;
  m_line = line;
  m_function = function != nullptr ? function : u"";
  m_file = file != nullptr ? file : u"";
}

logstreambuf::int_type logstreambuf::overflow(int_type c) {
  // EOF is not stored, and not_eof makes the call report success to the stream either way.
  if (!traits_type::eq_int_type(c, traits_type::eof())) m_text.push_back(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

std::streamsize logstreambuf::xsputn(const char16_t* text, std::streamsize count) {
  m_text.append(text, static_cast<std::size_t>(count));
  return count;
}

int logstreambuf::sync() {
  // The text goes as a "%s" argument, so percent signs in it are not read as format directives. An
  // empty buffer logs nothing.
  if (!m_text.empty())
    ETWLogging::LogMessage(m_level, m_file.c_str(), m_function.c_str(), m_line, u"%s", m_text);
  m_text.clear();
  return 0;
}

void CLogStream::Write(DWORD level, int line, const char16_t* function, const char16_t* file,
                       const std::u16string& text) {
  std::lock_guard guard(m_lock);
  // Fields come first because the flush below calls sync, which reads them. The lock keeps
  // concurrent records from mixing their text or fields.
  m_buffer.SetFields(level, line, function, file);
  *this << text;
  flush();
}

CLogStream& logstream() {
  static std::once_flag once;
  static std::unique_ptr<CLogStream> stream;  // lives to the end of the process
  // call_once makes a first use from several threads create only one stream.
  std::call_once(once, [] { stream = std::make_unique<CLogStream>(); });
  return *stream;
}

void _hvInvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                                unsigned int line, std::uintptr_t) {
  const auto text = [](const char16_t* t) { return std::u16string(t != nullptr ? t : u""); };
  const std::string number = std::to_string(line);
  const std::u16string record = u"*** BUFFEROVERRUN: " + text(expression) + u" in function " + text(function) +
                                u" in file " + text(file) + u" at line " + std::u16string(number.begin(), number.end());
  logstream().Write(4, 19, u"_hvInvalidParameterHandler", u"..\\Shared\\crthandler", record);
}
