// What every rating flow's cloud query shares: the request header group, the leading fields
// of the query group, the copy kept as sent, and the traces of the steps that build it for
// the flow's function and trace area.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/rating/sq_session.h"

namespace sqsdk {

// The field that names the kind of query, and its value for every rating.
inline constexpr std::uint32_t kQueryKindField = 15;
inline constexpr std::uint8_t kRatingQueryKind = 2;
inline constexpr std::uint32_t kEmptyField6 = 6;

// Where a shared step traces: the handle, the flow's area and the function it acts for.
struct FlowTrace {
  const sq_handle* handle;
  std::uint32_t area;
  const char* function;
};

// The exit record of a state handler, "Returning <result name>"; returns `result`.
int TraceHandlerExit(const FlowTrace& trace, int result) noexcept;

// Opens the session's query group and writes its leading fields: the caller's query fields,
// field 15 with the value 2 and, when asked, an empty field 6.
bool WriteQueryGroupStart(RPL_Packet* packet, const sq_session& session, bool emptyField6) noexcept;

// The texts of a query's failures, which differ a little between the flows.
struct QueryFailures {
  const char* header;  // the request header group could not be written
  const char* data;    // the query group could not be written
};

// Builds the finished query: the request header group with the sequence and the handle's
// identity, then the query group `writeGroup` writes; keeps a copy in the session (none when
// memory is short). Null, traced, on failure; `dataFailed` (may be null) may add traces.
RPL_Packet* BuildQuery(sq_session& session, std::uint32_t sequence, const FlowTrace& trace,
                       const QueryFailures& failures, bool (*writeGroup)(RPL_Packet* packet, const sq_session& session),
                       void (*dataFailed)(const sq_session& session)) noexcept;

}  // namespace sqsdk

// A record of `level` through the trace of a shared step.
#define SQ_FLOW_TRACE(trace, level, ...)                                                                     \
  do {                                                                                                       \
    if (::sqsdk::TraceWanted((trace).handle, (level), (trace).area))                                         \
      ::sqsdk::TraceRecord((trace).handle, (level), (trace).area, (trace).function, SQ_SOURCE_FILE, __LINE__, \
                           __VA_ARGS__);                                                                     \
  } while (0)
