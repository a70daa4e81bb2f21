// The trace file's byte layout (evntrace.h): the file header and one record per event.
#pragma once

#include <evntrace.h>

#include <cstdint>
#include <vector>

namespace plat::detail {

inline constexpr char kTraceFileMagic[8] = {'P', 'T', 'X', 'T', 'R', 'A', 'C', 'E'};
inline constexpr std::uint32_t kTraceFileVersion = 1;
inline constexpr std::uint32_t kTraceFileHeaderSize = 24;
inline constexpr std::uint16_t kEventTraceHeaderSize = sizeof(EVENT_TRACE_HEADER);

std::vector<std::uint8_t> TraceFileHeader(std::uint64_t startTicks);

// The record of one event as TraceEvent receives it, stamped with the writer's thread,
// process and time. False when the header's size, field count or data pointers are malformed.
bool EncodeTraceEvent(const EVENT_TRACE_HEADER& header, DWORD threadId, DWORD processId, std::uint64_t ticks,
                      std::vector<std::uint8_t>& record);

}  // namespace plat::detail
