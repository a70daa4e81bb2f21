// The module's wide log stream, and the handler of the runtime's invalid-parameter case
// that writes to it. The stream is made once per process, on first use.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

// Collects what is written and hands it to the process logger on flush, with the fields
// of the record being written.
class logstreambuf : public std::basic_streambuf<char16_t> {
 public:
  void SetFields(DWORD level, int line, const char16_t* function, const char16_t* file);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char16_t* text, std::streamsize count) override;
  int sync() override;

 private:
  std::u16string m_text;
  DWORD m_level = 0;
  int m_line = 0;
  std::u16string m_function;
  std::u16string m_file;
};

class CLogStream : public std::basic_ostream<char16_t> {
 public:
  CLogStream() : std::basic_ostream<char16_t>(&m_buffer) {}
  // One record: the fields, the text, the flush, under the stream's lock.
  void Write(DWORD level, int line, const char16_t* function, const char16_t* file, const std::u16string& text);

 private:
  logstreambuf m_buffer;
  std::recursive_mutex m_lock;
};

// The process's stream.
CLogStream& logstream();

// Writes "*** BUFFEROVERRUN: <expression> in function <function> in file <file> at line
// <line>" at level 4 (source "..\Shared\crthandler", line 19) and returns, so that the
// failing call answers its error instead of ending the process. Null texts print empty.
void _hvInvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                                unsigned int line, std::uintptr_t reserved);
