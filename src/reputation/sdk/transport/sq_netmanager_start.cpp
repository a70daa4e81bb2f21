// Starting and stopping a handle's network manager, and its entry points for other threads.
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

NetManager* Manager(sq_handle* handle) {
  return IsLiveHandle(handle) ? handle->netmanager.manager.get() : nullptr;
}

int SendThroughManager(sq_handle* handle, std::uint16_t relay, std::uint32_t sequence, RPL_Packet* packet,
                       sq_net_completion completion, std::uint32_t attemptTimeout, std::int32_t attempts,
                       std::uint32_t totalTimeout, void* userData) {
  NetManager* manager = Manager(handle);
  if (manager == nullptr || packet == nullptr || completion == nullptr) return SQ_NETSEND_REFUSED;
  return manager->Send(relay, sequence, packet, completion, attemptTimeout, attempts, totalTimeout, userData);
}

int StopManager(sq_handle* handle) {
  NetManager* manager = Manager(handle);
  if (manager == nullptr) return 1;
  manager->Stop();
  return 0;
}

constexpr sq_netmanager_ops kOps = {SendThroughManager, StopManager};

}  // namespace

int sq_netmanager_start(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return 1;
  if (sq_netmanager_running(handle)) return 0;
  {
    drel::MutexGuard guard(handle->netmanager.sequenceLock);
    handle->netmanager.lastSequence = 0;
  }
  auto manager = std::shared_ptr<NetManager>(new (std::nothrow) NetManager(handle));
  if (!manager || !manager->Start()) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Netmanager thread failed to start");
    return 1;
  }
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
  manager->StartNetworkBackoff(force != 0, reason);
  return 1;
}

bool sq_netmanager_kind_state(sq_handle* handle, std::uint32_t kind, BackoffState* out) noexcept {
  NetManager* manager = Manager(handle);
  if (manager == nullptr || out == nullptr) return false;
  *out = manager->backoff(kind);
  return true;
}
