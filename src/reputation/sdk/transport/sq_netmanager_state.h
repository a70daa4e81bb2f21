// The network manager's own state: queued requests, open connections and their pending
// requests, the back-off of each connection kind, and the thread that owns them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/transport/sq_netmanager_backoff.h"

namespace sqsdk {

// Requests are known by relay id, then sequence.
using RequestKey = std::pair<std::uint16_t, std::uint32_t>;

struct NetRequest {
  RequestKey key;
  std::uint64_t birth = 0;
  std::uint64_t attemptDeadline = 0;
  std::uint64_t expiry = 0;
  std::int32_t attemptsRemaining = 0;
  std::uint32_t attemptTimeout = 0;
  void* userData = nullptr;
  RPL_Packet* packet = nullptr;
  sq_net_completion completion = nullptr;
  std::uint64_t sendTime = 0;
};
using RequestPtr = std::unique_ptr<NetRequest>;

struct NetConnection {
  std::uint32_t id = 0;
  std::uint32_t kind = kKindNetwork;
  void* transport = nullptr;  // the transport's record
  std::map<RequestKey, RequestPtr> pending;
  // The last read stopped at its limit: the transport may hold more than its socket shows.
  bool readAgain = false;
};

class NetManager {
 public:
  explicit NetManager(sq_handle* handle);
  ~NetManager();
  NetManager(const NetManager&) = delete;
  NetManager& operator=(const NetManager&) = delete;

  bool Start();
  void Stop();
  int Send(std::uint16_t relay, std::uint32_t sequence, RPL_Packet* packet, sq_net_completion completion,
           std::uint32_t attemptTimeout, std::int32_t attempts, std::uint32_t totalTimeout, void* userData);
  void Wake();
  void StartNetworkBackoff(bool force, int reason) { StartBackoff(kKindNetwork, force, reason); }

  // For the tests' look at the manager.
  BackoffState backoff(std::uint32_t kind) const;

 private:
  void Run();
  void Pass();
  // Starts connection sharing when a start request is recorded, and signals its event.
  void TakeSharingStartRequest();
  void PlanConnections();
  bool OpenConnection(std::uint32_t kind);
  void ProcessTimeouts();
  void Dispatch();
  void WaitForEvents();
  void ReadConnection(std::uint32_t id);
  void Shutdown();

  // Queues a request (a retry counts as one); 0 queued, 1 error, 51 out of attempts (the
  // request has then been completed).
  int Queue(RequestPtr request, bool retry);
  void Complete(RequestPtr request, std::int32_t result, RPL_Packet* response = nullptr);
  // Removes the connection and queues its pending requests again.
  void RemoveConnection(std::uint32_t id);
  void StartBackoff(std::uint32_t kind, bool force, int reason);
  int CountConnections(std::uint32_t kind) const;
  // Completes queued requests: the expired ones (all = false) or all of them.
  void ApplyTimeouts(bool all);
  bool TrueBackoffRejects();
  NetConnection* NextConnection(std::uint32_t& lastUsed, std::uint32_t& first, bool& wrapped);

  sq_handle* const handle_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  int timeListener_ = 0;

  std::mutex queueLock_;  // guards queue_ and closed_
  bool closed_ = false;   // the thread has ended: requests are no longer queued
  std::multimap<std::pair<std::uint64_t, RequestKey>, RequestPtr> queue_;  // by birth
  std::map<std::uint32_t, NetConnection> connections_;
  std::size_t pendingCount_ = 0;
  std::uint32_t lastUsed_ = 0;
  std::uint32_t nextId_ = 1;
  bool lastSent_ = false;
  mutable std::mutex backoffLock_;
  BackoffState backoff_[2];
};

}  // namespace sqsdk

// Starts the handle's manager: 0 running, 1 failure.
int sq_netmanager_start(sq_handle* handle) noexcept;
// Wakes the manager: 0, or 1 when none runs.
int sq_netmanager_wakeup(sq_handle* handle) noexcept;
// Starts the back-off of the network kind (used when the server's name cannot be resolved).
int sq_netmanager_backoff_network(sq_handle* handle, int force, int reason) noexcept;
// The back-off state of a kind, for tests; false when no manager runs.
bool sq_netmanager_kind_state(sq_handle* handle, std::uint32_t kind, sqsdk::BackoffState* out) noexcept;
