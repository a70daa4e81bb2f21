/*
 * Names and places the Unix-domain sockets that processes on one machine root listen on, all in
 * one folder below the root, each named "<kind>-<process id>-<start>" after the process it belongs
 * to. A listener opens and checks the folder and can sweep names whose process has ended and whose
 * socket nobody serves; a connector opens the folder only to address sockets through its
 * descriptor. Peer credentials let a side accept only its own user.
 */
#include "channels/local_channel_folder.h"

#include "kernel/process_mark.h"

#include <win32/files/machine.h>
#include <winerror.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>

namespace plat {
namespace {

// With "/proc/self/fd/" (14 bytes), a descriptor number and a slash, an 80-byte name still fits
// the 108-byte sun_path of Linux with its terminator.
constexpr std::size_t kMaxName = 80;
constexpr mode_t kFolderMode = 0755;

// The number that ends `text` after its last '-', and what comes before that '-'.
std::optional<std::uint64_t> TrailingNumber(std::string_view& text) {
  const auto dash = text.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  const std::string_view digits = text.substr(dash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  text = text.substr(0, dash);
  return value;
}

// The process whose life a name belongs to ("<kind>-<id>-<start>").
std::optional<ProcessMark> ProcessOfName(std::string_view name) {
  // From "services-42-7": start 7, id 42; an id of 0 or above 32 bits, or no kind before it, gives
  // nullopt.
  const auto start = TrailingNumber(name);
  const auto id = start ? TrailingNumber(name) : std::nullopt;
  if (!id || *id == 0 || *id > 0xFFFFFFFFu || name.empty()) return std::nullopt;
  return ProcessMark{static_cast<DWORD>(*id), *start};
}

bool IsSocketIn(int folder, const char* name) {
  struct stat status{};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

std::filesystem::path LocalChannelFolder() { return MachineRoot() / "platform" / "run"; }

std::string ProcessChannelName(std::string_view kind, DWORD processId, std::uint64_t processStart) {
  return std::string(kind) + "-" + std::to_string(processId) + "-" + std::to_string(processStart);
}

std::optional<std::uint64_t> ProcessStartTime(DWORD processId) {
  const auto mark = MarkOf(processId);
  if (!mark) return std::nullopt;
  return mark->start;
}

bool SameUser(const PeerCredentials& peer) { return peer.uid == ::geteuid(); }

}  // namespace plat

namespace plat::detail {

bool IsChannelName(std::string_view name) {
  // No leading dot, so "." and ".." never count, and no slash, so a name is always one entry of
  // the folder.
  if (name.empty() || name.size() > kMaxName || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

int SocketType(ChannelKind kind) { return kind == ChannelKind::kStream ? SOCK_STREAM : SOCK_SEQPACKET; }

ChannelAddress AddressIn(int folder, std::string_view name) {
  ChannelAddress result;
  result.address.sun_family = AF_UNIX;
  // The socket is reached through the folder's open descriptor, so the path stays short whatever
  // the folder's real path is.
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(name);
  path.copy(result.address.sun_path, sizeof result.address.sun_path - 1);  // fits: names are short
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

UniqueFd OpenFolderToConnect() {
  // Unlike OpenFolderToListen this creates nothing; O_PATH needs no read right on the folder.
  return UniqueFd(::open(LocalChannelFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

DWORD OpenFolderToListen(ForkClosedFd& folder) {
  const std::filesystem::path path = LocalChannelFolder();
  MakeFolder(path, kFolderMode);
  folder = ForkClosedFd::Open([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (!IsOwnedFolder(folder.Get())) {
    folder.Reset();
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

bool SomeoneListens(int folder, std::string_view name, ChannelKind kind) {
  // Probed with a socket of the other kind: the system tells a live socket (EPROTOTYPE)
  // from a file whose socket is gone (ECONNREFUSED) without queueing a connection at the
  // listener, which would take it for a client.
  const int probeType = SocketType(kind == ChannelKind::kStream ? ChannelKind::kMessages : ChannelKind::kStream);
  const ForkClosedFd probe =
      ForkClosedFd::Open([probeType] { return ::socket(AF_UNIX, probeType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
  if (!probe.Valid()) return true;  // cannot tell: keep the name
  const ChannelAddress address = AddressIn(folder, name);
  if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) return true;
  // ENOENT means the file is gone as well; any other failure, EPROTOTYPE included, counts as a
  // live listener.
  return errno != ECONNREFUSED && errno != ENOENT;
}

void RemoveStaleNames(int folder, ChannelKind kind) {
  // A second descriptor of the folder, because closedir closes the one fdopendir takes while
  // `folder` stays the caller's.
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(listing.valid() ? ::fdopendir(listing.get()) : nullptr,
                                                      &::closedir);
  if (!directory) return;
  static_cast<void>(listing.release());  // the listing owns it now
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    const auto process = IsChannelName(name) ? ProcessOfName(name) : std::nullopt;
    // Only sockets named for a process that has ended are candidates, e.g. "services-42-7" once
    // process 42 started at 7 is gone.
    if (!process || StillRuns(*process) || !IsSocketIn(folder, entry->d_name)) continue;
    if (!SomeoneListens(folder, name, kind)) static_cast<void>(::unlinkat(folder, entry->d_name, 0));
  }
}

std::optional<PeerCredentials> CredentialsOf(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED gives the peer's pid, uid and gid as they were when it connected; a failure or a
  // short answer gives nullopt.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return PeerCredentials{peer.pid, peer.uid, peer.gid};
}

}  // namespace plat::detail
