/*
 * Routes a handle's requests to whichever network manager has attached its table of send and stop
 * functions, and hands out request sequence numbers. The manager publishes the table with a
 * release store and callers read it with an acquire load, so a caller that sees the table also
 * sees what the manager set up before attaching. Stopping runs the table's stop and only then
 * clears the pointer, after which sends are refused. Sequence numbers are drawn under the handle's
 * sequence lock and skip 0.
 */
#include "reputation/sdk/transport/sq_netmanager.h"

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/transport/sq_netmanager_backoff.h"

using namespace sqsdk;

namespace {

// A null handle reads as "no manager", so each caller below needs only the null-table check.
const sq_netmanager_ops* Ops(const sq_handle* handle) {
  return handle != nullptr ? handle->netmanager.ops.load(std::memory_order_acquire) : nullptr;
}

}  // namespace

void sq_netmanager_attach(sq_handle* handle, const sq_netmanager_ops* ops) noexcept {
  if (handle != nullptr) handle->netmanager.ops.store(ops, std::memory_order_release);
}

bool sq_netmanager_running(const sq_handle* handle) noexcept { return Ops(handle) != nullptr; }

int sq_netmanager_send(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
                       sq_net_completion completion, std::uint32_t attempt_timeout_us, std::int32_t attempts,
                       std::uint32_t total_timeout_us, void* user_data) noexcept {
  const sq_netmanager_ops* ops = Ops(handle);
  // Refused before anything is queued: no completion will run and the packet stays with the
  // caller.
  if (ops == nullptr || ops->send == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Network manager is not running");
    return SQ_NETSEND_REFUSED;
  }
  return ops->send(handle, kind, sequence, packet, completion, attempt_timeout_us, attempts, total_timeout_us,
                   user_data);
}

int sq_netmanager_stop(sq_handle* handle) noexcept {
  const sq_netmanager_ops* ops = Ops(handle);
  if (ops == nullptr) return 1;
  // A table without a stop function counts as stopped (0). The pointer is cleared only after stop
  // returns, so calls made while it runs still reach the manager.
  const int result = ops->stop != nullptr ? ops->stop(handle) : 0;
  handle->netmanager.ops.store(nullptr, std::memory_order_release);
  return result;
}

int sq_net_get_next_sequence(sq_handle* handle, std::uint32_t* out_sequence) noexcept {
  SQ_TRACE_ENTER(handle, kAreaNetManager, "args(%p)", static_cast<void*>(out_sequence));
  if (handle == nullptr || out_sequence == nullptr) return TraceExit(handle, kAreaNetManager, __func__, 1);
  {
    drel::MutexGuard guard(handle->netmanager.sequenceLock);
    std::uint32_t& last = handle->netmanager.lastSequence;
    // Wraps from 0xFFFFFFFF to 1, and the counter starts at 0, so 0 is never handed out: the first
    // call after a reset gives 1.
    last = last == 0xFFFFFFFFu ? 1 : last + 1;
    *out_sequence = last;
  }
  return TraceExit(handle, kAreaNetManager, __func__, 0);
}

bool sq_stop_sharing_if_service(sq_handle* handle) noexcept {
  // Null handles and any mode other than the sharing service need nothing stopped and count as
  // success.
  if (handle == nullptr || handle->network.mode != kModeSharingService) return true;
  return sq_connsharing_servinteg_stop(handle) == 1;
}

int sq_net_get_connection_kind(const sq_handle* handle, std::uint32_t* out_kind) noexcept {
  if (!ValidHandle(handle) || out_kind == nullptr) return 0;
  *out_kind = handle->network.connectionKind != 0 ? kKindIpc : kKindNetwork;
  return 1;
}
