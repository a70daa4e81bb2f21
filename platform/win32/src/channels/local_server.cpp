// Serving a local channel: one thread takes connections while fewer than the bound are
// served, each connection is served on a thread of its own.
#include "kernel/fork_closed_fd.h"

#include <win32/channels/local_channel.h>
#include <win32/base/no_destructor.h>
#include <win32/threads/thread.h>
#include <winerror.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace plat {
namespace {

using detail::ForkClosedFd;

// Real milliseconds the server pauses when the system has no descriptor or memory left
// for a connection: the connection stays queued for the next try.
constexpr int kShortagePause = 100;

bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

struct detail::ServerState {
  std::mutex lock;
  std::condition_variable changed;
  LocalListener listener;
  ForkClosedFd stop;  // readable once the server stops
  LocalServer::Handler handler;
  std::size_t maxClients = 0;
  pid_t owner = 0;
  bool stopping = false;
  bool accepting = false;       // the accepting thread runs
  std::size_t serving = 0;      // handlers that have not returned
  std::vector<int> connections;  // of the handlers: shut down when the server stops
};

namespace {

using detail::ServerState;

// Hands a connection to a thread of its own.
void Serve(const std::shared_ptr<ServerState>& state, LocalConnection connection) {
  const int fd = connection.Descriptor();
  {
    std::lock_guard guard(state->lock);
    if (state->stopping) return;
    ++state->serving;
    state->connections.push_back(fd);
  }
  auto shared = std::make_shared<LocalConnection>(std::move(connection));
  const auto finished = [state, fd] {
    std::lock_guard guard(state->lock);
    std::erase(state->connections, fd);
  };
  const auto counted = [state] {
    std::lock_guard guard(state->lock);
    --state->serving;
    state->changed.notify_all();
  };
  const bool started = StartHostThread([state, shared, finished, counted] {
    {
      LocalConnection mine = std::move(*shared);
      state->handler(mine);
      finished();
    }  // closed here, before the handler counts as returned
    counted();
  });
  if (!started) {
    finished();
    counted();
  }
}

// Takes connections while fewer than the bound are served, until the server stops.
void AcceptLoop(const std::shared_ptr<ServerState>& state) {
  for (;;) {
    {
      std::unique_lock lock(state->lock);
      state->changed.wait(lock, [&] { return state->stopping || state->serving < state->maxClients; });
      if (state->stopping) break;
    }
    pollfd watched[2] = {{state->listener.Descriptor(), POLLIN, 0}, {state->stop.Get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 || watched[1].revents != 0) {
      if (watched[1].revents != 0 || errno != EINTR) break;
      continue;
    }
    errno = 0;
    if (auto connection = state->listener.Accept())
      Serve(state, std::move(*connection));
    else if (IsShortage(errno))
      ::poll(&watched[1], 1, kShortagePause);
  }
  std::lock_guard guard(state->lock);
  state->accepting = false;
  state->changed.notify_all();
}

}  // namespace

LocalServer::LocalServer() = default;

LocalServer::~LocalServer() { Stop(); }

DWORD LocalServer::Start(std::string_view name, ChannelKind kind, PeerRule rule, std::size_t maxClients,
                         Handler handler) {
  if (state_) return ERROR_BUSY;
  if (maxClients == 0 || !handler) return ERROR_INVALID_PARAMETER;
  auto state = std::make_shared<ServerState>();
  if (const DWORD error = state->listener.Listen(name, kind, std::move(rule)); error != ERROR_SUCCESS) return error;
  state->stop = ForkClosedFd::Open([] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
  if (!state->stop.Valid()) return ERROR_NOT_ENOUGH_MEMORY;
  state->handler = std::move(handler);
  state->maxClients = maxClients;
  state->owner = ::getpid();
  state->accepting = true;
  if (!StartHostThread([state] { AcceptLoop(state); })) return ERROR_NOT_ENOUGH_MEMORY;
  state_ = std::move(state);
  return ERROR_SUCCESS;
}

void LocalServer::Stop() {
  if (!state_) return;
  const std::shared_ptr<ServerState> state = std::move(state_);
  if (state->owner != ::getpid()) {
    // A forked child's copy: its threads never ran here and its descriptors are closed.
    // Its locks may look held by threads that only the parent has, so it is kept, never
    // destroyed.
    static NoDestructor<std::vector<std::shared_ptr<detail::ServerState>>> forsaken;
    forsaken->push_back(state);
    return;
  }
  {
    std::lock_guard guard(state->lock);
    state->stopping = true;
    for (const int fd : state->connections) ::shutdown(fd, SHUT_RDWR);
  }
  const std::uint64_t one = 1;
  static_cast<void>(::write(state->stop.Get(), &one, sizeof one));
  std::unique_lock lock(state->lock);
  state->changed.notify_all();
  state->changed.wait(lock, [&] { return !state->accepting; });
  state->listener.Close();
  state->changed.wait(lock, [&] { return state->serving == 0; });
}

}  // namespace plat
