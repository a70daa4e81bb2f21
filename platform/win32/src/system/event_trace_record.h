// The trace file's byte layout (evntrace.h): the file header and one record per event,
// written by the sessions and read back by the trace file reader.
#pragma once

#include <evntrace.h>
#include <win32/system/trace_file.h>

#include <cstdint>
#include <span>
#include <vector>

namespace plat::detail {

inline constexpr char kTraceFileMagic[8] = {'P', 'T', 'X', 'T', 'R', 'A', 'C', 'E'};
inline constexpr std::uint32_t kTraceFileVersion = 1;
inline constexpr std::uint32_t kTraceFileHeaderSize = 24;
inline constexpr std::uint16_t kEventTraceHeaderSize = sizeof(EVENT_TRACE_HEADER);
// A record without data fields: its size, the header's fields and the field count.
inline constexpr std::uint32_t kMinTraceRecordSize = 52;
// The largest record (an event of 64 KiB at most, as sessions take them at home): a
// session refuses a larger event, and a reader takes a larger size for a broken file.
inline constexpr std::uint32_t kMaxTraceRecordSize = 64 * 1024;

std::vector<std::uint8_t> TraceFileHeader(std::uint64_t startTicks);

// The record of one event as TraceEvent receives it, stamped with the writer's thread,
// process and time. False when the header's size, field count or data pointers are malformed.
bool EncodeTraceEvent(const EVENT_TRACE_HEADER& header, DWORD threadId, DWORD processId, std::uint64_t ticks,
                      std::vector<std::uint8_t>& record);

// The session's start from a file header; false when the bytes are not a trace file's.
bool DecodeTraceFileHeader(std::span<const std::uint8_t> header, std::uint64_t& startTicks);

// One whole record (its size field included); false when its fields do not fill exactly
// the size it declares.
bool DecodeTraceRecord(std::span<const std::uint8_t> bytes, TraceRecord& record);

}  // namespace plat::detail
