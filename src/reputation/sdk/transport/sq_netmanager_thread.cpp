// The network manager's thread: plans and opens connections, sends queued requests round
// robin, reads and matches responses, retries and times out requests, and waits on the
// connections' sockets and its wake event with poll().
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <windows.h>

#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/transport/sq_ssl_transport.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/api/sq_trace.h"
#include "win32/threads/clock.h"

namespace sqsdk {

namespace {

constexpr std::size_t kRequestsPerConnection = 40;
constexpr int kNewConnectionsPerPass = 2;
constexpr int kDispatchPerPass = 20;
constexpr int kReadsPerEvent = 20;
constexpr int kPollMillis = 100;
constexpr std::size_t kWorkBufferSize = 65536;
// Room for the statistics field the send may append.
constexpr std::size_t kWorkBufferSlack = 64;
constexpr std::uint32_t kSequenceField = 1;

Drel_TimeVal TimeVal(std::uint64_t micros) {
  return {static_cast<std::uint32_t>(micros / 1000000), static_cast<std::uint32_t>(micros % 1000000)};
}

// The sequence number of a response: the first field of tag 1; false when there is none.
bool ResponseSequence(RPL_Packet* response, std::uint32_t& out) {
  std::int32_t group = -1;
  std::int32_t tag = -1;
  std::int32_t length = 0;
  while (RPL_PacketNextField(response, &group, &tag, &length) == 1) {
    if (tag == static_cast<std::int32_t>(kSequenceField)) return RPL_PacketReadU32(response, &out) == 1;
    if (tag >= 0 && length > 0 && RPL_PacketReadData(response, nullptr, length) != 1) return false;
  }
  return false;
}

}  // namespace

NetManager::NetManager(sq_handle* handle) : handle_(handle) {}

NetManager::~NetManager() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

BackoffState NetManager::backoff(std::uint32_t kind) const {
  std::lock_guard guard(backoffLock_);
  return backoff_[kind == kKindIpc ? 1 : 0];
}

bool NetManager::Start() {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "sq_netmanager_thread(): CreateEvent() failed. Last error == %u",
             static_cast<unsigned>(errno));
    return false;
  }
  // A clock moved by hand wakes the thread, so that time-outs and back-off see it at once.
  timeListener_ = plat::AddTimeListener([this] { Wake(); });
  running_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_ = false;
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Error creating netmanager thread");
    return false;
  }
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Netmanager thread created");
  return true;
}

void NetManager::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  Wake();
  thread_.join();
  if (timeListener_ != 0) plat::RemoveTimeListener(timeListener_);
  timeListener_ = 0;
}

void NetManager::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN)
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "sq_netmanager_wakeup(): SetEvent failed. Last error = %u",
             static_cast<unsigned>(errno));
}

int NetManager::Send(std::uint16_t relay, std::uint32_t sequence, RPL_Packet* packet, sq_net_completion completion,
                     std::uint32_t attemptTimeout, std::int32_t attempts, std::uint32_t totalTimeout,
                     void* userData) {
  if (!running_ || stop_) return SQ_NETSEND_REFUSED;
  auto request = std::unique_ptr<NetRequest>(new (std::nothrow) NetRequest);
  if (!request) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Failed to allocate memory for request (type: _net_request)");
    return SQ_NETSEND_REFUSED;
  }
  if (!NowMicros(request->birth)) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Failed to get current timestamp");
    return SQ_NETSEND_REFUSED;
  }
  request->key = {relay, sequence};
  request->expiry = request->birth + totalTimeout;
  request->attemptsRemaining = attempts;
  request->attemptTimeout = attemptTimeout;
  request->userData = userData;
  request->packet = packet;
  request->completion = completion;
  if (Queue(std::move(request), false) != 0) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Failed in call to _queue_request()");
    return SQ_NETSEND_COMPLETED;
  }
  Wake();
  return SQ_NETSEND_QUEUED;
}

int NetManager::Queue(RequestPtr request, bool retry) {
  const std::uint32_t sequence = request->key.second;
  if (request->attemptsRemaining <= 0) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d is out of attempts, returning TIMEOUT to requestor",
             static_cast<int>(sequence));
    Complete(std::move(request), SQ_TIMEOUT);
    return SQ_TIMEOUT;
  }
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d has %d attempts remaining, queueing request",
           static_cast<int>(sequence), request->attemptsRemaining);
  if (retry) sq_netstats_increment_retry_count(handle_);
  {
    std::lock_guard guard(queueLock_);
    if (!closed_) {
      const auto at = std::make_pair(request->birth, request->key);
      queue_.emplace(at, std::move(request));
      return 0;
    }
  }
  // The thread has ended: nothing will send the request any more.
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Unable to queue Request %d, returning ERROR to requestor",
           static_cast<int>(sequence));
  Complete(std::move(request), SQ_ERROR);
  return SQ_ERROR;
}

void NetManager::Complete(RequestPtr request, std::int32_t result, RPL_Packet* response) {
  request->completion(handle_, request->key.first, request->key.second, request->userData, result, request->packet,
                      response);
}

int NetManager::CountConnections(std::uint32_t kind) const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [kind](const auto& entry) { return entry.second.kind == kind; }));
}

void NetManager::StartBackoff(std::uint32_t kind, bool force, int reason) {
  const int connections = running_ ? CountConnections(kind) : 0;
  std::lock_guard guard(backoffLock_);
  BackoffStart(handle_, backoff_[kind == kKindIpc ? 1 : 0], kind, connections, force, reason,
               handle_->network.ipcBackoffBaseMillis);
}

void NetManager::RemoveConnection(std::uint32_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  NetConnection& connection = found->second;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Removing connection %d. Re-queueing %d pending requests",
           static_cast<int>(id), static_cast<int>(connection.pending.size()));
  std::map<RequestKey, RequestPtr> pending = std::move(connection.pending);
  pendingCount_ -= pending.size();
  if (connection.kind == kKindNetwork && handle_->network.transport.close != nullptr)
    handle_->network.transport.close(id, handle_->network.transport.context, connection.transport);
  connections_.erase(found);
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Destroying connection. id = %d", static_cast<int>(id));
  for (auto& entry : pending) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Requeueing request. reason: connection removed");
    Queue(std::move(entry.second), true);
  }
}

bool NetManager::OpenConnection(std::uint32_t kind) {
  if (kind == kKindIpc) {
    // There is no connection-sharing service to reach: the ipc kind fails as on a machine
    // without one.
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Connection sharing service is not available");
    StartBackoff(kind, false, kBackoffConnection);
    return false;
  }
  const SqTransportTable& table = handle_->network.transport;
  void* record = nullptr;
  if (table.connect == nullptr || table.connect(nextId_, table.context, &record) != 1) {
    StartBackoff(kind, false, kBackoffConnection);
    return false;
  }
  NetConnection& connection = connections_[nextId_];
  connection.id = nextId_;
  connection.kind = kind;
  connection.transport = record;
  {
    std::lock_guard guard(backoffLock_);
    BackoffClear(backoff_[0]);
  }
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Connection %d established", static_cast<int>(nextId_));
  ++nextId_;
  return true;
}

void NetManager::PlanConnections() {
  std::size_t queued = 0;
  {
    std::lock_guard guard(queueLock_);
    queued = queue_.size();
  }
  const std::size_t count = queued + pendingCount_;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request count for connection attempts calculation = %d",
           static_cast<int>(count));
  if (count == 0) return;
  const int want = std::min(static_cast<int>((count + kRequestsPerConnection - 1) / kRequestsPerConnection),
                            handle_->network.maxConnections);
  const int have = CountConnections(kKindNetwork);
  if (want != 0) SQ_TRACE(handle_, SQ_LOG_INFO - 9, kAreaNetManager, "Want %d connection(s), have %d", want, have);
  std::vector<std::uint32_t> attempts;
  if (handle_->network.mode == kModeClient) attempts.push_back(kKindIpc);
  for (int i = 0; i < std::min(want - have, kNewConnectionsPerPass); ++i) attempts.push_back(kKindNetwork);
  for (std::size_t attempt = 0; attempt < attempts.size(); ++attempt) {
    const std::uint32_t kind = attempts[attempt];
    bool ready = false;
    {
      std::lock_guard guard(backoffLock_);
      ready = BackoffReady(handle_, backoff_[kind == kKindIpc ? 1 : 0], kind);
    }
    if (!ready) return;
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Starting connection %d (id: %d)%s", static_cast<int>(attempt + 1),
             static_cast<int>(nextId_), kind == kKindIpc ? " [ipc]" : " [network]");
    if (OpenConnection(kind) && kind == kKindIpc) return;
  }
}

void NetManager::ProcessTimeouts() {
  std::uint64_t now = 0;
  if (!NowMicros(now)) return;
  std::vector<std::uint32_t> expired;
  for (const auto& [id, connection] : connections_) {
    for (const auto& [key, request] : connection.pending) {
      if (request->attemptDeadline >= now) continue;
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d timed out with %d attempts remaining",
               static_cast<int>(key.second), request->attemptsRemaining);
      expired.push_back(id);
      break;
    }
  }
  for (std::uint32_t id : expired) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Removing connection owing to timed out request.");
    RemoveConnection(id);
  }
  ApplyTimeouts(false);
}

void NetManager::ApplyTimeouts(bool all) {
  std::uint64_t now = 0;
  if (!NowMicros(now)) return;
  std::vector<std::pair<RequestPtr, bool>> ended;
  {
    std::lock_guard guard(queueLock_);
    for (auto at = queue_.begin(); at != queue_.end();) {
      const bool expired = at->second->expiry < now;
      if (!all && !expired) {
        ++at;
        continue;
      }
      ended.emplace_back(std::move(at->second), expired);
      at = queue_.erase(at);
    }
  }
  for (auto& [request, expired] : ended) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d cancelled, returning %s to requestor",
             static_cast<int>(request->key.second), expired ? "SQ_TIMEOUT" : "SQ_ERROR");
    Complete(std::move(request), expired ? SQ_TIMEOUT : SQ_ERROR);
  }
  if (!ended.empty())
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Removed %d timed out requests from incomming queue.",
             static_cast<int>(ended.size()));
}

bool NetManager::TrueBackoffRejects() {
  if ((handle_->network.connectionOptions & 3u) == 1u) return false;
  bool any = false;
  {
    std::lock_guard guard(backoffLock_);
    any = (handle_->network.mode == kModeClient && backoff_[1].accessible) ||
          (handle_->network.maxConnections != 0 && backoff_[0].accessible);
  }
  if (any) return false;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "No accessible connections; Rejecting all incoming requests");
  ApplyTimeouts(true);
  return true;
}

void NetManager::Dispatch() {
  lastSent_ = false;
  std::vector<unsigned char> work(kWorkBufferSize + kWorkBufferSlack);
  const SqTransportTable& table = handle_->network.transport;
  for (int round = 0; round < kDispatchPerPass; ++round) {
    RequestPtr request;
    {
      std::lock_guard guard(queueLock_);
      if (queue_.empty()) return;
      request = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
    }
    const std::uint32_t sequence = request->key.second;
    // Every connection is offered the request once, starting after the one used last.
    std::vector<std::uint32_t> order;
    for (auto at = connections_.upper_bound(lastUsed_); at != connections_.end(); ++at) order.push_back(at->first);
    for (auto at = connections_.begin(); at != connections_.end() && at->first <= lastUsed_; ++at)
      order.push_back(at->first);
    bool taken = false;
    for (std::uint32_t id : order) {
      const auto found = connections_.find(id);
      if (found == connections_.end() || found->second.kind != kKindNetwork ||
          found->second.pending.size() >= kRequestsPerConnection)
        continue;
      lastUsed_ = id;
      const unsigned char* bytes = nullptr;
      std::int32_t length = 0;
      if (RPL_PacketGetWhole(request->packet, &bytes, &length) != 1 || bytes == nullptr ||
          static_cast<std::size_t>(length) > kWorkBufferSize) {
        SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Could not get RPL packet data");
        continue;
      }
      std::memcpy(work.data(), bytes, static_cast<std::size_t>(length));
      std::uint32_t size = static_cast<std::uint32_t>(length);
      sq_netstats_append_data(handle_, work.data(), &size);
      if (size != static_cast<std::uint32_t>(length)) RPL_PacketSetData(request->packet, work.data(), static_cast<std::int32_t>(size));
      NowMicros(request->sendTime);
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Sending request %d (%d bytes) on connection %d",
               static_cast<int>(sequence), static_cast<int>(size), static_cast<int>(id));
      std::int32_t errorPair[2] = {0, 0};
      const int sent = table.send(request->key.first, id, work.data(), static_cast<std::int32_t>(size),
                                  table.context, found->second.transport, errorPair);
      if (sent == static_cast<int>(size)) {
        {
          std::lock_guard guard(backoffLock_);
          BackoffClear(backoff_[0]);
        }
        SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d successfully sent on connection %d",
                 static_cast<int>(sequence), static_cast<int>(id));
        --request->attemptsRemaining;
        request->attemptDeadline = request->sendTime + request->attemptTimeout;
        found->second.pending.emplace(request->key, std::move(request));
        ++pendingCount_;
        lastSent_ = true;
        taken = true;
        break;
      }
      if (sent == SQ_NET_NOT_READY) {
        SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
                 "Write returned SQ_NET_NOT_READY on connection %d, trying next connection.", static_cast<int>(id));
        continue;
      }
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
               "Write returned SQ_NET_ERROR on connection %d, removing connection and trying next.",
               static_cast<int>(id));
      RemoveConnection(id);
      StartBackoff(kKindNetwork, false, errorPair[0] == kNetErrorHandshake ? errorPair[1] : kBackoffWrite);
    }
    if (taken) continue;
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
             "Request %d could not be sent on any connections, insert back to into queue", static_cast<int>(sequence));
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
             "Requeueing request. reason: failed to send on all available connections");
    Queue(std::move(request), true);
    TrueBackoffRejects();
    return;
  }
}

void NetManager::ReadConnection(std::uint32_t id) {
  const SqTransportTable& table = handle_->network.transport;
  std::vector<unsigned char> work(kWorkBufferSize);
  for (int reads = 0, loops = 0;; ++loops) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    NetConnection& connection = found->second;
    // The transport reads ahead into its own buffers, which poll() does not see: a read that
    // stops at its limit is taken up again by the next pass without waiting for the socket.
    connection.readAgain = reads >= kReadsPerEvent || loops >= 2 * kReadsPerEvent;
    if (connection.readAgain) return;
    std::uint16_t relay = 0;
    std::int32_t errorPair[2] = {0, 0};
    const int n = table.receive(&relay, id, work.data(), static_cast<std::uint32_t>(work.size()), table.context,
                                connection.transport, errorPair);
    if (n == SQ_NET_NOT_READY) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Read returned SQ_NET_NOT_READY.");
      return;
    }
    if (n < 0) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Read returned SQ_NET_ERROR, removing connection.");
      const std::uint32_t kind = connection.kind;
      RemoveConnection(id);
      StartBackoff(kind, false, errorPair[0] == kNetErrorHandshake ? errorPair[1] : kBackoffRead);
      return;
    }
    if (n == 0) continue;
    ++reads;
    {
      std::lock_guard guard(backoffLock_);
      BackoffClear(backoff_[0]);
    }
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Received %d bytes on connection %d", n, static_cast<int>(id));
    RPL_Packet* created = nullptr;
    if (RPL_PacketInit(&created) != 1) return;
    rpl::OwnedPacket response(created);
    std::uint32_t sequence = 0;
    if (RPL_PacketSetData(created, work.data(), n) != 1) continue;
    if (relay == 0 && !ResponseSequence(created, sequence)) continue;
    RPL_PacketRewind(created);
    const auto pending = connection.pending.find({relay, sequence});
    if (pending == connection.pending.end()) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
               "Unable to find request %d in connections pending list.it's either \"too late\", or just not found\n",
               static_cast<int>(sequence));
      continue;
    }
    RequestPtr request = std::move(pending->second);
    connection.pending.erase(pending);
    --pendingCount_;
    sq_netstats_push_roundtrip_sample(handle_, TimeVal(request->sendTime));
    Complete(std::move(request), SQ_OK, response.release());
  }
}

void NetManager::WaitForEvents() {
  std::vector<pollfd> fds;
  std::vector<std::uint32_t> ids;
  std::vector<bool> readAgain;
  for (const auto& [id, connection] : connections_) {
    const Drel_Socket* socket = sq_conn_get_data(connection.transport);
    if (socket == nullptr || *socket < 0) continue;
    fds.push_back({static_cast<int>(*socket), POLLIN, 0});
    ids.push_back(id);
    readAgain.push_back(connection.readAgain);
  }
  fds.push_back({wakeFd_, POLLIN, 0});
  bool idle = false;
  {
    std::lock_guard guard(queueLock_);
    idle = queue_.empty() && pendingCount_ == 0;
  }
  const bool unread = std::find(readAgain.begin(), readAgain.end(), true) != readAgain.end();
  const int timeout = unread ? 0 : idle ? -1 : lastSent_ ? 0 : kPollMillis;
  const int ready = poll(fds.data(), fds.size(), timeout);
  if (ready < 0) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager,
             "sq_netmanager_thread(): poll() failed. Last error = %u skipping to next iteration.",
             static_cast<unsigned>(errno));
    return;
  }
  if ((fds.back().revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    if (read(wakeFd_, &count, sizeof count) < 0) count = 0;
  }
  for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) != 0 || readAgain[i]) {
      ReadConnection(ids[i]);
    } else if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Closing connection %d.", static_cast<int>(ids[i]));
      RemoveConnection(ids[i]);
    }
  }
}

void NetManager::TakeSharingStartRequest() {
  void* event = SQ_CONNSHARING_SERVINTEG_NO_EVENT;
  std::uint32_t requested = 0;
  if (sq_connsharing_servinteg_get_start_request(handle_, &event, &requested) != 1 || requested == 0) return;
  // A failed start leaves the handle as it was (the settings change is undone): the manager
  // goes on serving its ratings.
  if (sq_connsharing_servinteg_start(handle_) != 1) SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "IPC Server failed to start");
  if (!SetEvent(static_cast<HANDLE>(event)))
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "SetEvent failed %u", static_cast<unsigned>(GetLastError()));
}

void NetManager::Pass() {
  TakeSharingStartRequest();
  PlanConnections();
  ProcessTimeouts();
  Dispatch();
  WaitForEvents();
}

void NetManager::Run() {
  while (!stop_) Pass();
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Net manager thread shutting down as per client request\n");
  Shutdown();
}

void NetManager::Shutdown() {
  std::vector<std::uint32_t> ids;
  for (const auto& entry : connections_) ids.push_back(entry.first);
  for (std::uint32_t id : ids) RemoveConnection(id);
  running_ = false;
  {
    std::lock_guard guard(queueLock_);
    closed_ = true;
  }
  ApplyTimeouts(true);
  // The sharing record knows whether its last start failed: then there is nothing to stop.
  if (sq_connsharing_servinteg_has_failed(handle_) == 0) sq_stop_sharing_if_service(handle_);
  std::lock_guard guard(backoffLock_);
  BackoffClear(backoff_[0]);
  BackoffClear(backoff_[1]);
}

}  // namespace sqsdk
