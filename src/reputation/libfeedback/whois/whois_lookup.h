// One whois lookup over the network: the server of the domain's top-level domain, found in
// a public DNS directory of whois servers, asked on TCP port 43, and the one server its
// answer refers to ("Whois Server:") asked again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "reputation/libfeedback/transmission/feedback_wait.h"

namespace feedback {

// "<tld>" + the suffix names the top-level domain's whois server.
inline constexpr char kWhoisDirectorySuffix[] = ".whois-servers.net";
inline constexpr std::uint16_t kWhoisPort = 43;
inline constexpr std::size_t kMaxWhoisName = 1024;  // top-level domains and referred names stay below

// The port whois servers are asked on; tests move it to their double's.
std::uint16_t WhoisPort();
void SetWhoisPort(std::uint16_t port);

// The referred server's name in an answer: the text after "Whois Server:" up to the line
// feed that follows, blanks and carriage returns trimmed. Nothing without a referral; an
// empty name when the label is there but names nothing.
std::optional<std::string_view> ReferredServer(std::string_view answer);

// Runs the lookup into `buffer` (at least 2 bytes; one stays free for the terminator):
// frc_OK with the answer's length, frc_TIMEOUT or frc_GENERIC_ERROR (the buffer then empty).
int LookUpWhois(std::string_view domain, const Deadline& deadline, Waiter& waiter, char* buffer, std::size_t size,
                std::size_t& length);

}  // namespace feedback
