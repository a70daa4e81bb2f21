// Serving a local channel: one thread takes connections while fewer than the bound are
// served (or, with a patience for the first word, keeps them without a thread until they
// speak), each connection is served on a thread of its own.
#include "kernel/descriptor_wait.h"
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
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace plat {
namespace {

using detail::ForkClosedFd;

// Real milliseconds the server pauses when the system has no descriptor or memory left
// for a connection: the connection stays queued for the next try.
constexpr int kShortagePause = 100;
// Connections taken in one round before those waiting are looked at again.
constexpr std::size_t kAcceptsPerRound = 64;

bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

struct detail::ServerState {
  std::mutex lock;
  std::condition_variable changed;
  LocalListener listener;
  ForkClosedFd stop;  // readable once the server stops
  ForkClosedFd handlerDone;  // readable once a handler has returned
  LocalServer::Handler handler;
  LocalServer::Options options;
  pid_t owner = 0;
  bool stopping = false;
  bool accepting = false;       // the accepting thread runs
  std::size_t serving = 0;      // handlers that have not returned
  std::map<pid_t, std::size_t> servingFor;  // of them, by peer process
  std::vector<int> connections;  // of the handlers: shut down when the server stops
};

namespace {

using detail::ServerState;

// Hands a connection to a thread of its own.
void Serve(const std::shared_ptr<ServerState>& state, LocalConnection connection) {
  const int fd = connection.Descriptor();
  const pid_t peer = connection.Peer().pid;
  {
    std::lock_guard guard(state->lock);
    if (state->stopping) return;
    ++state->serving;
    ++state->servingFor[peer];
    state->connections.push_back(fd);
  }
  auto shared = std::make_shared<LocalConnection>(std::move(connection));
  const auto finished = [state, fd] {
    std::lock_guard guard(state->lock);
    std::erase(state->connections, fd);
  };
  const auto counted = [state, peer] {
    std::lock_guard guard(state->lock);
    --state->serving;
    if (const auto served = state->servingFor.find(peer); --served->second == 0) state->servingFor.erase(served);
    state->changed.notify_all();
    const std::uint64_t one = 1;
    static_cast<void>(::write(state->handlerDone.Get(), &one, sizeof one));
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
      state->changed.wait(lock, [&] { return state->stopping || state->serving < state->options.maxClients; });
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

// A connection that waits without a thread: for its first word, or (once it spoke) for a
// free handler.
struct Waiting {
  LocalConnection connection;
  std::uint64_t deadline = 0;
  pid_t peer = 0;
  std::optional<bool> kept;  // whether its peer may take a kept place, once asked
};

// The places of all, the kept ones included.
std::size_t MostClients(const LocalServer::Options& options) {
  return options.maxClients + (options.kept ? options.keptClients : 0);
}
std::size_t MostWaiting(const LocalServer::Options& options) {
  return options.maxWaiting + (options.kept ? options.keptWaiting : 0);
}

// Whether the connection's peer may take a kept place (its rule asked once, when needed).
bool Kept(const LocalServer::Options& options, Waiting& waiting) {
  if (!options.kept) return false;
  if (!waiting.kept) waiting.kept = options.kept(waiting.connection.Peer());
  return *waiting.kept;
}

// Tells a connection that spoke that it is turned away for being full; it is closed as it
// goes.
void TurnAway(const LocalServer::Options& options, Waiting& waiting) {
  if (options.busy) options.busy(waiting.connection);
}

// Hands those that spoke to free handlers in the order they came, passing over those whose
// process holds its share of handlers, and, once the others' handlers are all busy, those
// that may not take a kept one.
void ServeSpoken(const std::shared_ptr<ServerState>& state, std::deque<Waiting>& spoke) {
  const LocalServer::Options& options = state->options;
  for (auto next = spoke.begin(); next != spoke.end();) {
    std::size_t serving = 0;
    std::size_t servingForPeer = 0;
    {
      std::lock_guard guard(state->lock);
      if (state->stopping) return;
      serving = state->serving;
      const auto served = state->servingFor.find(next->peer);
      servingForPeer = served != state->servingFor.end() ? served->second : 0;
    }
    // Only this thread starts handlers: the counts can only fall meanwhile.
    if (serving >= MostClients(options)) return;
    if ((options.maxPerPeer != 0 && servingForPeer >= options.maxPerPeer) ||
        (serving >= options.maxClients && !Kept(options, *next))) {
      ++next;
      continue;
    }
    Serve(state, std::move(next->connection));
    next = spoke.erase(next);
  }
}

// Moves the silent ones for which `spokeNow(i)` holds (the i-th of them has something to
// read: a word, or its peer's hang-up, which its handler finds out) on to those that
// spoke. Both lists stay in the order they came (their deadlines rising).
template <class SpokeNow>
void MoveSpoken(std::deque<Waiting>& quiet, std::deque<Waiting>& spoke, SpokeNow spokeNow) {
  const auto before = static_cast<std::ptrdiff_t>(spoke.size());
  std::deque<Waiting> still;
  for (std::size_t i = 0; i < quiet.size(); ++i) (spokeNow(i) ? spoke : still).push_back(std::move(quiet[i]));
  quiet = std::move(still);
  std::inplace_merge(spoke.begin(), spoke.begin() + before, spoke.end(),
                     [](const Waiting& a, const Waiting& b) { return a.deadline < b.deadline; });
}

// Looks at once which silent ones have spoken meanwhile, and moves them on.
void MoveThoseThatSpokeNow(std::deque<Waiting>& quiet, std::deque<Waiting>& spoke, std::vector<pollfd>& probe) {
  probe.clear();
  for (const Waiting& waiting : quiet) probe.push_back({waiting.connection.Descriptor(), POLLIN, 0});
  if (::poll(probe.data(), probe.size(), 0) > 0)
    MoveSpoken(quiet, spoke, [&](std::size_t i) { return probe[i].revents != 0; });
}

// Keeps the process of the connection that came last within its waiting share: its own
// silent one that waited longest makes room (not the one that came last), else its own
// that spoke first is turned away. Those that spoke meanwhile are found first.
void KeepWaitingShare(const LocalServer::Options& options, pid_t peer, std::deque<Waiting>& quiet,
                      std::deque<Waiting>& spoke, std::vector<pollfd>& probe) {
  const auto same = [peer](const Waiting& waiting) { return waiting.peer == peer; };
  const auto count = [&] {
    return static_cast<std::size_t>(std::count_if(quiet.begin(), quiet.end(), same) +
                                    std::count_if(spoke.begin(), spoke.end(), same));
  };
  if (options.maxWaitingPerPeer == 0 || count() <= options.maxWaitingPerPeer) return;
  MoveThoseThatSpokeNow(quiet, spoke, probe);
  const bool lastIsQuiet = !quiet.empty() && same(quiet.back());
  const auto oldest = std::find_if(quiet.begin(), quiet.end() - (lastIsQuiet ? 1 : 0), same);
  if (oldest != quiet.end() - (lastIsQuiet ? 1 : 0)) {
    quiet.erase(oldest);
  } else if (const auto first = std::find_if(spoke.begin(), spoke.end(), same); first != spoke.end()) {
    TurnAway(options, *first);
    spoke.erase(first);
  }
}

// Makes room among those waiting: the silent one that waited longest goes (closed
// unheard), never one of a kept peer while another's can; those that spoke wait for a
// handler with their request sent.
void DropOldestSilent(const LocalServer::Options& options, std::deque<Waiting>& quiet) {
  const auto other =
      std::find_if(quiet.begin(), quiet.end(), [&](Waiting& waiting) { return !Kept(options, waiting); });
  if (other != quiet.end())
    quiet.erase(other);
  else if (!quiet.empty())
    quiet.pop_front();
}

// Takes every connection at once and keeps it until it speaks, then hands it to a
// handler while fewer than the bound are served; until the server stops.
void WaitingLoop(const std::shared_ptr<ServerState>& state) {
  const LocalServer::Options& options = state->options;
  // Watched only while a clock moved by hand keeps a waiting connection's time from passing
  // on its own (made then: a listener of the clock is no cost of every server).
  std::optional<ClockMoves> moves;
  std::deque<Waiting> quiet;  // in the order they came
  std::deque<Waiting> spoke;
  std::vector<pollfd> watched;
  std::vector<pollfd> probe;
  for (;;) {
    {
      std::lock_guard guard(state->lock);
      if (state->stopping) break;
    }
    ServeSpoken(state, spoke);
    // Those whose time is up go: unheard when silent, turned away when they spoke.
    const std::uint64_t now = NowNanos();
    const auto expired = [now](const Waiting& waiting) { return waiting.deadline <= now; };
    std::erase_if(quiet, expired);
    for (Waiting& waiting : spoke)
      if (expired(waiting)) TurnAway(options, waiting);
    std::erase_if(spoke, expired);
    std::optional<std::uint64_t> next;
    for (const auto* list : {&quiet, &spoke})
      for (const Waiting& waiting : *list) next = std::min(next.value_or(waiting.deadline), waiting.deadline);
    // While those that spoke take every place, no one new is taken: the listener's queue
    // holds them until a handler is free. While kept places are left, new ones are taken to
    // be looked at.
    const bool full = spoke.size() >= MostWaiting(options);

    const int timeout = PollTimeout(next);
    if (next && timeout < 0 && !moves) moves.emplace();
    watched.clear();
    watched.push_back({state->stop.Get(), POLLIN, 0});
    watched.push_back({state->handlerDone.Get(), POLLIN, 0});
    watched.push_back({moves ? moves->Get() : -1, POLLIN, 0});
    watched.push_back({full ? -1 : state->listener.Descriptor(), POLLIN, 0});
    for (const Waiting& waiting : quiet) watched.push_back({waiting.connection.Descriptor(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) break;
    std::uint64_t count = 0;
    if (watched[1].revents != 0) static_cast<void>(::read(state->handlerDone.Get(), &count, sizeof count));
    if (watched[2].revents != 0) moves->Drain();
    // Those that spoke move on.
    if (std::any_of(watched.begin() + 4, watched.end(), [](const pollfd& p) { return p.revents != 0; }))
      MoveSpoken(quiet, spoke, [&](std::size_t i) { return watched[4 + i].revents != 0; });
    if (watched[3].revents == 0) continue;
    const std::uint64_t deadline = PeerDeadlineAfter(*options.firstWordPatience).value_or(~std::uint64_t{0});
    for (std::size_t taken = 0; taken < kAcceptsPerRound; ++taken) {
      // Every place taken: free handlers take those that spoke first; then a silent one will
      // make room, unless all of them have spoken and no kept place is left.
      if (quiet.size() + spoke.size() >= options.maxWaiting) {
        MoveThoseThatSpokeNow(quiet, spoke, probe);
        ServeSpoken(state, spoke);
        if (quiet.empty() && spoke.size() >= MostWaiting(options)) break;
      }
      errno = 0;
      auto connection = state->listener.Accept();
      if (!connection) {
        if (errno == 0) continue;  // a peer the rule refused
        if (IsShortage(errno)) ::poll(&watched[0], 1, kShortagePause);
        break;  // none left
      }
      const pid_t peer = connection->Peer().pid;
      const std::size_t before = quiet.size() + spoke.size();
      quiet.push_back({std::move(*connection), deadline, peer, std::nullopt});
      // Past the others' places, a kept peer's connection takes a kept place while one is
      // left; any other makes room or goes itself.
      const std::size_t places =
          before >= options.maxWaiting && Kept(options, quiet.back()) ? MostWaiting(options) : options.maxWaiting;
      KeepWaitingShare(options, peer, quiet, spoke, probe);
      if (quiet.size() + spoke.size() > places) DropOldestSilent(options, quiet);
    }
  }
  quiet.clear();
  spoke.clear();
  std::lock_guard guard(state->lock);
  state->accepting = false;
  state->changed.notify_all();
}

}  // namespace

LocalServer::LocalServer() = default;

LocalServer::~LocalServer() { Stop(); }

DWORD LocalServer::Start(std::string_view name, ChannelKind kind, PeerRule rule, std::size_t maxClients,
                         Handler handler) {
  Options options;
  options.maxClients = maxClients;
  return Start(name, kind, std::move(rule), options, std::move(handler));
}

DWORD LocalServer::Start(std::string_view name, ChannelKind kind, PeerRule rule, const Options& options,
                         Handler handler) {
  if (state_) return ERROR_BUSY;
  if (options.maxClients == 0 || options.maxWaiting == 0 || !handler) return ERROR_INVALID_PARAMETER;
  auto state = std::make_shared<ServerState>();
  if (const DWORD error = state->listener.Listen(name, kind, std::move(rule)); error != ERROR_SUCCESS) return error;
  const auto event = [] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); };
  state->stop = ForkClosedFd::Open(event);
  state->handlerDone = ForkClosedFd::Open(event);
  if (!state->stop.Valid() || !state->handlerDone.Valid()) return ERROR_NOT_ENOUGH_MEMORY;
  state->handler = std::move(handler);
  state->options = options;
  state->owner = ::getpid();
  state->accepting = true;
  const bool waits = options.firstWordPatience.has_value();
  if (!StartHostThread([state, waits] { waits ? WaitingLoop(state) : AcceptLoop(state); }))
    return ERROR_NOT_ENOUGH_MEMORY;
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
