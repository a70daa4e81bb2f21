// The network manager's own state: queued requests, open connections and their pending
// requests, the back-off of each connection kind, and the thread that owns them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "reputation/sdk/sharing/sq_csnetipc.h"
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
  // The pipe's requests that timed out here unanswered, by sequence, with the time by which
  // the service has given each up: the service still counts them against this client.
  std::multimap<std::uint32_t, std::uint64_t> unanswered;
  // The pipe's attempts that timed out since its service last answered anything, and since
  // when its sends have found a write still in flight (0: the last send went out).
  int silentTimeouts = 0;
  std::uint64_t blockedSince = 0;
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
  // Asks the manager's thread to start the network kind's back-off (from any thread: the
  // back-off counts the connections, which only that thread may look at).
  void PostNetworkBackoff(bool force, int reason);
  // What became of work handed to the manager's thread.
  enum class Posted {
    kRan,       // on the thread (at once when called there)
    kClosed,    // not run: the thread has ended, after its last look at the settings
    kTimedOut,  // not run: the thread did not come to it within the patience
  };
  // How long a caller waits, in real time, for the thread to come to its work: a pass may
  // be in a completion callback that waits for what the caller holds.
  static constexpr std::chrono::seconds kPostedWorkPatience{10};
  // Runs `work` on the manager's thread before its next pass and waits for it, at most
  // `patience`.
  Posted RunOnThread(const std::function<void()>& work,
                     std::chrono::milliseconds patience = kPostedWorkPatience);
  // Queues an event for a connection and wakes the thread; 1, or -1 when the thread has
  // ended or memory is short.
  int PushEvent(std::uint32_t id, std::int32_t kind, const void* bytes, std::int32_t length);
  // Both kinds accessible and not backing off.
  void ResetBackoff();

  // What other threads may ask: the back-off of a kind, the open connections of a kind and
  // the state of the ipc connection (0 without one), as of the thread's last change.
  BackoffState backoff(std::uint32_t kind) const;
  int connections(std::uint32_t kind) const { return counts_[kind == kKindIpc ? 1 : 0].load(); }
  std::int32_t ipcState() const { return ipcState_.load(); }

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
  // Hands one response (or a status of the ipc kind) to its request.
  void Deliver(NetConnection& connection, const unsigned char* bytes, int n, std::uint16_t relay,
               const sq_csnetipc_result& status);
  // An answer of the pipe for no pending request: the service no longer holds one of the
  // timed-out attempts of that sequence.
  static void ForgetUnanswered(NetConnection& connection, std::uint32_t sequence);
  // The requests the pipe's service holds for this client: pending and timed-out ones.
  static std::size_t HeldByService(const NetConnection& connection) {
    return connection.pending.size() + connection.unanswered.size();
  }
  void ProcessEvents();
  void ApplyPostedBackoff();
  // Runs the work other threads posted; `close` takes no more afterwards.
  void RunPostedWork(bool close);
  // Publishes the counts and the ipc state for other threads.
  void PublishState();
  // The ipc connection when it can send (established).
  NetConnection* SendingIpc();
  // Removes the ipc connection once its write side failed, after reading what arrived, and
  // starts the pipe's back-off: the pipe is opened again after it.
  void DropFailedIpc();
  // Gives up a pipe whose service does not answer or whose write does not end: it is
  // removed, its requests go to network connections while its back-off runs.
  void DropHungIpc(std::uint64_t now);
  // Offers the request to one connection: 1 taken, 0 try the next, -1 the connection went.
  int Offer(RequestPtr& request, NetConnection& connection, std::vector<unsigned char>& work);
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
  std::uint32_t ipcId_ = 0;  // the current ipc connection, 0 for none
  bool lastSent_ = false;
  mutable std::mutex backoffLock_;
  BackoffState backoff_[2];
  std::atomic<int> counts_[2] = {0, 0};
  std::atomic<std::int32_t> ipcState_{0};

  struct NetEvent {
    std::uint32_t id = 0;
    std::int32_t kind = 0;
    std::vector<unsigned char> data;
  };
  std::mutex eventLock_;  // guards events_, postedBackoff_, posted_ and workClosed_
  std::deque<NetEvent> events_;
  std::optional<std::pair<bool, int>> postedBackoff_;
  struct PostedWork {
    const std::function<void()>* work = nullptr;
    bool taken = false;  // by the thread, which runs it now
    bool done = false;
  };
  std::vector<PostedWork*> posted_;
  bool workClosed_ = false;
  std::condition_variable workDone_;
};

}  // namespace sqsdk

// Starts the handle's manager: 0 running, 1 failure.
int sq_netmanager_start(sq_handle* handle) noexcept;
// Wakes the manager: 0, or 1 when none runs.
int sq_netmanager_wakeup(sq_handle* handle) noexcept;
// Starts the back-off of the network kind (used when the server's name cannot be resolved).
int sq_netmanager_backoff_network(sq_handle* handle, int force, int reason) noexcept;
// Changes settings that the manager's thread reads: `work` runs on that thread between its
// passes while a manager runs, else on the caller's. False, with nothing run (and traced),
// when the manager's thread did not come to it within NetManager::kPostedWorkPatience.
[[nodiscard]] bool sq_netmanager_change_settings(sq_handle* handle, const std::function<void()>& work);
// The back-off state of a kind, for tests; false when no manager runs.
bool sq_netmanager_kind_state(sq_handle* handle, std::uint32_t kind, sqsdk::BackoffState* out) noexcept;
// Whether the handle's settings let the kind be used: the ipc kind in mode 1, the network
// kind with a connections setting above 0.
bool sq_netmanager_kind_usable(const sq_handle* handle, std::uint32_t kind) noexcept;
// The open connections of the kind (0 while no manager runs).
int sq_netmanager_count_connections(sq_handle* handle, std::uint32_t kind) noexcept;
// The state of the current ipc connection, or 0 without one; 1, or 0 for a bad argument.
int sq_netmanager_ipc_state(sq_handle* handle, std::int32_t* out_state) noexcept;
// The transport data (socket) of a network connection on a handle of the network kind;
// false otherwise.
bool sq_net_get_connection_data(const sq_handle* handle, const sqsdk::NetConnection* connection,
                                const Drel_Socket** out_data) noexcept;
