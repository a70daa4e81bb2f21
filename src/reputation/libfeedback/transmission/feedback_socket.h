// The TCP side of a transmission: connecting on loopback or farther with the waits of the
// transmission, sending and receiving in the clear (the proxy's tunnel), and the socket
// under the TLS connection. Sockets are non-blocking; nothing raises SIGPIPE.
#pragma once

#include <openssl/bio.h>
#include <win32/base/unique_fd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reputation/libfeedback/transmission/feedback_wait.h"

namespace feedback {

// A socket closed with its owner (the platform's owner of a host descriptor).
using UniqueSocket = plat::UniqueFd;

// Connects to a numeric IPv4 address and port without Nagle's delay: frc_OK,
// frc_NETWORK_CONNECT, or frc_TIMEOUT when the deadline passes or has passed (or shut-down
// begins) first.
int ConnectTcp(const std::string& address, std::uint16_t port, const Deadline& deadline, Waiter& waiter, UniqueSocket& socket);

// Sends all of `bytes`: frc_OK, frc_NETWORK_WRITE or frc_TIMEOUT.
int SendAll(int socket, std::string_view bytes, const Deadline& deadline, Waiter& waiter);

// Receives what has arrived, at most `room` bytes, into `into` (at least one byte):
// frc_OK, frc_NETWORK_CONNECT when the peer closed, frc_NETWORK_READ or frc_TIMEOUT.
int ReceiveSome(int socket, char* into, std::size_t room, std::size_t& received, const Deadline& deadline, Waiter& waiter);

// Ends sending (the peer gets what was sent, then the end) and reads away what the peer sends
// until it closes too, the deadline passes or shut-down begins: a socket then closes without
// unread bytes, which would reset the connection and drop what the peer has not read yet.
void FinishSending(int socket, const Deadline& deadline, Waiter& waiter);

// A BIO over the socket (which it does not close) for the TLS connection; null without memory.
BIO* NewSocketBio(int socket);

}  // namespace feedback
