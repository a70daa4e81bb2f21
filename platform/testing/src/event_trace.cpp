/*
 * Reads trace files made of a 24-byte header followed by size-prefixed records, and starts and
 * stops an event trace session that writes such a file. TraceFileReader remembers the byte offset
 * and record count it has consumed, so each Read returns only the records appended since the
 * previous call. ReadTraceFile does a single read from the start and pairs the records with the
 * header's start ticks.
 */
#include <ptxtest/event_trace.h>

#include <win32/base/bytes.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace ptxtest {
namespace {

GUID ReadGuid(plat::ByteReader& in) {
  GUID guid{};
  guid.Data1 = in.U32();
  guid.Data2 = in.U16();
  guid.Data3 = in.U16();
  const auto tail = in.Bytes(8);
  // A short read leaves Data4 zero; the caller detects the failure through the reader's Ok.
  if (tail.size() == 8) std::memcpy(guid.Data4, tail.data(), 8);
  return guid;
}

// The size a record declares in its first four bytes (little-endian), at `offset`.
std::size_t RecordSize(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::size_t size = 0;
  // The bytes 10 00 00 00 give 16. The caller must guarantee that four bytes exist at offset.
  for (int i = 3; i >= 0; --i) size = size << 8 | bytes[offset + static_cast<std::size_t>(i)];
  return size;
}

bool ReadRecord(plat::ByteReader& in, TraceRecord& record) {
  const std::uint32_t size = in.U32();
  // The declared size counts the size field itself, so the record starts four bytes before the
  // current position.
  const auto start = in.Position() - 4;
  record.headerSize = in.U16();
  record.headerType = in.U8();
  record.markerFlags = in.U8();
  record.type = in.U8();
  record.level = in.U8();
  record.version = in.U16();
  record.threadId = in.U32();
  record.processId = in.U32();
  record.ticks = in.U64();
  record.guid = ReadGuid(in);
  record.flags = in.U32();
  const std::uint32_t count = in.U32();
  for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
    const auto field = in.Bytes(in.U32());
    record.fields.emplace_back(field.begin(), field.end());
  }
  // A record is good only if parsing ends exactly where its size says: a declared size of 60 must
  // span 60 bytes from its first byte.
  return in.Ok() && in.Position() - start == size;
}

}  // namespace

std::optional<TraceFile> ReadTraceFile(std::u16string_view windowsPath) {
  TraceFileReader reader(windowsPath);
  auto records = reader.Read();
  if (!records) return std::nullopt;
  return TraceFile{reader.startTicks(), std::move(*records)};
}

std::optional<std::vector<TraceRecord>> TraceFileReader::Read() {
  const auto host = plat::HostPathOf(path_);
  std::ifstream file(host.value_or(std::filesystem::path()), std::ios::binary | std::ios::ate);
  if (!file) {
    ADD_FAILURE() << "no trace file " << plat::Utf16ToUtf8(path_);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(file.tellg());
  // A file smaller than what was already consumed has been recreated, so reading starts over,
  // header included.
  if (size < offset_) offset_ = count_ = 0;  // made anew
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size - offset_));
  file.seekg(static_cast<std::streamoff>(offset_));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  plat::ByteReader in(bytes);
  // The magic, version, header size and start ticks take 8 + 4 + 4 + 8 = 24 bytes, which matches
  // the header size checked below.
  if (offset_ == 0) {
    const auto magic = in.Bytes(8);
    const bool magicOk = magic.size() == 8 && std::memcmp(magic.data(), "PTXTRACE", 8) == 0;
    const auto version = in.U32();
    const auto headerSize = in.U32();
    startTicks_ = in.U64();
    if (!magicOk || version != 1 || headerSize != 24 || !in.Ok()) {
      ADD_FAILURE() << "bad trace file header in " << plat::Utf16ToUtf8(path_);
      return std::nullopt;
    }
  }
  std::vector<TraceRecord> records;
  while (in.Remaining() > 0) {
    // A record longer than what the file holds yet is still being written by a session
    // that runs: what came before it is the trace so far.
    if (in.Remaining() < 4 || RecordSize(bytes, in.Position()) > in.Remaining()) break;
    TraceRecord record;
    if (!ReadRecord(in, record)) {
      ADD_FAILURE() << "bad trace record " << count_ + records.size() << " in " << plat::Utf16ToUtf8(path_);
      return std::nullopt;
    }
    records.push_back(std::move(record));
  }
  // Only whole records advance the offset, so a partial record is read again on the next call. A
  // bad record returns earlier and leaves the offset and count unchanged.
  offset_ += in.Position();
  count_ += records.size();
  return records;
}

ScopedTraceSession::ScopedTraceSession(std::u16string_view name, std::u16string_view fileName) : name_(name) {
  // The properties block with the file name after it.
  std::vector<std::uint8_t> block(sizeof(EVENT_TRACE_PROPERTIES) + 2 * (fileName.size() + 1));
  auto* properties = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data());
  properties->Wnode.BufferSize = static_cast<ULONG>(block.size());
  properties->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
  properties->LogFileMode = EVENT_TRACE_FILE_MODE_SEQUENTIAL;
  properties->LogFileNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
  std::memcpy(block.data() + sizeof(EVENT_TRACE_PROPERTIES), fileName.data(), 2 * fileName.size());
  const ULONG error = StartTraceW(&handle_, name_.c_str(), properties);
  EXPECT_EQ(error, ERROR_SUCCESS) << "cannot start the trace session " << plat::Utf16ToUtf8(name);
}

ScopedTraceSession::~ScopedTraceSession() { Stop(); }

ULONG ScopedTraceSession::Enable(const GUID& provider, UCHAR level, ULONG flags) const {
  return EnableTrace(TRUE, flags, level, &provider, handle_);
}

ULONG ScopedTraceSession::Disable(const GUID& provider) const { return EnableTrace(FALSE, 0, 0, &provider, handle_); }

ULONG ScopedTraceSession::Stop() {
  if (handle_ == 0) return ERROR_SUCCESS;
  EVENT_TRACE_PROPERTIES properties{};
  properties.Wnode.BufferSize = sizeof properties;
  const ULONG error = StopTraceW(handle_, nullptr, &properties);
  // Cleared even on error, so a second Stop, including the one in the destructor, does nothing.
  handle_ = 0;
  return error;
}

}  // namespace ptxtest
