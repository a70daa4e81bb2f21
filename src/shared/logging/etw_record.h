// The record every ETW log event carries in its first data field: its fields packed one
// after another, little-endian, with no gaps. A string is a 16-bit count of UTF-16 code
// units and those units, without terminator.
//
//   process id (32-bit), thread id (32-bit), process image, source file, function,
//   line (32-bit signed), logging module, logging module version, group,
//   message length (64-bit, the UTF-8 bytes of the second data field)
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace ETWLogging {

struct LogRecord {
  DWORD processId = 0;
  DWORD threadId = 0;
  std::u16string_view processImage;
  std::u16string_view file;
  std::u16string_view function;
  int line = 0;
  std::u16string_view loggingModule;
  std::u16string_view loggingModuleVersion;
  std::u16string_view group;
  ULONGLONG messageLength = 0;
};

// The encoded record: in the object up to 256 bytes, else in an allocation that grows
// to the larger of the size needed and one and a half times the capacity.
class EventRecordBuffer {
 public:
  static constexpr std::size_t kInlineBytes = 256;

  EventRecordBuffer() = default;
  EventRecordBuffer(const EventRecordBuffer&) = delete;
  EventRecordBuffer& operator=(const EventRecordBuffer&) = delete;

  // Encodes the record from the start of the buffer. Strings longer than 65535 code
  // units keep their first 65535.
  void Encode(const LogRecord& record);
  const BYTE* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }
  std::size_t Capacity() const { return m_capacity; }

 private:
  void Reserve(std::size_t needed);
  void Little(ULONGLONG value, int bytes);
  void Text(std::u16string_view text);

  std::array<BYTE, kInlineBytes> m_inline{};
  std::vector<BYTE> m_heap;
  BYTE* m_data = m_inline.data();
  std::size_t m_size = 0;
  std::size_t m_capacity = kInlineBytes;
};

// The module that holds the logging library: its full path, file name and file
// version ("FileVersion" of its first translation, with commas turned into dots), read
// once per process.
struct LoggingModuleInfo {
  std::u16string path;
  std::u16string fileName;
  std::u16string version;
};
const LoggingModuleInfo& GetLoggingModuleInfo();

// The version of a file as GetLoggingModuleInfo gives it: "FileVersion" of the first
// translation of its version resource, with dots; empty when there is none.
std::u16string ReadFileVersion(const std::u16string& path);

// "a,b,c,d" (four unsigned numbers, as "%u,%u,%u,%u" reads them) as "a.b.c.d"; any other
// text as it is.
std::u16string DottedFileVersion(std::u16string_view text);

}  // namespace ETWLogging
