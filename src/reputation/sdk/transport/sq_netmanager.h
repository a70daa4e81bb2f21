// How the rating flows reach a handle's network manager: one table of functions that the
// running manager attaches to its handle, and the request sequence numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/api/sq_sdk.h"

// Completion of one request: called exactly once for every request the manager accepted,
// with result 0 and the response, 51 when the request ran out of attempts or time, or another
// failure code and no response. The callback owns both packets.
using sq_net_completion = void (*)(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, void* user_data,
                                   std::int32_t result, RPL_Packet* request, RPL_Packet* response);

// Results of a send.
enum sq_netsend_result : int {
  // The manager holds the request and the packet; the completion will come.
  SQ_NETSEND_QUEUED = 0,
  // Nothing was queued (no manager runs, memory is short, no time stamp): no completion will
  // come and the packet is still the caller's.
  SQ_NETSEND_REFUSED = 1,
  // The request ended during the call (it could not be queued, or had no attempts left): its
  // completion has already run and owns the packet.
  SQ_NETSEND_COMPLETED = 2,
};

struct sq_netmanager_ops {
  int (*send)(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
              sq_net_completion completion, std::uint32_t attempt_timeout_us, std::int32_t attempts,
              std::uint32_t total_timeout_us, void* user_data);
  // Ends the manager: every request it still holds is completed before it returns. 0 when
  // stopped, 1 otherwise.
  int (*stop)(sq_handle* handle);
};

namespace sqsdk {
class NetManager;
}

// The handle's link to its network manager.
struct sq_netmanager_link {
  // The manager started for the handle (kept, stopped, until the handle goes).
  std::shared_ptr<sqsdk::NetManager> manager;
  std::atomic<const sq_netmanager_ops*> ops{nullptr};  // null while no manager runs
  drel::OwnedMutex sequenceLock;
  std::uint32_t lastSequence = 0;
};

// Called by a manager once it runs: requests go to `ops` until the manager is stopped.
void sq_netmanager_attach(sq_handle* handle, const sq_netmanager_ops* ops) noexcept;
// Whether a manager runs for the handle.
bool sq_netmanager_running(const sq_handle* handle) noexcept;
// Hands a finished request packet to the running manager (see sq_netsend_result);
// SQ_NETSEND_REFUSED when none runs.
int sq_netmanager_send(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, RPL_Packet* packet,
                       sq_net_completion completion, std::uint32_t attempt_timeout_us, std::int32_t attempts,
                       std::uint32_t total_timeout_us, void* user_data) noexcept;
// Stops the running manager and detaches it: 0 when stopped, 1 otherwise (also when none
// runs).
int sq_netmanager_stop(sq_handle* handle) noexcept;
// The next request sequence number (after 0xFFFFFFFF comes 1; 0 is never used): 0, or 1 for
// a null out pointer.
int sq_net_get_next_sequence(sq_handle* handle, std::uint32_t* out_sequence) noexcept;

// Events of a connection for the manager's thread.
inline constexpr std::int32_t SQ_NET_EVENT_READ_READY = 4;
inline constexpr std::int32_t SQ_NET_EVENT_CLOSE = 7;
// Queues an event {connection, kind, copy of the bytes when given} for the manager's thread
// and wakes it; 1, or -1 when no manager runs or memory is short.
int sq_net_push_event(sq_handle* handle, std::uint32_t connection_id, std::int32_t kind, const void* bytes,
                      std::int32_t length) noexcept;
// Marks both connection kinds accessible with no back-off; 1, or 0 for a bad handle.
int sq_netmanager_reset_connection_kinds(sq_handle* handle) noexcept;
// The handle's connection kind: 2 (ipc) when its transport kind byte is set, else 1; 1, or
// 0 for a bad argument.
int sq_net_get_connection_kind(const sq_handle* handle, std::uint32_t* out_kind) noexcept;

// When the handle runs the connection-sharing service (mode 2), stops it; false when that
// failed.
bool sq_stop_sharing_if_service(sq_handle* handle) noexcept;
