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
#include "reputation/sdk/sharing/sq_csnetipc.h"
#include "reputation/sdk/transport/sq_net_waitset.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/transport/sq_ssl_transport.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/api/sq_trace.h"
#include "win32/kernel/event_descriptor.h"
#include "win32/threads/clock.h"

namespace sqsdk {

namespace {

// Caps the requests waiting for answers on one network connection, and what the pipe's service may
// hold, in Dispatch. It also divides the request count in PlanConnections: 85 requests give (85 +
// 39) / 40 = 3 connections wanted.
constexpr std::size_t kRequestsPerConnection = 40;
// PlanConnections opens at most this many network connections in one pass, even when it wants
// more.
constexpr int kNewConnectionsPerPass = 2;
// Dispatch sends at most this many queued requests per pass, so a long queue cannot keep the
// thread from reading, timing out and polling.
constexpr int kDispatchPerPass = 20;
// ReadConnection stops after this many delivered reads, or after twice as many turns counting
// empty ones, and marks the connection to be read again.
constexpr int kReadsPerEvent = 20;
// Poll time-out used when requests are queued or pending but nothing was sent this pass, so
// time-outs are still checked regularly.
constexpr int kPollMillis = 100;
// Offer refuses a packet longer than this, and ReadConnection receives into a buffer of this size.
constexpr std::size_t kWorkBufferSize = 65536;
// Room for the statistics field the send may append.
constexpr std::size_t kWorkBufferSlack = 64;
// Tag that ResponseSequence looks for in a response to find its sequence number.
constexpr std::uint32_t kSequenceField = 1;
// ProcessEvents handles at most this many events per pass; the rest wait in events_ for the next
// one.
constexpr int kEventsPerPass = 50;
// A pipe on which attempts timed out in this many passes in a row, with no answer of its
// service between, is given up.
constexpr int kIpcSilentTimeouts = 2;

// Index into the two back-off slots: 1 for the pipe kind, 0 for every other kind.
std::size_t KindIndex(std::uint32_t kind) { return kind == kKindIpc ? 1 : 0; }

// How long the sharing service may hold a relayed request after it came: the time-out and
// attempts the request packet carries, and one attempt more for the last one it started.
std::uint64_t ServiceHoldMicros(const sq_handle& handle) {
  // Uses the handle's settings, not the request's own. With attemptTimeoutMicros 2,000,000 and
  // attempts 3 it gives 2,000,000 * 4 = 8,000,000 microseconds.
  const std::uint64_t attempt = handle.network.attemptTimeoutMicros;
  return attempt * (std::uint64_t{handle.network.attempts} + 1);
}

// Splits microseconds into whole seconds and the remainder: 3,250,000 gives {3, 250000}.
Drel_TimeVal TimeVal(std::uint64_t micros) {
  return {static_cast<std::uint32_t>(micros / 1000000), static_cast<std::uint32_t>(micros % 1000000)};
}

// The sequence number of a response: the first field of tag 1; false when there is none.
bool ResponseSequence(RPL_Packet* response, std::uint32_t& out) {
  // Each field is read in order. A field that is not tag 1 and has data is skipped by reading its
  // bytes into nullptr; a field of length zero or less needs no skip. A failed skip, or running
  // out of fields, gives false.
  std::int32_t group = -1;
  std::int32_t tag = -1;
  std::int32_t length = 0;
  while (RPL_PacketNextField(response, &group, &tag, &length) == 1) {
    // The result is whether the U32 read of tag 1 succeeded; later fields are not looked at.
    if (tag == static_cast<std::int32_t>(kSequenceField)) return RPL_PacketReadU32(response, &out) == 1;
    if (tag >= 0 && length > 0 && RPL_PacketReadData(response, nullptr, length) != 1) return false;
  }
  return false;
}

}  // namespace

// Only stores the handle: nothing runs until Start.
NetManager::NetManager(sq_handle* handle) : handle_(handle) {}

// Stop joins the thread first, so the eventfd is closed only once the thread can no longer poll or
// read it.
NetManager::~NetManager() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Clears both slots under backoffLock_, which other threads also use to read them.
void NetManager::ResetBackoff() {
  std::lock_guard guard(backoffLock_);
  BackoffClear(backoff_[0]);
  BackoffClear(backoff_[1]);
}

// Returns a copy taken under the lock, so callers on other threads see one consistent back-off
// state.
BackoffState NetManager::backoff(std::uint32_t kind) const {
  std::lock_guard guard(backoffLock_);
  return backoff_[kind == kKindIpc ? 1 : 0];
}

bool NetManager::Start() {
  // The counter is non-blocking, so Wake's write never blocks and WaitForEvents drains every
  // pending wake with a single read.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "sq_netmanager_thread(): CreateEvent() failed. Last error == %u",
             static_cast<unsigned>(errno));
    return false;
  }
  // A clock moved by hand wakes the thread, so that time-outs and back-off see it at once.
  timeListener_ = plat::AddTimeListener([this] { Wake(); });
  // Set before the thread exists, so Send accepts requests from the start; it is reset if creating
  // the thread throws.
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

// With no thread there is nothing to stop. Wake is needed because an idle thread polls with no
// time-out; once join returns, Shutdown has run on the thread.
void NetManager::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  Wake();
  thread_.join();
  if (timeListener_ != 0) plat::RemoveTimeListener(timeListener_);
  timeListener_ = 0;
}

// EAGAIN means the counter cannot grow, so a wake is already pending and nothing is lost.
void NetManager::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN)
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "sq_netmanager_wakeup(): SetEvent failed. Last error = %u",
             static_cast<unsigned>(errno));
}

// A refused request is never completed, so the caller keeps its packet. An expiry is birth plus
// totalTimeout, on the same clock as NowMicros. If Queue fails, the completion has already run;
// for example, attempts 0 makes Queue complete the request with SQ_TIMEOUT, and Send returns
// SQ_NETSEND_COMPLETED.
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

// Every request that comes in is either put in queue_ or completed here, never both. The queue key
// starts with the birth time, so a retried request keeps the place its birth gives it instead of
// joining at the back.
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
  // A retry is counted only for a request that still has attempts left and is going back to the
  // queue.
  if (retry) sq_netstats_increment_retry_count(handle_);
  {
    std::lock_guard guard(queueLock_);
    // closed_ is set under this same lock in Shutdown. A request queued before that is completed
    // by Shutdown's ApplyTimeouts(true); one that arrives after is completed below with SQ_ERROR.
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

// The callback gets the request's packet and the response, which may be null. The request is freed
// when the RequestPtr goes out of scope after the callback returns.
void NetManager::Complete(RequestPtr request, std::int32_t result, RPL_Packet* response) {
  request->completion(handle_, request->key.first, request->key.second, request->userData, result, request->packet,
                      response);
}

// Counts by walking every connection; done on the manager's thread, which alone changes
// connections_.
int NetManager::CountConnections(std::uint32_t kind) const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [kind](const auto& entry) { return entry.second.kind == kind; }));
}

// Runs on the manager's thread only: the count looks at the connections.
void NetManager::StartBackoff(std::uint32_t kind, bool force, int reason) {
  // Once the thread has ended, the back-off is started as if the kind had no connections.
  const int connections = running_ ? CountConnections(kind) : 0;
  std::lock_guard guard(backoffLock_);
  BackoffStart(handle_, backoff_[KindIndex(kind)], kind, connections, force, reason,
               handle_->network.ipcBackoffBaseMillis);
}

// May be called from any thread. Only one posted back-off is kept, and the next pass applies it.
// For example, posting (true, 5) and then (false, 7) leaves (true, 7).
void NetManager::PostNetworkBackoff(bool force, int reason) {
  {
    std::lock_guard guard(eventLock_);
    // A forced request stays forced when an unforced one follows before the thread took it.
    const bool forced = force || (postedBackoff_ && postedBackoff_->first);
    postedBackoff_ = std::make_pair(forced, reason);
  }
  Wake();
}

// On the manager's own thread the work runs at once, since waiting for itself would never end.
// Otherwise the PostedWork lives on this caller's stack and posted_ holds only a pointer to it, so
// this method must not return while the thread might still run or touch it.
NetManager::Posted NetManager::RunOnThread(const std::function<void()>& work, std::chrono::milliseconds patience) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    work();
    return Posted::kRan;
  }
  PostedWork posted{&work};
  std::unique_lock guard(eventLock_);
  // After Shutdown's last RunPostedWork, kClosed is returned and the work is not run here.
  if (workClosed_) return Posted::kClosed;
  posted_.push_back(&posted);
  // The lock is dropped around Wake and taken again before waiting. Because the wait's predicate
  // checks done, a finish that happens in between is not missed.
  guard.unlock();
  Wake();
  guard.lock();
  // The thread runs it before its next pass, or as it ends.
  if (workDone_.wait_for(guard, patience, [&] { return posted.done; })) return Posted::kRan;
  // taken is set under eventLock_, which is held here. If it is false, the thread has not yet
  // swapped the list, so the entry can safely be removed. If it is true, the thread is running the
  // work and we must wait for it.
  if (!posted.taken) {
    posted_.erase(std::find(posted_.begin(), posted_.end(), &posted));
    return Posted::kTimedOut;
  }
  // Taken just now: the thread runs it at once.
  workDone_.wait(guard, [&] { return posted.done; });
  return Posted::kRan;
}

// Entries are swapped out and marked taken under the lock, then run without it, so the work may
// itself take eventLock_, for example through PostNetworkBackoff. They are then marked done under
// the lock, and all waiters are woken; each waiter checks only its own flag. With close set,
// workClosed_ is set in the same locked step, so nothing can be posted after this last take.
void NetManager::RunPostedWork(bool close) {
  std::vector<PostedWork*> posted;
  {
    std::lock_guard guard(eventLock_);
    posted.swap(posted_);
    for (PostedWork* entry : posted) entry->taken = true;
    if (close) workClosed_ = true;
  }
  if (posted.empty()) return;
  for (PostedWork* entry : posted) (*entry->work)();
  {
    std::lock_guard guard(eventLock_);
    for (PostedWork* entry : posted) entry->done = true;
  }
  workDone_.notify_all();
}

// The posted value is swapped out under eventLock_, and StartBackoff takes backoffLock_ only after
// that, so the two locks are never held together. Only the network kind is affected.
void NetManager::ApplyPostedBackoff() {
  std::optional<std::pair<bool, int>> posted;
  {
    std::lock_guard guard(eventLock_);
    posted.swap(postedBackoff_);
  }
  if (posted) StartBackoff(kKindNetwork, posted->first, posted->second);
}

// The bytes are copied before the lock is taken. On allocation failure, or when the thread is not
// running, -1 is returned and no wake happens. The event is handled by ProcessEvents on the next
// pass.
int NetManager::PushEvent(std::uint32_t id, std::int32_t kind, const void* bytes, std::int32_t length) {
  if (!running_) return -1;
  NetEvent event;
  event.id = id;
  event.kind = kind;
  try {
    if (bytes != nullptr && length > 0) {
      const auto* begin = static_cast<const unsigned char*>(bytes);
      event.data.assign(begin, begin + length);
    }
    std::lock_guard guard(eventLock_);
    events_.push_back(std::move(event));
  } catch (const std::bad_alloc&) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Unable to allocate memory for event");
    return -1;
  }
  Wake();
  return 1;
}

// An event for a connection already removed is dropped. Kinds other than close and read-ready are
// ignored, and the event's data is not used here.
void NetManager::ProcessEvents() {
  for (int handled = 0; handled < kEventsPerPass; ++handled) {
    NetEvent event;
    {
      std::lock_guard guard(eventLock_);
      if (events_.empty()) return;
      if (handled == 0)
        SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Event queue has %d entries waiting",
                 static_cast<int>(events_.size()));
      event = std::move(events_.front());
      events_.pop_front();
    }
    if (connections_.count(event.id) == 0) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Event received for unknown connection %d",
               static_cast<int>(event.id));
      continue;
    }
    if (event.kind == SQ_NET_EVENT_CLOSE) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Closing connection %d.", static_cast<int>(event.id));
      RemoveConnection(event.id);
    } else if (event.kind == SQ_NET_EVENT_READ_READY) {
      ReadConnection(event.id);
    }
  }
}

// Recomputed after every connection is added or removed. When there is no pipe, ipcState_ is 0.
void NetManager::PublishState() {
  counts_[0] = CountConnections(kKindNetwork);
  counts_[1] = CountConnections(kKindIpc);
  std::int32_t state = 0;
  // An ipcId_ of 0 means no pipe connection.
  if (const auto found = connections_.find(ipcId_); ipcId_ != 0 && found != connections_.end())
    sq_csnetipc_connection_get_state(handle_, static_cast<sq_csnetipc_connection*>(found->second.transport), &state);
  ipcState_ = state;
}

// Returns the pipe only while its state is ESTABLISHED. A null result also lets PlanConnections
// plan network connections and makes Dispatch skip the pipe.
NetConnection* NetManager::SendingIpc() {
  const auto found = ipcId_ != 0 ? connections_.find(ipcId_) : connections_.end();
  if (found == connections_.end()) return nullptr;
  std::int32_t state = 0;
  if (sq_csnetipc_connection_get_state(handle_, static_cast<sq_csnetipc_connection*>(found->second.transport),
                                       &state) != 1 ||
      state != SQ_CSNETIPC_STATE_ESTABLISHED)
    return nullptr;
  return &found->second;
}

// Acts only when the pipe's state is WRITE_FAILED. Runs on every pass and from Offer after a
// failed send.
void NetManager::DropFailedIpc() {
  const std::uint32_t id = ipcId_;
  const auto found = id != 0 ? connections_.find(id) : connections_.end();
  if (found == connections_.end()) return;
  std::int32_t state = 0;
  if (sq_csnetipc_connection_get_state(handle_, static_cast<sq_csnetipc_connection*>(found->second.transport),
                                       &state) != 1 ||
      state != SQ_CSNETIPC_STATE_WRITE_FAILED)
    return;
  // Answers the service wrote before the write failed still reach their requests; a read
  // that fails removes the connection itself.
  ReadConnection(id);
  // A failed read inside ReadConnection may already have removed the pipe and started its
  // back-off.
  if (connections_.count(id) == 0) return;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Write failed on ipc connection %d, removing connection.",
           static_cast<int>(id));
  RemoveConnection(id);
  // Started after the removal, so CountConnections no longer sees the pipe.
  StartBackoff(kKindIpc, false, kBackoffWrite);
}

// The pending requests are taken out first, and pendingCount_ is lowered by all of them. The
// transport is closed and the entry erased before any request is queued again, so completion
// callbacks run by Queue see the connection already gone. Queue ends with SQ_TIMEOUT any request
// out of attempts, and the unanswered record goes with the connection.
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
  if (connection.kind == kKindIpc) {
    sq_csnetipc_networkfunction_close(handle_, id, static_cast<sq_csnetipc_connection*>(connection.transport));
    if (ipcId_ == id) ipcId_ = 0;
  }
  connections_.erase(found);
  PublishState();
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Destroying connection. id = %d", static_cast<int>(id));
  for (auto& entry : pending) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Requeueing request. reason: connection removed");
    Queue(std::move(entry.second), true);
  }
}

// The new connection uses nextId_ for both the transport and the map entry. nextId_ grows only on
// success, so a failed attempt's id is used again. Every failure starts the kind's back-off with
// kBackoffConnection.
bool NetManager::OpenConnection(std::uint32_t kind) {
  void* record = nullptr;
  if (kind == kKindIpc) {
    // Only an established pipe connection becomes the handle's ipc connection.
    sq_csnetipc_connection* pipe = nullptr;
    std::int32_t state = 0;
    if (sq_csnetipc_networkfunction_connect(handle_, nextId_, &pipe) != 1) {
      StartBackoff(kind, false, kBackoffConnection);
      return false;
    }
    if (sq_csnetipc_connection_get_state(handle_, pipe, &state) != 1 || state != SQ_CSNETIPC_STATE_ESTABLISHED) {
      sq_csnetipc_networkfunction_close(handle_, nextId_, pipe);
      StartBackoff(kind, false, kBackoffConnection);
      return false;
    }
    record = pipe;
    ipcId_ = nextId_;
  } else {
    const SqTransportTable& table = handle_->network.transport;
    if (table.connect == nullptr || table.connect(nextId_, table.context, &record) != 1) {
      StartBackoff(kind, false, kBackoffConnection);
      return false;
    }
  }
  // operator[] creates the entry for the new id.
  NetConnection& connection = connections_[nextId_];
  connection.id = nextId_;
  connection.kind = kind;
  connection.transport = record;
  // A pipe opens even to a service that hangs: its back-off ends with the first answer.
  if (kind == kKindNetwork) {
    std::lock_guard guard(backoffLock_);
    BackoffClear(backoff_[KindIndex(kind)]);
  }
  PublishState();
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Connection %d established", static_cast<int>(nextId_));
  ++nextId_;
  return true;
}

// The demand is queued plus pending requests. For example, 85 requests with maxConnections 2 give
// want = min(3, 2) = 2; with none open, two network attempts are made. In client mode with no
// pipe, a pipe attempt comes first.
void NetManager::PlanConnections() {
  std::size_t queued = 0;
  {
    std::lock_guard guard(queueLock_);
    queued = queue_.size();
  }
  const std::size_t count = queued + pendingCount_;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request count for connection attempts calculation = %d",
           static_cast<int>(count));
  // While the pipe serves, every request goes through it.
  if (count == 0 || SendingIpc() != nullptr) return;
  const int want = std::min(static_cast<int>((count + kRequestsPerConnection - 1) / kRequestsPerConnection),
                            handle_->network.maxConnections);
  const int have = CountConnections(kKindNetwork);
  if (want != 0) SQ_TRACE(handle_, SQ_LOG_INFO - 9, kAreaNetManager, "Want %d connection(s), have %d", want, have);
  std::vector<std::uint32_t> attempts;
  if (handle_->network.mode == kModeClient && ipcId_ == 0) attempts.push_back(kKindIpc);
  for (int i = 0; i < std::min(want - have, kNewConnectionsPerPass); ++i) attempts.push_back(kKindNetwork);
  // Every attempt is checked against its kind's back-off under backoffLock_.
  for (std::size_t attempt = 0; attempt < attempts.size(); ++attempt) {
    const std::uint32_t kind = attempts[attempt];
    bool ready = false;
    bool serviceUnreachable = false;
    {
      std::lock_guard guard(backoffLock_);
      ready = BackoffReady(handle_, backoff_[KindIndex(kind)], kind);
      serviceUnreachable = kind == kKindIpc && !backoff_[1].accessible;
    }
    // No sharing service to reach (the usual case): its back-off holds back only its own
    // openings, so that ratings get a network connection at once.
    if (!ready && serviceUnreachable) continue;
    // Any other back-off that is not ready ends this pass's openings. This covers the network's
    // own back-off, and the pipe's back-off while the service is still marked accessible.
    if (!ready) return;
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Starting connection %d (id: %d)%s", static_cast<int>(attempt + 1),
             static_cast<int>(nextId_), kind == kKindIpc ? " [ipc]" : " [network]");
    // Once the pipe is open, no network connection is opened in this pass, and later passes see
    // SendingIpc and plan none.
    if (OpenConnection(kind) && kind == kKindIpc) return;
  }
}

// Drops the pipe in two cases: its attempts timed out in two passes in a row, or a send has been
// blocked longer than attemptTimeoutMicros while requests still wait. With a 2 s time-out, a send
// blocked since t with the queue not empty is dropped at any pass after t + 2 s.
void NetManager::DropHungIpc(std::uint64_t now) {
  const auto found = ipcId_ != 0 ? connections_.find(ipcId_) : connections_.end();
  if (found == connections_.end()) return;
  NetConnection& pipe = found->second;
  bool waiting = false;
  {
    std::lock_guard guard(queueLock_);
    waiting = !queue_.empty();
  }
  // A write that ended lets the next send go out: only a send still waiting counts.
  if (!waiting) pipe.blockedSince = 0;
  const bool silent = pipe.silentTimeouts >= kIpcSilentTimeouts;
  // blockedSince is set by Offer on SQ_NET_NOT_READY and cleared by a full send.
  const bool blocked = pipe.blockedSince != 0 && now - pipe.blockedSince > handle_->network.attemptTimeoutMicros;
  if (!silent && !blocked) return;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "The ipc server %s, removing connection %d.",
           silent ? "does not answer" : "does not take what is written", static_cast<int>(pipe.id));
  RemoveConnection(pipe.id);
  // No open connection of the kind: it is not accessible while it backs off, and ratings
  // take network connections meanwhile.
  StartBackoff(kKindIpc, false, kBackoffConnection);
}

// Deaths and re-queues are collected first and acted on after the loop, because RemoveConnection
// erases from connections_ and Queue may run callbacks.
void NetManager::ProcessTimeouts() {
  std::uint64_t now = 0;
  if (!NowMicros(now)) return;
  std::vector<std::uint32_t> expired;
  std::vector<RequestPtr> requeued;
  for (auto& [id, connection] : connections_) {
    // Drops the service's holds whose time has passed.
    std::erase_if(connection.unanswered, [now](const auto& entry) { return entry.second < now; });
    bool pipeTimedOut = false;
    for (auto at = connection.pending.begin(); at != connection.pending.end();) {
      // attemptDeadline is sendTime plus the request's attemptTimeout, set in Offer.
      if (at->second->attemptDeadline >= now) {
        ++at;
        continue;
      }
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d timed out with %d attempts remaining",
               static_cast<int>(at->first.second), at->second->attemptsRemaining);
      if (connection.kind == kKindNetwork) {
        // One expired attempt condemns a network connection. All its pending requests are then
        // re-queued by RemoveConnection, so the rest of its list is not scanned.
        expired.push_back(id);
        break;
      }
      // The pipe stays: only the request goes back to the queue. The service keeps the
      // attempt until its own time-out for the request has passed (the request packet
      // carried it), or until it answers.
      connection.unanswered.emplace(at->first.second, at->second->sendTime + ServiceHoldMicros(*handle_));
      pipeTimedOut = true;
      requeued.push_back(std::move(at->second));
      at = connection.pending.erase(at);
      --pendingCount_;
    }
    // Requests sent together time out together: that counts once.
    if (pipeTimedOut) ++connection.silentTimeouts;
  }
  for (RequestPtr& request : requeued) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Requeueing request. reason: timed out");
    Queue(std::move(request), true);
  }
  for (std::uint32_t id : expired) {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Removing connection owing to timed out request.");
    RemoveConnection(id);
  }
  // Runs after the re-queues, so the queue check and the silent-timeout count reflect this pass.
  DropHungIpc(now);
  // Ends with SQ_TIMEOUT the queued requests whose total expiry has passed.
  ApplyTimeouts(false);
}

// With all set, every queued request is cancelled: those past their expiry get SQ_TIMEOUT, the
// rest SQ_ERROR. Callbacks run after queueLock_ is released, so one may call Send, which takes
// that lock again in Queue. Requests pending on connections are not touched.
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
  // When the two low option bits are exactly 1, queued requests are never rejected here.
  if ((handle_->network.connectionOptions & 3u) == 1u) return false;
  bool any = false;
  {
    std::lock_guard guard(backoffLock_);
    any = (sq_netmanager_kind_usable(handle_, kKindIpc) && backoff_[1].accessible) ||
          (sq_netmanager_kind_usable(handle_, kKindNetwork) && backoff_[0].accessible);
  }
  if (any) return false;
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "No accessible connections; Rejecting all incoming requests");
  // Neither kind is both usable and accessible, so every queued request is cancelled instead of
  // waiting.
  ApplyTimeouts(true);
  return true;
}

// Returns 1 when the request was sent and moved into the connection's pending list, leaving the
// caller's pointer empty. Returns 0 when nothing was sent and the caller still owns the request.
// Returns -1 when the connection failed and was removed, and the caller still owns the request.
int NetManager::Offer(RequestPtr& request, NetConnection& connection, std::vector<unsigned char>& work) {
  const std::uint32_t id = connection.id;
  const std::uint32_t sequence = request->key.second;
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  // A packet longer than the work buffer is refused with 0, so Dispatch goes on to try other
  // connections. The slack after kWorkBufferSize leaves room for the statistics append.
  if (RPL_PacketGetWhole(request->packet, &bytes, &length) != 1 || bytes == nullptr ||
      static_cast<std::size_t>(length) > kWorkBufferSize) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "Could not get RPL packet data");
    return 0;
  }
  std::memcpy(work.data(), bytes, static_cast<std::size_t>(length));
  std::uint32_t size = static_cast<std::uint32_t>(length);
  if (connection.kind == kKindNetwork) {
    sq_netstats_append_data(handle_, work.data(), &size);
    // When the append changed the size, the packet is given the appended bytes.
    if (size != static_cast<std::uint32_t>(length))
      RPL_PacketSetData(request->packet, work.data(), static_cast<std::int32_t>(size));
  }
  // sendTime feeds the attempt deadline, blockedSince, the service's hold and the round-trip
  // sample.
  NowMicros(request->sendTime);
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Sending request %d (%d bytes) on connection %d",
           static_cast<int>(sequence), static_cast<int>(size), static_cast<int>(id));
  std::int32_t errorPair[2] = {0, 0};
  int sent = 0;
  if (connection.kind == kKindIpc) {
    sent = sq_csnetipc_networkfunction_send(handle_, id, sequence, work.data(), static_cast<std::int32_t>(size),
                                            static_cast<sq_csnetipc_connection*>(connection.transport));
  } else {
    const SqTransportTable& table = handle_->network.transport;
    sent = table.send(request->key.first, id, work.data(), static_cast<std::int32_t>(size), table.context,
                      connection.transport, errorPair);
  }
  // Only a send of every byte counts. Any other count except SQ_NET_NOT_READY goes to the error
  // path.
  if (sent == static_cast<int>(size)) {
    // The pipe's service proves itself by its answers, not by taking a write.
    if (connection.kind == kKindNetwork) {
      std::lock_guard guard(backoffLock_);
      BackoffClear(backoff_[KindIndex(connection.kind)]);
    }
    connection.blockedSince = 0;
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Request %d successfully sent on connection %d",
             static_cast<int>(sequence), static_cast<int>(id));
    // An attempt is used up only by a full send.
    --request->attemptsRemaining;
    request->attemptDeadline = request->sendTime + request->attemptTimeout;
    const RequestKey key = request->key;
    connection.pending.emplace(key, std::move(request));
    ++pendingCount_;
    // Makes WaitForEvents poll without waiting, so answers to what was just sent are read at once.
    lastSent_ = true;
    return 1;
  }
  if (sent == SQ_NET_NOT_READY) {
    // Keeps the first blocked time: later blocked sends do not move it forward.
    if (connection.blockedSince == 0) connection.blockedSince = request->sendTime;
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
             "Write returned SQ_NET_NOT_READY on connection %d, trying next connection.", static_cast<int>(id));
    return 0;
  }
  SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
           "Write returned SQ_NET_ERROR on connection %d, removing connection and trying next.", static_cast<int>(id));
  const std::uint32_t kind = connection.kind;
  // The pipe's answers already read in still reach their requests.
  if (kind == kKindIpc) DropFailedIpc();
  // DropFailedIpc may already have removed the pipe and started its back-off.
  if (connections_.count(id) == 0) return -1;
  RemoveConnection(id);
  // A handshake error passes the transport's own reason to the back-off; any other failure uses
  // the write reason.
  StartBackoff(kind, false, errorPair[0] == kNetErrorHandshake ? errorPair[1] : kBackoffWrite);
  return -1;
}

void NetManager::Dispatch() {
  lastSent_ = false;
  // Allocated once per pass and shared by every Offer in it.
  std::vector<unsigned char> work(kWorkBufferSize + kWorkBufferSlack);
  for (int round = 0; round < kDispatchPerPass; ++round) {
    RequestPtr request;
    {
      std::lock_guard guard(queueLock_);
      if (queue_.empty()) return;
      request = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
    }
    const std::uint32_t sequence = request->key.second;
    // The pipe is offered the request first, once; then every network connection once,
    // starting after the one used last.
    bool taken = false;
    // The pipe is offered the request only while what the service holds stays below the
    // per-connection cap.
    if (NetConnection* pipe = SendingIpc(); pipe != nullptr && HeldByService(*pipe) < kRequestsPerConnection)
      taken = Offer(request, *pipe, work) == 1;
    // Round robin: ids above lastUsed_ first, then wrapping round to those up to and including it.
    // With ids 3, 5, 8 and lastUsed_ 5, the order is 8, 3, 5. The pipe's id is skipped by the kind
    // check.
    std::vector<std::uint32_t> order;
    for (auto at = connections_.upper_bound(lastUsed_); at != connections_.end(); ++at) order.push_back(at->first);
    for (auto at = connections_.begin(); at != connections_.end() && at->first <= lastUsed_; ++at)
      order.push_back(at->first);
    for (std::size_t i = 0; !taken && i < order.size(); ++i) {
      // Looked up again, because an Offer that returns -1 removes that connection.
      const auto found = connections_.find(order[i]);
      if (found == connections_.end() || found->second.kind != kKindNetwork ||
          found->second.pending.size() >= kRequestsPerConnection)
        continue;
      // Moves forward even when the Offer fails, so the next request starts after this connection.
      lastUsed_ = order[i];
      taken = Offer(request, found->second, work) == 1;
    }
    // A request that no connection took stops this pass's dispatching. It goes back to the queue
    // with its attempts unchanged, and TrueBackoffRejects may then cancel the whole queue.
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

// A pipe status result has no bytes: its sequence comes from status.packet_id. Otherwise, with
// relay 0, the sequence is read from tag 1; with any other relay it is not read, and the lookup
// uses sequence 0. OwnedPacket frees the packet on every early return.
void NetManager::Deliver(NetConnection& connection, const unsigned char* bytes, int n, std::uint16_t relay,
                         const sq_csnetipc_result& status) {
  const bool statusOnly = connection.kind == kKindIpc && status.kind == SQ_CSNETIPC_RESULT_STATUS;
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) return;
  rpl::OwnedPacket response(created);
  std::uint32_t sequence = 0;
  if (statusOnly) {
    sequence = status.packet_id;
  } else {
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Received %d bytes on connection %d", n,
             static_cast<int>(connection.id));
    if (RPL_PacketSetData(created, bytes, n) != 1) return;
    if (relay == 0 && !ResponseSequence(created, sequence)) return;
    // Rewound after ResponseSequence moved through the fields, so the callback reads from the
    // start.
    RPL_PacketRewind(created);
  }
  const auto pending = connection.pending.find({relay, sequence});
  if (pending == connection.pending.end()) {
    // An answer to an attempt that is no longer pending, for example one re-queued after a
    // time-out, still ends the service's hold on it.
    if (connection.kind == kKindIpc) ForgetUnanswered(connection, sequence);
    SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager,
             "Unable to find request %d in connections pending list.it's either \"too late\", or just not found\n",
             static_cast<int>(sequence));
    return;
  }
  RequestPtr request = std::move(pending->second);
  connection.pending.erase(pending);
  --pendingCount_;
  if (statusOnly) {
    // The service's status for the request: a failure ends it without a response.
    const auto code = static_cast<std::int32_t>(status.result_code);
    // SQ_OK hands over the empty packet. Any other code passes null, and OwnedPacket frees the
    // packet.
    Complete(std::move(request), code, code == SQ_OK ? response.release() : nullptr);
    return;
  }
  // The sample uses the send time of the last attempt.
  sq_netstats_push_roundtrip_sample(handle_, TimeVal(request->sendTime));
  Complete(std::move(request), SQ_OK, response.release());
}

void NetManager::ForgetUnanswered(NetConnection& connection, std::uint32_t sequence) {
  if (const auto found = connection.unanswered.find(sequence); found != connection.unanswered.end())
    connection.unanswered.erase(found);
}

// The connection is looked up afresh each turn, and the loop ends once it is gone. Every turn
// clears readAgain unless a limit was reached. In that case WaitForEvents polls with no wait and
// reads the connection again without needing POLLIN.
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
    sq_csnetipc_result status{};
    int n = 0;
    if (connection.kind == kKindIpc) {
      n = sq_csnetipc_networkfunction_receive(handle_, id, work.data(), static_cast<std::uint32_t>(work.size()),
                                              nullptr, static_cast<sq_csnetipc_connection*>(connection.transport),
                                              &status);
      // A pipe error result is turned into a handshake pair, so the back-off uses the service's
      // reason.
      if (n < 0 && status.kind == SQ_CSNETIPC_RESULT_ERROR) {
        errorPair[0] = kNetErrorHandshake;
        errorPair[1] = static_cast<std::int32_t>(status.reason);
      }
    } else {
      n = table.receive(&relay, id, work.data(), static_cast<std::uint32_t>(work.size()), table.context,
                        connection.transport, errorPair);
    }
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
    // Nothing is delivered, but the service has shown it is alive. Only the turn count grows.
    if (n == 0) {
      // The service timed the request out: it holds that attempt no longer.
      if (connection.kind == kKindIpc && status.packet_id != 0) ForgetUnanswered(connection, status.packet_id);
      connection.silentTimeouts = 0;
      continue;
    }
    ++reads;
    // Data clears the kind's back-off; for the pipe, this is the only place its back-off ends.
    connection.silentTimeouts = 0;
    {
      std::lock_guard guard(backoffLock_);
      BackoffClear(backoff_[KindIndex(connection.kind)]);
    }
    Deliver(connection, work.data(), n, relay, status);
  }
}

// The descriptors are laid out as network sockets first, then the pipe's wait descriptors, then
// wakeFd_ last. ids and readAgain run parallel to the first group only. The pipe never gets a
// socket entry, because sq_net_get_connection_data refuses non-network kinds.
void NetManager::WaitForEvents() {
  std::vector<pollfd> fds;
  std::vector<std::uint32_t> ids;
  std::vector<bool> readAgain;
  for (const auto& [id, connection] : connections_) {
    const Drel_Socket* socket = nullptr;
    if (!sq_net_get_connection_data(handle_, &connection, &socket) || *socket < 0) continue;
    fds.push_back({static_cast<int>(*socket), POLLIN, 0});
    ids.push_back(id);
    readAgain.push_back(connection.readAgain);
  }
  // The pipe's events, as descriptors that are readable while the event is signalled.
  const std::size_t pipeFirst = fds.size();
  sq_net_waitset waitset;
  NetConnection* pipe = ipcId_ != 0 && connections_.count(ipcId_) != 0 ? &connections_.at(ipcId_) : nullptr;
  if (pipe != nullptr) {
    int poll = 0;
    sq_csnetipc_connection_preparewait(handle_, pipe->id, static_cast<sq_csnetipc_connection*>(pipe->transport),
                                       &waitset, &poll);
    for (std::size_t i = 0; i < waitset.count; ++i) {
      const int descriptor = plat::EventDescriptor(waitset.entries[i].handle);
      if (descriptor >= 0) fds.push_back({descriptor, POLLIN, 0});
    }
  }
  const std::size_t pipeEnd = fds.size();
  fds.push_back({wakeFd_, POLLIN, 0});
  bool idle = false;
  {
    std::lock_guard guard(queueLock_);
    idle = queue_.empty() && pendingCount_ == 0;
  }
  {
    std::lock_guard guard(eventLock_);
    idle = idle && events_.empty();
  }
  const bool unread = std::find(readAgain.begin(), readAgain.end(), true) != readAgain.end();
  // The poll waits 0 when a connection has unread data or something was sent this pass. It waits
  // with no limit when nothing is queued, pending or waiting as an event, so only Wake ends it.
  // Otherwise it waits kPollMillis.
  const int timeout = unread ? 0 : idle ? -1 : lastSent_ ? 0 : kPollMillis;
  const int ready = poll(fds.data(), fds.size(), timeout);
  // On failure nothing is read; the next pass polls again.
  if (ready < 0) {
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager,
             "sq_netmanager_thread(): poll() failed. Last error = %u skipping to next iteration.",
             static_cast<unsigned>(errno));
    return;
  }
  // Draining the counter keeps the next poll from returning at once; the count itself is not used.
  if ((fds.back().revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    if (read(wakeFd_, &count, sizeof count) < 0) count = 0;
  }
  for (std::size_t i = 0; i < pipeFirst; ++i) {
    // Readable data is read before a hang-up or error is acted on, so answers sent before a close
    // still reach their requests.
    if ((fds[i].revents & POLLIN) != 0 || readAgain[i]) {
      ReadConnection(ids[i]);
    } else if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) {
      SQ_TRACE(handle_, SQ_LOG_INFO, kAreaNetManager, "Closing connection %d.", static_cast<int>(ids[i]));
      RemoveConnection(ids[i]);
    }
  }
  int signalled = 0;
  // The number of signalled pipe descriptors is passed on to the pipe.
  for (std::size_t i = pipeFirst; i < pipeEnd; ++i) signalled += (fds[i].revents & POLLIN) != 0 ? 1 : 0;
  // The pipe's own work comes as events, taken at the start of the next pass.
  if (signalled > 0 && ipcId_ != 0 && connections_.count(ipcId_) != 0) {
    NetConnection& current = connections_.at(ipcId_);
    sq_csnetipc_connection_processwaitresult(handle_, current.id,
                                             static_cast<sq_csnetipc_connection*>(current.transport), signalled);
  }
}

void NetManager::TakeSharingStartRequest() {
  void* event = SQ_CONNSHARING_SERVINTEG_NO_EVENT;
  std::uint32_t requested = 0;
  // Returns when there is no pending start request.
  if (sq_connsharing_servinteg_get_start_request(handle_, &event, &requested) != 1 || requested == 0) return;
  // A failed start leaves the handle as it was (the settings change is undone): the manager
  // goes on serving its ratings.
  if (sq_connsharing_servinteg_start(handle_) != 1) SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "IPC Server failed to start");
  // The requester's event is signalled whether the start succeeded or not.
  if (!SetEvent(static_cast<HANDLE>(event)))
    SQ_TRACE(handle_, SQ_LOG_ERROR, kAreaNetManager, "SetEvent failed %u", static_cast<unsigned>(GetLastError()));
}

// Posted work and back-off run first, so their changes apply to this pass's planning. Events and
// failed-pipe reads come before time-outs, and Dispatch follows the time-outs so re-queued
// requests can go out in the same pass. The wait comes last.
void NetManager::Pass() {
  RunPostedWork(false);
  ApplyPostedBackoff();
  TakeSharingStartRequest();
  PlanConnections();
  ProcessEvents();
  DropFailedIpc();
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
  // Pending requests are re-queued while closed_ is still false, so the ApplyTimeouts(true) below
  // completes them together with the rest of the queue.
  for (std::uint32_t id : ids) RemoveConnection(id);
  // From here Send refuses and PushEvent fails.
  running_ = false;
  {
    std::lock_guard guard(queueLock_);
    closed_ = true;
  }
  {
    std::lock_guard guard(eventLock_);
    events_.clear();
    postedBackoff_.reset();
  }
  // Every queued request gets its completion: SQ_TIMEOUT if expired, SQ_ERROR otherwise.
  ApplyTimeouts(true);
  // The sharing record knows whether its last start failed: then there is nothing to stop.
  if (sq_connsharing_servinteg_has_failed(handle_) == 0) sq_stop_sharing_if_service(handle_);
  ResetBackoff();
  counts_[0] = 0;
  counts_[1] = 0;
  ipcState_ = 0;
  // The thread reads the settings no more: work posted from now on runs on its caller.
  RunPostedWork(true);
}

}  // namespace sqsdk

// Gives a socket only for a network connection on a handle whose connection kind is network. The
// pointer comes from the transport record, and a null record gives false.
bool sq_net_get_connection_data(const sq_handle* handle, const sqsdk::NetConnection* connection,
                                const Drel_Socket** out_data) noexcept {
  std::uint32_t handleKind = 0;
  if (connection == nullptr || out_data == nullptr || connection->kind != sqsdk::kKindNetwork ||
      sq_net_get_connection_kind(handle, &handleKind) != 1 || handleKind != sqsdk::kKindNetwork)
    return false;
  *out_data = sq_conn_get_data(connection->transport);
  return *out_data != nullptr;
}
