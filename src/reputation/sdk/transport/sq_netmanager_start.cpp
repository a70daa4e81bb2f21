// Starting and stopping a handle's network manager, and its entry points for other threads.
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Checks only that the handle is live. The manager object stays in the link after a stop, so
// callers that need a running manager test sq_netmanager_running first.
NetManager* Manager(sq_handle* handle) {
  return IsLiveHandle(handle) ? handle->netmanager.manager.get() : nullptr;
}

int SendThroughManager(sq_handle* handle, std::uint16_t relay, std::uint32_t sequence, RPL_Packet* packet,
                       sq_net_completion completion, std::uint32_t attemptTimeout, std::int32_t attempts,
                       std::uint32_t totalTimeout, void* userData) {
  NetManager* manager = Manager(handle);
  // Refused without a manager, packet or completion: nothing is queued and the packet stays with
  // the caller.
  if (manager == nullptr || packet == nullptr || completion == nullptr) return SQ_NETSEND_REFUSED;
  return manager->Send(relay, sequence, packet, completion, attemptTimeout, attempts, totalTimeout, userData);
}

int StopManager(sq_handle* handle) {
  NetManager* manager = Manager(handle);
  if (manager == nullptr) return 1;
  manager->Stop();
  return 0;
}

// Has static storage, so the pointer published by attach stays valid for as long as any caller may
// load it.
constexpr sq_netmanager_ops kOps = {SendThroughManager, StopManager};

}  // namespace

int sq_netmanager_start(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return 1;
  // An already running manager is kept as it is, and its sequence numbers are not reset.
  if (sq_netmanager_running(handle)) return 0;
  {
    drel::MutexGuard guard(handle->netmanager.sequenceLock);
    // Reset before the new manager runs, so the first request after a start gets sequence 1.
    handle->netmanager.lastSequence = 0;
  }
  // Allocation failure yields null and takes the error path instead of throwing from this noexcept
  // function.
  auto manager = std::shared_ptr<NetManager>(new (std::nothrow) NetManager(handle));
  if (!manager || !manager->Start()) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Netmanager thread failed to start");
    return 1;
  }
  // Stored before the table is published, so a caller that sees the table finds the new manager
  // through Manager(). Any earlier, stopped manager is released from the link here.
  handle->netmanager.manager = std::move(manager);
  sq_netmanager_attach(handle, &kOps);
  return 0;
}

int sq_netmanager_wakeup(sq_handle* handle) noexcept {
  NetManager* manager = sq_netmanager_running(handle) ? Manager(handle) : nullptr;
  if (manager == nullptr) return 1;
  manager->Wake();
  return 0;
}

int sq_netmanager_backoff_network(sq_handle* handle, int force, int reason) noexcept {
  NetManager* manager = Manager(handle);
  if (manager == nullptr) return 0;
  manager->PostNetworkBackoff(force != 0, reason);
  return 1;
}

bool sq_netmanager_change_settings(sq_handle* handle, const std::function<void()>& work) {
  NetManager* manager = sq_netmanager_running(handle) ? Manager(handle) : nullptr;
  const auto posted = manager != nullptr ? manager->RunOnThread(work) : NetManager::Posted::kClosed;
  // kClosed means the thread has ended after its last look at the settings, so running the work on
  // the caller's thread is enough.
  if (posted == NetManager::Posted::kClosed) work();
  // Both kRan and kClosed mean the work ran; only a timeout leaves it unrun.
  if (posted != NetManager::Posted::kTimedOut) return true;
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager,
           "Settings not changed: the network manager's thread did not take the change within %u s",
           static_cast<unsigned>(NetManager::kPostedWorkPatience.count()));
  return false;
}

int sq_net_push_event(sq_handle* handle, std::uint32_t connection_id, std::int32_t kind, const void* bytes,
                      std::int32_t length) noexcept {
  NetManager* manager = sq_netmanager_running(handle) ? Manager(handle) : nullptr;
  // -1, as for a full queue, when no manager runs.
  return manager != nullptr ? manager->PushEvent(connection_id, kind, bytes, length) : -1;
}

bool sq_netmanager_kind_usable(const sq_handle* handle, std::uint32_t kind) noexcept {
  if (!ValidHandle(handle)) return false;
  // The ipc kind is usable only in client mode, and the network kind only with a nonzero
  // connection limit.
  return kind == kKindIpc ? handle->network.mode == kModeClient : handle->network.maxConnections != 0;
}

int sq_netmanager_count_connections(sq_handle* handle, std::uint32_t kind) noexcept {
  NetManager* manager = sq_netmanager_running(handle) ? Manager(handle) : nullptr;
  return manager != nullptr ? manager->connections(kind) : 0;
}

int sq_netmanager_ipc_state(sq_handle* handle, std::int32_t* out_state) noexcept {
  if (!IsLiveHandle(handle) || out_state == nullptr) return 0;
  NetManager* manager = sq_netmanager_running(handle) ? Manager(handle) : nullptr;
  *out_state = manager != nullptr ? manager->ipcState() : 0;
  return 1;
}

int sq_netmanager_reset_connection_kinds(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return 0;
  // A manager that has not started keeps no back-off: both kinds are accessible.
  if (NetManager* manager = Manager(handle); manager != nullptr) manager->ResetBackoff();
  return 1;
}

bool sq_netmanager_kind_state(sq_handle* handle, std::uint32_t kind, BackoffState* out) noexcept {
  NetManager* manager = Manager(handle);
  // Copies the snapshot from backoff(kind); this fails only without a manager object or an out
  // pointer.
  if (manager == nullptr || out == nullptr) return false;
  *out = manager->backoff(kind);
  return true;
}
