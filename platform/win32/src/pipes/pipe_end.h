// The object behind a pipe handle: a server's instance or a client's end, its state and
// its operations in flight. Private to the pipes.
#pragma once

#include "kernel/stream_object.h"
#include "kernel/sync_objects.h"
#include "pipes/pipe_service.h"

#include <win32/channels/local_channel.h>
#include <win32/kernel/handle.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace plat::detail {

// What a handle may do and how it waits.
struct PipeAccess {
  bool overlapped = false;
  bool read = false;
  bool write = false;
};

class PipeEnd final : public KernelObject, public StreamObject, public Watched {
 public:
  enum class State {
    kListening,     // an instance waiting for a client
    kConnected,     // both ends there
    kClosing,       // the other end has gone
    kDisconnected,  // an instance whose server ended the connection
  };

  // A server's instance of `served`, listening. `sendBuffer`: the socket's send buffer
  // (0: the system's default), which bounds what its writes may leave unread.
  PipeEnd(std::shared_ptr<PipeService> service, std::shared_ptr<ServedPipe> served, PipeAccess access,
          int sendBuffer);
  // A client's end; watched once AttachLocked gives it its connection.
  PipeEnd(std::shared_ptr<PipeService> service, PipeAccess access);
  ~PipeEnd() override;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  ObjectKind Kind() const override { return ObjectKind::Pipe; }
  bool OwnedHere() const { return service_->OwnedHere(); }
  BOOL Read(void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) override;
  BOOL Write(const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) override;
  void CancelThreadIo() override;
  bool CancelOperations(LPOVERLAPPED overlapped) override;
  // ConnectNamedPipe and DisconnectNamedPipe.
  BOOL Connect(LPOVERLAPPED overlapped);
  BOOL Disconnect();
  // GetNamedPipeClientProcessId: the connected client's process (the system's record).
  BOOL ClientProcessId(PULONG process);

  // Whether a server's instance takes a client now.
  bool ListeningLocked() const { return state_ == State::kListening; }
  // Gives the end its connection (a listening instance its client), which the I/O thread
  // watches while operations wait on it; a ConnectNamedPipe in flight completes.
  void AttachLocked(LocalConnection connection);
  void ReadyLocked(std::uint32_t events) override;

 private:
  enum class Action { kRead, kWrite, kConnect };
  struct Operation {
    Action action = Action::kRead;
    std::uint8_t* bytes = nullptr;
    DWORD size = 0;
    DWORD done = 0;
    LPOVERLAPPED overlapped = nullptr;
    std::shared_ptr<EventBase> event;
    DWORD thread = 0;
  };
  // Runs ReadFile, WriteFile or ConnectNamedPipe on this end.
  BOOL Start(Action action, void* bytes, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
  // Takes the operation's OVERLAPPED and event (made for a handle that waits); false
  // with the last error set.
  bool Prepare(Operation& operation, LPOVERLAPPED given, LPOVERLAPPED own);
  // Starts the operation: its error (0: success) when it ended at once, nothing when it
  // is in flight now (queued, its OVERLAPPED pending).
  std::optional<DWORD> BeginLocked(Operation& operation);
  // One try of a read or write: its error (0: done), or nothing while it must wait.
  std::optional<DWORD> TryLocked(Operation& operation);
  std::deque<Operation>& QueueOf(Action action) { return action == Action::kWrite ? writes_ : reads_; }
  void ProgressLocked(std::deque<Operation>& queue);
  // Completes every operation in flight that `which` selects with `error`.
  void EndOperationsLocked(DWORD error, const std::function<bool(const Operation&)>& which);
  void DropConnectionLocked();
  // Has the I/O thread watch the connection for what the operations in flight wait for.
  void ArmLocked();

  std::shared_ptr<PipeService> service_;
  std::shared_ptr<ServedPipe> served_;  // a server's instance only
  PipeAccess access_;
  int sendBuffer_ = 0;
  State state_ = State::kListening;
  std::optional<LocalConnection> connection_;
  std::optional<std::uint64_t> key_;
  // What the I/O thread watches the connection for now (reported once, then no more
  // until armed again), and whether it ever did.
  std::uint32_t armed_ = 0;
  bool everArmed_ = false;
  std::deque<Operation> reads_;
  std::deque<Operation> writes_;
  std::optional<Operation> connect_;
};

// The pipe end of a handle; nothing with ERROR_INVALID_HANDLE as the last error (also for
// a copy a forked child holds of its parent's pipe).
std::shared_ptr<PipeEnd> PipeOfHandle(HANDLE handle);

}  // namespace plat::detail
