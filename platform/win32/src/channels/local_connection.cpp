// One end of a connection of a local channel.
#include "kernel/descriptor_wait.h"
#include "kernel/fork_closed_fd.h"
#include "channels/local_channel_folder.h"

#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace plat {
namespace {

using detail::ForkClosedFd;

// Real milliseconds between tries to connect while the listener's queue is full: the
// listener taking connections is no matter of the platform clock (which a test may hold).
constexpr int kConnectPause = 10;

// An absent deadline never runs out; otherwise time is left only while NowNanos is still before
// it.
bool TimeLeft(std::optional<std::uint64_t> deadline) { return !deadline || NowNanos() < *deadline; }

// A missing folder or name and a socket file nobody listens on (ECONNREFUSED) all read as
// ERROR_FILE_NOT_FOUND; permission errors read as ERROR_ACCESS_DENIED, and anything else as
// ERROR_GEN_FAILURE.
DWORD ConnectError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

LocalConnection::LocalConnection() : socket_(std::make_unique<ForkClosedFd>()) {}

LocalConnection::LocalConnection(ForkClosedFd socket, ChannelKind kind, const PeerCredentials& peer)
    : socket_(std::make_unique<ForkClosedFd>(std::move(socket))), kind_(kind), peer_(peer) {}

// A moved-from connection has a null socket_, which Descriptor reports as -1, so Send and Receive
// on it fail.
LocalConnection::LocalConnection(LocalConnection&&) noexcept = default;
LocalConnection& LocalConnection::operator=(LocalConnection&&) noexcept = default;
LocalConnection::~LocalConnection() = default;

std::optional<LocalConnection> LocalConnection::Connect(std::string_view name, ChannelKind kind,
                                                        std::optional<std::uint64_t> deadline, DWORD* error) {
  // Sets *error only when the caller passed a place for it.
  const auto fail = [error](DWORD why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (!detail::IsChannelName(name)) return fail(ERROR_INVALID_NAME);
  const UniqueFd folder = detail::OpenFolderToConnect();
  if (!folder.valid()) return fail(ConnectError(errno));
  // Nonblocking, so a full listener queue makes connect fail with EAGAIN instead of blocking. The
  // loop then retries every kConnectPause milliseconds until the deadline, ending in
  // ERROR_PIPE_BUSY, or it retries forever when there is no deadline.
  ForkClosedFd socket = ForkClosedFd::Open(
      [kind] { return ::socket(AF_UNIX, detail::SocketType(kind) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
  if (!socket.Valid()) return fail(ERROR_GEN_FAILURE);
  const detail::ChannelAddress address = detail::AddressIn(folder.get(), name);
  for (;;) {
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) break;
    if (errno != EAGAIN && errno != EINTR) return fail(ConnectError(errno));
    if (!TimeLeft(deadline)) return fail(ERROR_PIPE_BUSY);
    ::poll(nullptr, 0, kConnectPause);
  }
  // The listener's credentials become the connection's peer.
  const auto listener = detail::CredentialsOf(socket.Get());
  if (!listener) return fail(ERROR_GEN_FAILURE);
  return LocalConnection(std::move(socket), kind, *listener);
}

bool LocalConnection::Send(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> deadline) const {
  const int fd = Descriptor();
  if (fd < 0) return false;
  // Tried at once; waited for only while the other end's buffer is full.
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    // A message goes whole or the send counts as failed; a stream goes on with the unsent rest. An
    // empty span returns true.
    if (sent > 0 && kind_ == ChannelKind::kMessages) return static_cast<std::size_t>(sent) == bytes.size();
    if (sent > 0) bytes = bytes.subspan(static_cast<std::size_t>(sent));
    if (bytes.empty()) return true;
    // Waits for room only after EAGAIN or a zero count, and retries at once after EINTR or
    // progress. A failed wait, for example one past its deadline, ends in false.
    if (sent <= 0 && (sent == 0 || errno == EAGAIN) && !WaitForDescriptor(fd, POLLOUT, deadline)) return false;
  }
}

std::optional<std::size_t> LocalConnection::Receive(std::span<std::uint8_t> into,
                                                    std::optional<std::uint64_t> deadline) const {
  const int fd = Descriptor();
  if (fd < 0) return std::nullopt;
  // MSG_TRUNC makes recv report a message's full length, so a result above into.size() means the
  // message was cut.
  const int flags = MSG_DONTWAIT | (kind_ == ChannelKind::kMessages ? MSG_TRUNC : 0);
  // Tried at once; waited for only while nothing is there.
  for (;;) {
    const ssize_t received = ::recv(fd, into.data(), into.size(), flags);
    if (received > 0) return static_cast<std::size_t>(received);
    // Zero means the peer closed.
    if (received == 0 || (errno != EAGAIN && errno != EINTR)) return std::nullopt;
    if (errno == EAGAIN && !WaitForDescriptor(fd, POLLIN, deadline)) return std::nullopt;
  }
}

void LocalConnection::Shutdown() const {
  // Ends both directions but keeps the descriptor open until destruction.
  if (const int fd = Descriptor(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int LocalConnection::Descriptor() const { return socket_ ? socket_->Get() : -1; }

}  // namespace plat
