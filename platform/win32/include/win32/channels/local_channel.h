// Local channels: how processes of one machine root talk to each other (service controls,
// and every other channel between processes).
//
// A channel is a Unix domain socket in the file system, in the folder "platform/run" below
// the machine root, never in the abstract namespace (where any local user could take a
// name first). The folder belongs to the user whose processes listen there and only that
// user may create names in it: a listener refuses a folder that another user owns or may
// write. Any user who can reach the machine root may connect; what a listener accepts is
// decided by its peer rule, which it applies to the system's record of the peer
// (SO_PEERCRED) at once after accepting, before it reads a byte: a refused peer is
// dropped. A name that a process takes for its own life ("services-<id>-<start>") carries
// its process id and start time, so that a recycled process id never meets the name of
// an ended process; a listener removes the socket files of ended processes that nobody
// listens on any more. A forked child keeps none of its parent's channel descriptors.
#pragma once

#include <win32/base/types.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

namespace detail {
class ForkClosedFd;
struct ListenerState;
struct ServerState;
}  // namespace detail

// Who is at the other end of a connection, as the system recorded it when the
// connection was made (the listener: when it began to listen).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether a listener accepts a peer.
using PeerRule = std::function<bool(const PeerCredentials&)>;
// The peer runs as this process's effective user.
bool SameUser(const PeerCredentials& peer);

enum class ChannelKind {
  kMessages,  // packets, each received whole (or known to be cut)
  kStream,    // a byte stream
};

// The host folder of the machine root's channels.
std::filesystem::path LocalChannelFolder();

// The name of the channel `kind` of one life of a process ("<kind>-<id>-<start>"), and
// the start time that tells that life from others with the same id (nothing when no
// process has the id now).
std::string ProcessChannelName(std::string_view kind, DWORD processId, std::uint64_t processStart);
std::optional<std::uint64_t> ProcessStartTime(DWORD processId);

// One end of a connection. Deadlines are monotonic platform nanoseconds (NowNanos,
// DeadlineAfter); nothing: no limit.
class LocalConnection {
 public:
  LocalConnection();
  LocalConnection(LocalConnection&&) noexcept;
  LocalConnection& operator=(LocalConnection&&) noexcept;
  ~LocalConnection();

  // Connects to the channel `name` of this machine root; nothing when nobody listens
  // there or the listener's queue stays full until the deadline, and then, when `error`
  // is given, why: ERROR_FILE_NOT_FOUND (nobody listens), ERROR_PIPE_BUSY (the queue
  // stayed full), ERROR_ACCESS_DENIED (the folder cannot be reached), ERROR_INVALID_NAME,
  // ERROR_GEN_FAILURE.
  static std::optional<LocalConnection> Connect(std::string_view name, ChannelKind kind,
                                                std::optional<std::uint64_t> deadline, DWORD* error = nullptr);

  const PeerCredentials& Peer() const { return peer_; }
  // Sends all of `bytes` (one packet on a message channel); false when the time is up
  // first or the other end is gone.
  bool Send(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> deadline) const;
  // Receives what is there (one packet on a message channel) into `into`. The length of
  // what arrived, which for a packet longer than `into` is its whole length (the rest is
  // lost); nothing when the time is up first, the other end closed, or on an error.
  std::optional<std::size_t> Receive(std::span<std::uint8_t> into, std::optional<std::uint64_t> deadline) const;
  // Ends both directions at once: a Send or Receive waiting on another thread returns.
  void Shutdown() const;
  int Descriptor() const;

 private:
  friend class LocalListener;
  LocalConnection(detail::ForkClosedFd socket, ChannelKind kind, const PeerCredentials& peer);

  std::unique_ptr<detail::ForkClosedFd> socket_;
  ChannelKind kind_ = ChannelKind::kMessages;
  PeerCredentials peer_;
};

// A name of the channel folder that this process listens on, until Close or destruction,
// which remove the name.
class LocalListener {
 public:
  LocalListener();
  LocalListener(LocalListener&&) noexcept;
  LocalListener& operator=(LocalListener&&) noexcept;
  ~LocalListener();

  // Takes `name` (letters, digits, '.', '_', '+' and '-'; not starting with '.'; at most
  // 80 characters), the channel folder made when missing. ERROR_SUCCESS;
  // ERROR_ALREADY_EXISTS when a process listens under the name (or a file that is no
  // socket has it); ERROR_ACCESS_DENIED when
  // the folder is not this user's alone (or this process may not create names in it);
  // ERROR_INVALID_NAME; ERROR_INVALID_PARAMETER without a rule; ERROR_BUSY when this
  // listener already listens; another system error when the socket cannot be made.
  DWORD Listen(std::string_view name, ChannelKind kind, PeerRule rule);
  // A descriptor that is readable while a connection waits to be accepted.
  int Descriptor() const;
  // Takes one waiting connection, if there is one: a peer that the rule refuses is
  // closed unread and nothing is returned.
  std::optional<LocalConnection> Accept();
  void Close();

 private:
  std::unique_ptr<detail::ListenerState> state_;
};

// Serves the connections of one listener, each on a thread of its own, at most
// `maxClients` at once: a client that says nothing holds up only itself, and further
// clients wait in the listener's queue until a handler returns.
//
// With a patience for the first word, a connection gets its thread only once it has sent
// something: until then it waits without a thread, at most the patience (platform time)
// and at most `maxWaiting` of them at once, so that silent clients hold no handler and a
// client that speaks at once is served at once. One that spoke waits for a free handler
// within the same patience, and counts against `maxWaiting` as well: past it the silent
// one that waited longest is dropped, never one that spoke, and while those that spoke
// take every place no new connection is taken (it waits in the listener's queue).
//
// Shares: with a patience for the first word, each peer process (the system's record of
// the peer) may hold at most `maxPerPeer` handlers at once and have at most
// `maxWaitingPerPeer` connections waiting, so that one program that opens many
// connections leaves room for all others. A connection that spoke and found no handler
// within the patience (every handler busy, or its process's share taken) is turned away
// as busy; a process past its waiting share loses its own silent one that waited
// longest, or, when all of its waiting ones spoke, its own that spoke first (turned away
// as busy). Telling a connection that it is turned away as busy is the `busy` answer's
// work (without one it is closed unheard).
//
// Kept places: with a patience for the first word, a server may keep `keptClients`
// handlers and `keptWaiting` waiting places beyond the bounds for the peers its `kept`
// rule names (the programs a crowd must not keep out), so that many other processes, each
// within its share, cannot take every place. A peer is asked about only when the others'
// places are all taken. While every waiting place of the others is taken by connections
// that spoke, a new connection is still taken, to be looked at: one of a kept peer waits
// in a kept place, any other is closed unheard at once (it would wait for nothing).
class LocalServer {
 public:
  using Handler = std::function<void(LocalConnection&)>;

  struct Options {
    std::size_t maxClients = 1;
    std::optional<DWORD> firstWordPatience;  // milliseconds (PeerDeadlineAfter); nothing: none
    std::size_t maxWaiting = 128;
    // The shares of one peer process (0: none).
    std::size_t maxPerPeer = 0;
    std::size_t maxWaitingPerPeer = 0;
    // Answers a connection that spoke and is turned away for being full (its first word
    // waits to be read). Runs on the server's own thread: it must not wait (it sends with
    // a deadline that has passed already).
    Handler busy;
    // The peers that may take the kept places (none without it), asked on the server's
    // own thread.
    PeerRule kept;
    std::size_t keptClients = 0;
    std::size_t keptWaiting = 0;
  };

  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Listens as LocalListener::Listen does and starts serving; ERROR_INVALID_PARAMETER
  // without a handler or a bound; ERROR_NOT_ENOUGH_MEMORY when the serving thread cannot
  // start.
  DWORD Start(std::string_view name, ChannelKind kind, PeerRule rule, std::size_t maxClients, Handler handler);
  DWORD Start(std::string_view name, ChannelKind kind, PeerRule rule, const Options& options, Handler handler);
  // Stops taking connections, removes the name, shuts the open connections down and
  // waits until every handler has returned (so not from a handler). Only the process
  // that started the server stops it (a forked child's copy does nothing).
  void Stop();

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace plat
