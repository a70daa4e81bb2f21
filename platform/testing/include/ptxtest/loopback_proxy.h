// An HTTP CONNECT proxy on loopback for tests. It answers each CONNECT request as its
// options say (or as the script says for that request), records every request text with
// the connection it came on, and after a 200 answer relays bytes both ways between the
// client and a target port on loopback (the loopback TLS server, say).
//
// Answers by the request's credentials, when no script entry decides:
//   none       200 when `openWithoutCredentials`, 403 when `forbid`, else 407 offering
//              `offers` (with "Connection: close" when `closeAfterChallenge`);
//   Basic      200 for `basicCredentials` ("user:password" or "user@domain:password"),
//              else the 407;
//   NTLM       a real acceptor (gss-ntlmssp) checking the user file `ntlmUserFile`
//              ("DOMAIN:USER:PASSWORD" lines): its challenge in a 407 that keeps the
//              connection, then 200 when the user's answer is right, else the 407;
//   Negotiate  there is no KDC: the 407.
// Every answer is sent in writes of at most `answerPiece` bytes (0: one write).
//
// Every wait is bounded (kSessionLimit) and ends when the proxy goes away; the destructor
// closes every connection and joins every thread.
#pragma once

#include <ptxtest/loopback_listener.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ptxtest {

enum class ProxyReply {
  kByRules,    // as the options say
  kOpen,       // 200
  kChallenge,  // the 407 of the options
  kForbidden,  // 403
  kHangUp,     // closes the connection without an answer
  kNotHttp,    // an answer that is no HTTP status line
};

struct LoopbackProxyOptions {
  std::vector<std::string> offers = {"Basic", "NTLM", "Negotiate"};  // in the 407's headers
  bool closeAfterChallenge = false;
  bool openWithoutCredentials = false;
  bool forbid = false;
  std::string basicCredentials;        // "" accepts no Basic credentials
  std::filesystem::path ntlmUserFile;  // "" accepts no NTLM user
  std::vector<ProxyReply> script;      // by request number, over all connections
  std::string openExtraHeaders;        // lines ("Name: value\r\n") added to the 200 answer
  std::size_t answerPiece = 0;
  std::uint16_t relayPort = 0;  // 0: no relay after 200
};

struct ProxyRequestRecord {
  int connection = 0;  // 1 for the first connection the proxy took, ...
  std::string text;    // the whole request, header block included
};

class LoopbackProxy {
 public:
  static constexpr std::chrono::seconds kSessionLimit{30};

  explicit LoopbackProxy(LoopbackProxyOptions options = {});
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::uint16_t port() const { return listener_->port(); }
  std::vector<ProxyRequestRecord> Requests() const;
  int Connections() const { return listener_->connections(); }
  // Waits (at most `limit`) until `count` requests have been answered.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit = kSessionLimit) const;

 private:
  class Session;
  ProxyReply Scripted(std::size_t index) const;
  // Keeps the request; its number from 0.
  std::size_t Record(int connection, std::string text);

  const LoopbackProxyOptions options_;
  mutable std::mutex lock_;
  mutable std::condition_variable answered_;
  std::vector<ProxyRequestRecord> requests_;
  std::size_t answeredCount_ = 0;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<LoopbackListener> listener_;  // made last, stopped first
};

}  // namespace ptxtest
