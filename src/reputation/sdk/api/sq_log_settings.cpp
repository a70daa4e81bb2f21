/*
 * Two C entry points that change a live handle's tracing: the level stored for each combination of
 * areas, and the function that receives finished records. Both return SQ_ERROR without any trace
 * when the handle is not live, and otherwise bracket their work with entry and exit records.
 */
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {
constexpr int kLowestLevel = 1;
constexpr int kHighestLevel = SQ_LOG_ALL;
}  // namespace

extern "C" {

int SQ_LogLevelSet(sq_handle* handle, int level, uint32_t areas) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaTrace, "args(%p, %d, 0x%x)", static_cast<void*>(handle), level, areas);
  int result = SQ_ERROR;
  if (level < kLowestLevel || level > kHighestLevel) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTrace, "Invalid level: %d", level);
  } else if ((areas & ~SQ_LOG_AREAS_ALL) != 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTrace, "Invalid areas");
  } else {
    // Every combination of the given areas, from the full set down to the empty one.
    for (std::uint32_t mask = areas;; mask = (mask - 1) & areas) {
      // traceLevels is indexed by the area bit set itself. For areas 0x5 the loop writes indexes
      // 5, 4, 1 and 0, so a record in any subset of the given bits sees the new level.
      handle->traceLevels[mask].store(level, std::memory_order_relaxed);
      if (mask == 0) break;
    }
    result = SQ_OK;
  }
  SQ_TRACE_EXIT(handle, kAreaTrace, "Returning %d", result);
  return result;
}

int SQ_LogFunctionSet(sq_handle* handle, sq_log_function function) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaTrace, "args(%p, %p)", static_cast<void*>(handle), reinterpret_cast<void*>(function));
  // The INFO record just below already goes through the new function, because sq_log_write loads
  // logFunction for each record.
  handle->logFunction.store(function);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaTrace, "Logging function set to: %p", reinterpret_cast<void*>(function));
  SQ_TRACE_EXIT(handle, kAreaTrace, "Returning %d", SQ_OK);
  return SQ_OK;
}

}  // extern "C"
