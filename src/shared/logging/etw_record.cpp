/*
 * Packs log records into little-endian bytes for ETW events and finds the logging module's path,
 * file name and dotted file version. Encode writes through Little and Text, which call Reserve, so
 * the bytes move from the inline array to a heap vector once they pass 256. DottedFileVersion
 * parses each number with a local scanner.
 */
#include "shared/logging/etw_record.h"

#include "shared/os/file_system.h"
#include "shared/os/version_string.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace ETWLogging {

void EventRecordBuffer::Encode(const LogRecord& record) {
  m_size = 0;
  Little(record.processId, 4);
  Little(record.threadId, 4);
  Text(record.processImage);
  Text(record.file);
  Text(record.function);
  // A negative line keeps its 32-bit two's-complement pattern: -1 becomes FF FF FF FF.
  Little(static_cast<DWORD>(record.line), 4);
  Text(record.loggingModule);
  Text(record.loggingModuleVersion);
  Text(record.group);
  Little(record.messageLength, 8);
}

void EventRecordBuffer::Reserve(std::size_t needed) {
  if (needed <= m_capacity) return;
  // Capacity 256 with 300 needed grows to max(300, 384) = 384; only the m_size bytes already
  // written are copied.
  const std::size_t capacity = std::max(needed, m_capacity + m_capacity / 2);
  std::vector<BYTE> grown(capacity);
  std::copy(m_data, m_data + m_size, grown.begin());
  m_heap = std::move(grown);
  m_data = m_heap.data();
  m_capacity = capacity;
}

void EventRecordBuffer::Little(ULONGLONG value, int bytes) {
  Reserve(m_size + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) m_data[m_size++] = static_cast<BYTE>(value >> (8 * i));
}

void EventRecordBuffer::Text(std::u16string_view text) {
  const std::size_t count = std::min<std::size_t>(text.size(), std::numeric_limits<USHORT>::max());
  // One reservation for the whole string keeps the per-unit Little calls from growing the buffer;
  // u"ab" encodes as 02 00 61 00 62 00.
  Reserve(m_size + 2 + 2 * count);
  Little(count, 2);
  for (std::size_t i = 0; i < count; ++i) Little(text[i], 2);
}

namespace {

// A "%u" of a scanned text: white space, an optional sign and at least one digit.
std::optional<DWORD> ScanUnsigned(std::u16string_view text, std::size_t& at) {
  while (at < text.size() && iswspace(text[at])) ++at;
  const bool negative = at < text.size() && text[at] == u'-';
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) ++at;
  const std::size_t digits = at;
  DWORD value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) value = value * 10 + (text[at] - u'0');
  if (at == digits) return std::nullopt;
  // As with %u, a minus sign negates modulo 2^32: "-1" gives 4294967295.
  return negative ? 0u - value : value;
}

}  // namespace

std::u16string ReadFileVersion(const std::u16string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return {};
  void* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translation, &length) || length < 4) return {};
  const auto* pair = static_cast<const BYTE*>(translation);
  // Language and code page are each read little-endian and printed as four hex digits: bytes 34 12
  // 78 56 give \StringFileInfo\12345678.
  const std::u16string query = plat::FormatW(u"\\StringFileInfo\\%04x%04x\\FileVersion", pair[0] | pair[1] << 8,
                                             pair[2] | pair[3] << 8);
  const auto text = Fennrock::QueryVersionString(block, query);
  return text ? DottedFileVersion(*text) : std::u16string();
}

std::u16string DottedFileVersion(std::u16string_view text) {
  DWORD numbers[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != u',') return std::u16string(text);
      ++at;
    }
    const auto number = ScanUnsigned(text, at);
    if (!number) return std::u16string(text);
    numbers[i] = *number;
  }
  return plat::FormatW(u"%u.%u.%u.%u", numbers[0], numbers[1], numbers[2], numbers[3]);
}

const LoggingModuleInfo& GetLoggingModuleInfo() {
  static const LoggingModuleInfo info = [] {
    LoggingModuleInfo found;
    HMODULE module = nullptr;
    // This function's own address finds the module holding the logging code, not the program; the
    // unchanged reference count needs no FreeLibrary, and on failure all fields stay empty.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetLoggingModuleInfo), &module)) {
      found.path = Fennrock::GetModuleFileName(module);
      const auto slash = found.path.rfind(u'\\');
      found.fileName = slash == std::u16string::npos ? found.path : found.path.substr(slash + 1);
      found.version = ReadFileVersion(found.path);
    }
    return found;
  }();
  return info;
}

}  // namespace ETWLogging
