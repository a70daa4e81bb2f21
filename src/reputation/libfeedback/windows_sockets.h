// The library's use of Windows Sockets: started at set-up, stopped at shut-down, and the
// resolution of the server's name while it runs.
#pragma once

#include <optional>
#include <string>

namespace feedback {

// Windows Sockets 2.0; false when it cannot be started.
bool StartSockets();
void StopSockets();

// The first IPv4 address of a host name or address text, as numeric text; nothing when the
// name does not resolve.
std::optional<std::string> ResolveIpv4(const char* host);
// The same for an IPv4 address text only, never asking a resolver.
std::optional<std::string> NumericIpv4(const char* text);

}  // namespace feedback
