// The HTTP proxy's CONNECT tunnel to the feedback server.
#pragma once

#include <cstdint>
#include <string>

#include "reputation/libfeedback/transmission/feedback_wait.h"

namespace feedback {

class SecretText;

// Asks the proxy on `socket` for a tunnel to the server's numeric address and port, with
// Basic credentials when there are some, and reads its answer: frc_OK for a 200,
// frc_NETWORK_CONNECT for any other answer or a closed connection, frc_NETWORK_WRITE,
// frc_NETWORK_READ (a read error, or more than 4,095 bytes without the end of the answer),
// frc_BAD_ARG (a request longer than 4,095 bytes) or frc_TIMEOUT.
int OpenTunnel(int socket, const std::string& serverAddress, std::uint16_t serverPort, const SecretText& credentials,
               const Deadline& deadline, Waiter& waiter);

}  // namespace feedback
