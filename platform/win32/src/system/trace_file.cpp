/*
 * Builds the properties block that starts a file-backed trace session, and reads such a file back
 * while it is still being written. Read opens the file on first use, appends 64 KiB chunks to
 * pending_ and calls Take after each one. Take decodes the file header once and then every
 * complete record, leaving a partial record in pending_ for a later call. kNotATraceFile and
 * kBroken are stored in final_ and returned by every later Read, whereas kBadRecord skips only the
 * one record.
 */
#include <win32/system/trace_file.h>

#include <windows.h>

#include "system/event_trace_record.h"

#include <cstring>

namespace plat {
namespace {

constexpr DWORD kChunk = 64 * 1024;

std::uint32_t SizeAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t size = 0;
  // Little-endian: the byte at offset+3 is the most significant, matching how EncodeTraceEvent
  // patches the size.
  for (int i = 3; i >= 0; --i) size = size << 8 | bytes[offset + static_cast<std::size_t>(i)];
  return size;
}

}  // namespace

std::vector<BYTE> TraceFileSessionProperties(std::u16string_view fileName) {
  // Leaves room for the UTF-16 name and its terminator after the structure; the vector's zeroed
  // bytes supply the terminator, so a 10-character name adds 22 bytes.
  std::vector<BYTE> block(sizeof(EVENT_TRACE_PROPERTIES) + 2 * (fileName.size() + 1));
  auto* properties = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data());
  properties->Wnode.BufferSize = static_cast<ULONG>(block.size());
  properties->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
  properties->LogFileMode = EVENT_TRACE_FILE_MODE_SEQUENTIAL;
  properties->LogFileNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
  std::memcpy(block.data() + sizeof(EVENT_TRACE_PROPERTIES), fileName.data(), 2 * fileName.size());
  return block;
}

TraceFileReader::TraceFileReader(std::u16string_view windowsPath) : path_(windowsPath) {}

TraceFileReader::~TraceFileReader() {
  if (file_ != nullptr) CloseHandle(file_);
}

TraceRead TraceFileReader::Read(std::vector<TraceRecord>& records) {
  if (final_ != TraceRead::kOk) return final_;
  if (file_ == nullptr) {
    // The session writes while we read: its write access has to be shared.
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing file is not stored in final_, so a later Read tries to open it again.
    if (file == INVALID_HANDLE_VALUE) return TraceRead::kNoFile;
    file_ = file;
  }
  // A chunk at a time, each taken before the next is read: what is pending never holds
  // more than a record and a chunk.
  for (;;) {
    const std::size_t held = pending_.size();
    pending_.resize(held + kChunk);
    DWORD got = 0;
    const bool read = ReadFile(file_, pending_.data() + held, kChunk, &got, nullptr) != FALSE;
    // A failed read keeps only the bytes held before it.
    pending_.resize(held + (read ? got : 0));
    const TraceRead outcome = Take(records);
    // Zero bytes means the end of what has been written so far, and the next Read resumes from
    // there.
    if (outcome != TraceRead::kOk || !read || got == 0) return outcome;
  }
}

TraceRead TraceFileReader::Take(std::vector<TraceRecord>& records) {
  std::size_t used = 0;
  const auto keep = [&](TraceRead outcome) {
    // The consumed bytes are removed in one erase, whatever the outcome.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    if (outcome == TraceRead::kNotATraceFile || outcome == TraceRead::kBroken) {
      final_ = outcome;
      pending_.clear();
    }
    return outcome;
  };
  if (!headerRead_) {
    if (pending_.size() < detail::kTraceFileHeaderSize) return TraceRead::kOk;
    if (!detail::DecodeTraceFileHeader({pending_.data(), detail::kTraceFileHeaderSize}, startTicks_))
      return keep(TraceRead::kNotATraceFile);
    headerRead_ = true;
    used = detail::kTraceFileHeaderSize;
  }
  while (pending_.size() - used >= 4) {
    const std::uint32_t size = SizeAt(pending_, used);
    // A size outside 52 bytes to 64 KiB means the stream has lost its place, so reading stops for
    // good.
    if (size < detail::kMinTraceRecordSize || size > detail::kMaxTraceRecordSize) return keep(TraceRead::kBroken);
    if (size > pending_.size() - used) break;  // still being written
    TraceRecord record;
    const bool whole = detail::DecodeTraceRecord({pending_.data() + used, size}, record);
    used += size;
    ++count_;
    // A record whose fields do not fill its size is still consumed and counted, so the next call
    // continues after it.
    if (!whole) return keep(TraceRead::kBadRecord);
    records.push_back(std::move(record));
  }
  return keep(TraceRead::kOk);
}

}  // namespace plat
