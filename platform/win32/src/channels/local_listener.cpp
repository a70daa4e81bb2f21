// A listener of a local channel: its name in the channel folder, and the check of every
// peer before anything is read from it.
#include "kernel/fork_closed_fd.h"
#include "channels/local_channel_folder.h"

#include <win32/channels/local_channel.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {
namespace {

using detail::ForkClosedFd;

// Anyone who reaches the folder may connect: the listener's peer rule decides who is
// served.
constexpr mode_t kSocketMode = 0666;
constexpr int kBacklog = 64;

DWORD BindError(int error) {
  switch (error) {
    case EADDRINUSE: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

struct detail::ListenerState {
  ForkClosedFd socket;
  ForkClosedFd folder;
  std::string name;
  ChannelKind kind = ChannelKind::kMessages;
  PeerRule rule;
  dev_t device = 0;  // the socket file this listener made
  ino_t inode = 0;
};

LocalListener::LocalListener() = default;
LocalListener::LocalListener(LocalListener&&) noexcept = default;
LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
LocalListener::~LocalListener() { Close(); }

DWORD LocalListener::Listen(std::string_view name, ChannelKind kind, PeerRule rule) {
  if (state_) return ERROR_BUSY;
  if (!detail::IsChannelName(name)) return ERROR_INVALID_NAME;
  if (!rule) return ERROR_INVALID_PARAMETER;
  auto state = std::make_unique<detail::ListenerState>();
  if (const DWORD error = detail::OpenFolderToListen(state->folder); error != ERROR_SUCCESS) return error;
  const int folder = state->folder.Get();
  const detail::FolderLock lock(folder);
  if (!lock.Held()) return ERROR_ACCESS_DENIED;
  detail::RemoveStaleNames(folder, kind);

  state->socket = ForkClosedFd::Open(
      [kind] { return ::socket(AF_UNIX, detail::SocketType(kind) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
  if (!state->socket.Valid()) return BindError(errno);
  const std::string file(name);
  const detail::ChannelAddress address = detail::AddressIn(folder, name);
  const auto bind = [&] {
    return ::bind(state->socket.Get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0;
  };
  if (!bind()) {
    const int error = errno;
    // A socket file that nobody listens on any more is left over: it goes.
    struct stat status{};
    const bool leftOver = error == EADDRINUSE && ::fstatat(folder, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISSOCK(status.st_mode) && !detail::SomeoneListens(folder, name, kind);
    if (!leftOver) return BindError(error);
    if (::unlinkat(folder, file.c_str(), 0) != 0 || !bind()) return BindError(errno);
  }
  struct stat made{};
  if (::fstatat(folder, file.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fchmodat(folder, file.c_str(), kSocketMode, 0) != 0 || ::listen(state->socket.Get(), kBacklog) != 0) {
    const int error = errno;
    static_cast<void>(::unlinkat(folder, file.c_str(), 0));
    return BindError(error);
  }
  state->name = file;
  state->kind = kind;
  state->rule = std::move(rule);
  state->device = made.st_dev;
  state->inode = made.st_ino;
  state_ = std::move(state);
  return ERROR_SUCCESS;
}

int LocalListener::Descriptor() const { return state_ ? state_->socket.Get() : -1; }

std::optional<LocalConnection> LocalListener::Accept() {
  if (!state_) return std::nullopt;
  const int listener = state_->socket.Get();
  ForkClosedFd client =
      ForkClosedFd::Open([listener] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
  if (!client.Valid()) return std::nullopt;
  // Checked before anything is read: a refused peer is closed unread.
  const auto peer = detail::CredentialsOf(client.Get());
  if (!peer || !state_->rule(*peer)) return std::nullopt;
  return LocalConnection(std::move(client), state_->kind, *peer);
}

void LocalListener::Close() {
  if (!state_) return;
  const std::unique_ptr<detail::ListenerState> state = std::move(state_);
  // In a forked child the listener was never this process's: its name stays.
  if (!state->socket.Valid()) return;
  // The name goes only while it is still the file this listener made.
  struct stat status{};
  const int folder = state->folder.Get();
  const detail::FolderLock lock(folder);
  if (::fstatat(folder, state->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == state->device &&
      status.st_ino == state->inode)
    static_cast<void>(::unlinkat(folder, state->name.c_str(), 0));
}

}  // namespace plat
