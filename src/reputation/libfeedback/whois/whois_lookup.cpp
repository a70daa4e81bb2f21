/*
 * Runs one whois lookup. The text after the domain's last dot, plus the directory suffix, names
 * the server, which is reached by IPv4 on the configurable port. The domain is sent with a line
 * feed, and the answer is read until the server closes, the buffer fills or the deadline passes. A
 * "Whois Server:" referral closes the first connection and repeats the same query on the referred
 * server, whose answer replaces the first. Answers containing "No match for", and every failure,
 * leave the buffer zeroed and the length 0.
 */
#include "reputation/libfeedback/whois/whois_lookup.h"

#include <atomic>
#include <cstring>
#include <string>

#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/transmission/feedback_socket.h"
#include "reputation/libfeedback/windows_sockets.h"

namespace feedback {
namespace {

constexpr std::string_view kReferralLabel = "Whois Server:";
constexpr std::string_view kNoMatch = "No match for";

// Atomic, so a test can change the port while other threads read it.
std::atomic<std::uint16_t> g_whoisPort{kWhoisPort};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A passed deadline, or less than a millisecond left.
bool Expired(const Deadline& deadline) { return deadline && MillisUntil(*deadline) < 1; }

int Connect(const std::string& host, const Deadline& deadline, Waiter& waiter, UniqueSocket& socket) {
  const auto address = ResolveIpv4(host.c_str());
  if (!address) return frc_GENERIC_ERROR;
  const int connected = ConnectTcp(*address, WhoisPort(), deadline, waiter, socket);
  if (connected == frc_OK) return frc_OK;
  // Every failure other than a timeout, including a name that does not resolve, is reported as
  // frc_GENERIC_ERROR.
  return connected == frc_TIMEOUT ? frc_TIMEOUT : frc_GENERIC_ERROR;
}

// Sends the query, then receives until the buffer is full (one byte free), the server closes
// or the deadline passes.
int Exchange(int socket, std::string_view query, const Deadline& deadline, Waiter& waiter, char* buffer, std::size_t size,
             std::size_t& length) {
  // Checked before anything is sent, so an already expired deadline causes no traffic.
  if (Expired(deadline)) return frc_TIMEOUT;
  std::memset(buffer, 0, size);
  length = 0;
  const int sent = SendAll(socket, query, deadline, waiter);
  if (sent != frc_OK) return sent == frc_TIMEOUT ? frc_TIMEOUT : frc_GENERIC_ERROR;
  // Any non-OK result of ReceiveSome ends the reading, and whatever arrived until then is kept as
  // the answer.
  while (length + 1 < size) {
    std::size_t received = 0;
    const int got = ReceiveSome(socket, buffer + length, size - 1 - length, received, deadline, waiter);
    if (got != frc_OK) break;
    length += received;
  }
  buffer[length] = '\0';
  // Nothing received counts as a timeout, whatever ended the reading.
  return length == 0 ? frc_TIMEOUT : frc_OK;
}

}  // namespace

std::uint16_t WhoisPort() { return g_whoisPort; }
void SetWhoisPort(std::uint16_t port) { g_whoisPort = port; }

std::optional<std::string_view> ReferredServer(std::string_view answer) {
  // The returned view points into `answer`, and only the first label is used: "Whois Server:
  // whois.example.net\r\n" gives "whois.example.net".
  const std::size_t label = answer.find(kReferralLabel);
  if (label == std::string_view::npos) return std::nullopt;
  const std::size_t start = label + kReferralLabel.size();
  const std::size_t end = answer.find('\n', start);
  // A label with no line feed after it gives nothing.
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view name = answer.substr(start, end - start);
  while (!name.empty() && Blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && Blank(name.back())) name.remove_suffix(1);
  return name;
}

int LookUpWhois(std::string_view domain, const Deadline& deadline, Waiter& waiter, char* buffer, std::size_t size,
                std::size_t& length) {
  std::memset(buffer, 0, size);
  length = 0;
  const std::size_t dot = domain.rfind('.');
  // "localhost" and "example." have no top-level part to use.
  if (dot == std::string_view::npos || dot + 1 == domain.size()) return frc_GENERIC_ERROR;
  const std::string_view topLevel = domain.substr(dot + 1);
  if (topLevel.size() >= kMaxWhoisName || domain.size() >= kMaxWhoisName - 1) return frc_GENERIC_ERROR;

  UniqueSocket socket;
  if (const int connected = Connect(std::string(topLevel) + kWhoisDirectorySuffix, deadline, waiter, socket);
      connected != frc_OK) {
    return connected;
  }
  const std::string query = std::string(domain) + "\n";
  int result = Exchange(socket.get(), query, deadline, waiter, buffer, size, length);
  if (result == frc_OK) {
    if (const auto referred = ReferredServer(std::string_view(buffer, length))) {
      // Copied because the view points into the buffer, which the next Exchange zeroes and
      // overwrites.
      const std::string server(*referred);
      socket.reset();
      if (server.empty() || server.size() >= kMaxWhoisName) {
        result = frc_GENERIC_ERROR;
      } else if (Expired(deadline)) {
        result = frc_TIMEOUT;
      } else if ((result = Connect(server, deadline, waiter, socket)) == frc_OK) {
        result = Exchange(socket.get(), query, deadline, waiter, buffer, size, length);
      }
    }
  }
  socket.reset();
  // Matched anywhere in the final answer.
  if (result == frc_OK && std::string_view(buffer, length).find(kNoMatch) != std::string_view::npos) {
    result = frc_GENERIC_ERROR;
  }
  if (result != frc_OK) {
    std::memset(buffer, 0, size);
    length = 0;
  }
  return result;
}

}  // namespace feedback
