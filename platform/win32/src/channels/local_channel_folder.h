// The folder of the machine root's local channels and the names in it.
#pragma once

#include "files/private_folder.h"
#include "kernel/fork_closed_fd.h"
#include <win32/base/unique_fd.h>

#include <win32/channels/local_channel.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace plat::detail {

// Whether `name` may name a channel: letters, digits, '.', '_', '+' and '-', not
// starting with '.' (the folder's own files do), at most 80 characters.
bool IsChannelName(std::string_view name);

int SocketType(ChannelKind kind);

// The address of `name` in the folder open as `folder`: the folder is reached through
// its descriptor, so that the address fits however deep the machine root lies and a
// folder checked once is the folder used.
struct ChannelAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};
ChannelAddress AddressIn(int folder, std::string_view name);

// The channel folder, opened only to reach names in it; invalid when it cannot be
// reached.
UniqueFd OpenFolderToConnect();

// The channel folder, made when missing (only its owner may create names in it), opened
// for listening: ERROR_SUCCESS, or ERROR_ACCESS_DENIED when it is not a folder that only
// this process's user (or the superuser) owns and may write.
DWORD OpenFolderToListen(ForkClosedFd& folder);

// The folder's lock (FolderLock, files/private_folder.h) orders listeners: a stale name
// is removed and taken again by one listener at a time.

// Whether a process listens under `name` (a listener of `kind`): the name's socket is
// still open. The listener sees nothing of the question.
bool SomeoneListens(int folder, std::string_view name, ChannelKind kind);

// Removes the names of ended processes (see ProcessChannelName) that nobody listens on.
// The caller holds the folder's lock.
void RemoveStaleNames(int folder, ChannelKind kind);

// The system's record of the peer of a connected socket.
std::optional<PeerCredentials> CredentialsOf(int socket);

}  // namespace plat::detail
