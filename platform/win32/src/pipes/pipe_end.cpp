/*
 * Runs one end of a named pipe over a local stream socket: a server end tied to its ServedPipe, or
 * a client end attached at once to its connection. Reads, writes and waits for a client become
 * Operation records, handled under the service's lock. Start tries an operation at once when none
 * is queued ahead of it. Otherwise it marks the OVERLAPPED pending, queues the operation and arms
 * the descriptor with the service, and ReadyLocked drains the queues in order when readiness is
 * reported. Completion writes the OVERLAPPED's outcome before setting the event.
 */
#include "pipes/pipe_end.h"

#include "pipes/overlapped_status.h"
#include "pipes/served_pipe.h"

#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/pipes/overlapped_io.h>
#include <winerror.h>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace plat::detail {
namespace {

// Completes an operation in flight: its OVERLAPPED, then its event.
void Complete(const auto& operation, DWORD error) {
  ReportOutcome(operation.overlapped, error, operation.done);
  if (operation.event) SetEventObject(*operation.event);
}

}  // namespace

PipeEnd::PipeEnd(std::shared_ptr<PipeService> service, std::shared_ptr<ServedPipe> served, PipeAccess access,
                 int sendBuffer)
    : service_(std::move(service)), served_(std::move(served)), access_(access), sendBuffer_(sendBuffer) {}

// The client end starts in kClosing and without a served pipe, so Connect, Disconnect and
// ClientProcessId fail on it; AttachLocked makes it kConnected.
PipeEnd::PipeEnd(std::shared_ptr<PipeService> service, PipeAccess access)
    : service_(std::move(service)), access_(access), state_(State::kClosing) {}

PipeEnd::~PipeEnd() {
  // A forked child's copy: the parent's state is not this process's to change.
  if (!OwnedHere()) return;
  // Every operation still waiting ends aborted before the connection is forgotten and the served
  // pipe lets go of this end.
  std::lock_guard guard(service_->Lock());
  EndOperationsLocked(ERROR_OPERATION_ABORTED, [](const Operation&) { return true; });
  DropConnectionLocked();
  if (served_) served_->RemoveLocked(*this);
}

BOOL PipeEnd::Read(void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  return Start(Action::kRead, buffer, size, done, overlapped);
}

BOOL PipeEnd::Write(const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  // Only read from: the operation record keeps one kind of buffer.
  return Start(Action::kWrite, const_cast<void*>(buffer), size, done, overlapped);
}

BOOL PipeEnd::Connect(LPOVERLAPPED overlapped) {
  if (!OwnedHere()) return FailWith(ERROR_INVALID_HANDLE);
  if (!served_) return FailWith(ERROR_INVALID_FUNCTION);
  return Start(Action::kConnect, nullptr, 0, nullptr, overlapped);
}

BOOL PipeEnd::Disconnect() {
  if (!OwnedHere()) return FailWith(ERROR_INVALID_HANDLE);
  if (!served_) return FailWith(ERROR_INVALID_FUNCTION);
  std::lock_guard guard(service_->Lock());
  // The connection is dropped first, so nothing more arrives for this end; kDisconnected then lets
  // the next Connect listen again.
  DropConnectionLocked();
  EndOperationsLocked(ERROR_PIPE_NOT_CONNECTED, [](const Operation&) { return true; });
  state_ = State::kDisconnected;
  return TRUE;
}

BOOL PipeEnd::ClientProcessId(PULONG process) {
  if (!OwnedHere()) return FailWith(ERROR_INVALID_HANDLE);
  if (process == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (!served_) return FailWith(ERROR_INVALID_FUNCTION);
  std::lock_guard guard(service_->Lock());
  if (!connection_) return FailWith(ERROR_PIPE_NOT_CONNECTED);
  *process = static_cast<ULONG>(connection_->Peer().pid);
  return TRUE;
}

void PipeEnd::CancelThreadIo() {
  if (!OwnedHere()) return;
  const DWORD self = GetCurrentThreadId();
  std::lock_guard guard(service_->Lock());
  // Only the operations this thread started, as Prepare recorded them.
  EndOperationsLocked(ERROR_OPERATION_ABORTED, [self](const Operation& operation) { return operation.thread == self; });
}

bool PipeEnd::CancelOperations(LPOVERLAPPED overlapped) {
  if (!OwnedHere()) return false;
  bool found = false;
  std::lock_guard guard(service_->Lock());
  EndOperationsLocked(ERROR_OPERATION_ABORTED, [overlapped, &found](const Operation& operation) {
    // A null `overlapped` chooses every operation, the wait for a client included.
    const bool chosen = overlapped == nullptr || operation.overlapped == overlapped;
    found = found || chosen;
    return chosen;
  });
  return found;
}

bool PipeEnd::Prepare(Operation& operation, LPOVERLAPPED given, LPOVERLAPPED own) {
  operation.thread = GetCurrentThreadId();
  // Without FILE_FLAG_OVERLAPPED the caller's OVERLAPPED is ignored, and the record points at
  // Start's stack OVERLAPPED, which lives as long as Start waits.
  if (!access_.overlapped) {
    // The handle waits for its operations: on an event of its own.
    operation.overlapped = own;
    operation.event = std::make_shared<EventObject>(true, false);
    return true;
  }
  if (given == nullptr) return FailWith<bool>(ERROR_INVALID_PARAMETER);
  operation.overlapped = given;
  if (given->hEvent != nullptr) {
    // The low bit of the handle only asks that no completion port hear of it.
    const auto value = reinterpret_cast<std::uintptr_t>(given->hEvent) & ~std::uintptr_t{1};
    operation.event = LookupHandleAs<EventBase>(reinterpret_cast<HANDLE>(value));
    if (!operation.event) return FailWith<bool>(ERROR_INVALID_HANDLE);
    // Reset so that a signal left from an earlier operation does not look like this one's
    // completion.
    if (!ResetEventObject(*operation.event)) return FailWith<bool>(ERROR_FILE_CORRUPT);
  }
  return true;
}

BOOL PipeEnd::Start(Action action, void* bytes, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  // Cleared first, so every failure reports 0 bytes.
  if (done != nullptr) *done = 0;
  if (!OwnedHere()) return FailWith(ERROR_INVALID_HANDLE);
  // A null buffer is accepted only with size 0.
  if (action != Action::kConnect && bytes == nullptr && size > 0) return FailWith(ERROR_INVALID_PARAMETER);
  OVERLAPPED own{};
  Operation operation;
  operation.action = action;
  operation.bytes = static_cast<std::uint8_t*>(bytes);
  operation.size = size;
  if (!Prepare(operation, overlapped, &own)) return FALSE;
  const auto event = operation.event;
  std::optional<DWORD> ended;
  {
    std::lock_guard guard(service_->Lock());
    if (action == Action::kRead && !access_.read) return FailWith(ERROR_ACCESS_DENIED);
    if (action == Action::kWrite && !access_.write) return FailWith(ERROR_ACCESS_DENIED);
    ended = BeginLocked(operation);
  }
  // An overlapped caller learns the outcome later, through its OVERLAPPED and its event.
  if (!ended && access_.overlapped) return FailWith(ERROR_IO_PENDING);
  if (!ended) {
    // Waits until the operation completes: data or room comes, the other end goes, the
    // server disconnects.
    auto lock = LockSync();
    const std::shared_ptr<Waitable> objects[] = {event};
    WaitForObjectsLocked(lock, objects, false, INFINITE);
    ended = ErrorOfStatus(OverlappedStatus(&own));
    operation.done = static_cast<DWORD>(own.InternalHigh);
  }
  if (done != nullptr) *done = operation.done;
  return *ended == ERROR_SUCCESS ? TRUE : FailWith(*ended);
}

std::optional<DWORD> PipeEnd::BeginLocked(Operation& operation) {
  std::optional<DWORD> ended;
  if (operation.action == Action::kConnect) {
    switch (state_) {
      case State::kConnected:
        // A client came before the call: it is there, and so is the event.
        if (operation.event) SetEventObject(*operation.event);
        return ERROR_PIPE_CONNECTED;
      case State::kClosing: return ERROR_NO_DATA;
      case State::kDisconnected: state_ = State::kListening; break;
      case State::kListening: break;
    }
    if (connect_) return ERROR_INVALID_PARAMETER;  // one wait for a client at a time
    ReportPending(operation.overlapped);
    connect_ = std::move(operation);
    return std::nullopt;
  }
  if (state_ == State::kListening) ended = ERROR_PIPE_LISTENING;
  if (state_ == State::kDisconnected) ended = ERROR_PIPE_NOT_CONNECTED;
  auto& queue = QueueOf(operation.action);
  // Behind operations already in flight, an operation waits its turn.
  if (!ended && queue.empty()) ended = TryLocked(operation);
  if (!ended) {
    ReportPending(operation.overlapped);
    queue.push_back(std::move(operation));
    ArmLocked();
    return std::nullopt;
  }
  // Only success sets the event; a failure ended now writes only the OVERLAPPED, since Start
  // returns that error directly.
  if (*ended == ERROR_SUCCESS)
    Complete(operation, ERROR_SUCCESS);
  else
    ReportOutcome(operation.overlapped, *ended, operation.done);
  return ended;
}

// Moves bytes without blocking and reports whether the operation ended. A read ends with the first
// chunk received, however short. A write keeps `done` across tries until all is sent: with 10000
// bytes, 6000 taken before EAGAIN leaves done at 6000 and the operation queued, and the next try
// sends the last 4000 from offset 6000. A closed or failed socket gives ERROR_BROKEN_PIPE and
// state kClosing.
std::optional<DWORD> PipeEnd::TryLocked(Operation& operation) {
  const int fd = connection_ ? connection_->Descriptor() : -1;
  const auto broken = [&] {
    state_ = State::kClosing;
    return ERROR_BROKEN_PIPE;
  };
  if (fd < 0) return broken();
  if (operation.action == Action::kRead) {
    // A zero-byte read succeeds without touching the socket; a zero-byte write skips the loop
    // below and succeeds too.
    if (operation.size == 0) return ERROR_SUCCESS;
    for (;;) {
      const ssize_t got = ::recv(fd, operation.bytes, operation.size, MSG_DONTWAIT);
      if (got > 0) {
        operation.done = static_cast<DWORD>(got);
        return ERROR_SUCCESS;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
      return broken();  // the other end closed, or reset its end with bytes unread
    }
  }
  while (operation.done < operation.size) {
    // MSG_NOSIGNAL turns a closed peer into an error here rather than a signal.
    const ssize_t sent = ::send(fd, operation.bytes + operation.done, operation.size - operation.done,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      operation.done += static_cast<DWORD>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    return broken();
  }
  return ERROR_SUCCESS;
}

void PipeEnd::ProgressLocked(std::deque<Operation>& queue) {
  while (!queue.empty()) {
    // The front blocks the rest: the first operation that would block stops the drain.
    const auto ended = TryLocked(queue.front());
    if (!ended) return;
    const Operation operation = std::move(queue.front());
    queue.pop_front();
    Complete(operation, *ended);
  }
}

void PipeEnd::ReadyLocked(std::uint32_t) {
  armed_ = 0;  // reported: watched no more
  ProgressLocked(reads_);
  ProgressLocked(writes_);
  // Re-arms for whatever still waits after the drain.
  ArmLocked();
}

void PipeEnd::ArmLocked() {
  const std::uint32_t wanted = (reads_.empty() ? 0u : std::uint32_t{EPOLLIN}) | (writes_.empty() ? 0u : std::uint32_t{EPOLLOUT});
  // Watching more than is wanted costs one wake that finds nothing to do.
  if ((wanted & ~armed_) == 0 || !key_ || !connection_) return;
  // The last argument tells the service whether this is the first arming since AttachLocked.
  if (!service_->ArmLocked(*key_, connection_->Descriptor(), wanted, !everArmed_)) {
    // Nothing would complete them: they fail now.
    EndOperationsLocked(ERROR_GEN_FAILURE, [](const Operation& operation) { return operation.action != Action::kConnect; });
    return;
  }
  everArmed_ = true;
  armed_ = wanted;
}

void PipeEnd::EndOperationsLocked(DWORD error, const std::function<bool(const Operation&)>& which) {
  // Each queue is rebuilt, keeping unchosen operations in their order; chosen ones complete with
  // `error` and have their events set while the lock is held.
  for (auto* queue : {&reads_, &writes_}) {
    std::deque<Operation> kept;
    for (auto& operation : *queue) {
      if (which(operation))
        Complete(operation, error);
      else
        kept.push_back(std::move(operation));
    }
    *queue = std::move(kept);
  }
  if (connect_ && which(*connect_)) {
    const Operation operation = std::move(*connect_);
    connect_.reset();
    Complete(operation, error);
  }
}

void PipeEnd::AttachLocked(LocalConnection connection) {
  const int fd = connection.Descriptor();
  // A requested send buffer size is applied best effort, and its failure is ignored.
  if (sendBuffer_ > 0) static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, sizeof sendBuffer_));
  key_ = service_->EnterLocked(*this);
  // Arming bookkeeping restarts for the new descriptor, and a waiting Connect completes now with
  // success.
  armed_ = 0;
  everArmed_ = false;
  connection_ = std::move(connection);
  state_ = State::kConnected;
  if (connect_) {
    const Operation operation = std::move(*connect_);
    connect_.reset();
    Complete(operation, ERROR_SUCCESS);
  }
}

void PipeEnd::DropConnectionLocked() {
  // Queued operations are left as they are, for callers to end; with key_ gone, ArmLocked no
  // longer arms anything.
  if (key_) service_->ForgetLocked(*key_, connection_ ? connection_->Descriptor() : -1);
  key_.reset();
  connection_.reset();
}

// Returns null with ERROR_INVALID_HANDLE for a handle that is not a pipe or is a forked child's
// copy.
std::shared_ptr<PipeEnd> PipeOfHandle(HANDLE handle) {
  auto pipe = LookupHandleAs<PipeEnd>(handle);
  if (!pipe || !pipe->OwnedHere()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return pipe;
}

}  // namespace plat::detail
