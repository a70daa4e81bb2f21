// A double of the reputation cloud service on loopback, on the loopback TLS server. It reads
// the framed queries a client sends (with a frame and packet reader of its own, so that each
// side checks the other), answers a connection query for each address from its table, a URL
// query with the fields of each URL it asks about from its URL table (in the order asked),
// and any other query from the fields scripted for its group's tag, always with the query's
// sequence number, records what it got (behind a CONNECT request of its client's, when
// asked), and misbehaves on request: late, silent, with a wrong magic, version or flag, a
// header split over two records, replies out of order, a close, an
// oversize payload.
//
// Every wait is bounded; the destructor closes every connection and joins every thread. The
// requests read are kept for their owner up to kKeptRequests of them and kKeptBytes of
// payload (the oldest go first beyond either); an owner that serves for long takes them.
#pragma once

#include <ptxtest/loopback_tls_server.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ptxtest {

// The answer for one address.
struct CloudRating {
  std::int16_t reputation = 0;
  std::uint16_t timeToLive = 0;
  std::string code = "00";  // two characters
  // Further answer fields (tag, value bytes), after the address's own, e.g. throttle fields.
  std::vector<std::pair<std::uint16_t, std::string>> extra;
};

// What the double does with one request.
enum class CloudAction {
  kAnswer,
  kSilence,       // never answers this request
  kWrongMagic,    // the answer's frame carries another magic
  kWrongVersion,  // ... version 2
  kWrongFlag,     // ... flag 1 (a request's)
  kSplitHeader,   // the answer's header in two records, 10 and 6 bytes
  kHoldForNext,   // answered after the next answer, with it (held answers in a row leave together)
  kOversize,      // a frame that announces 65,537 bytes of payload
  kClose,         // closes the connection instead of answering
  kWrongSequence, // answers with a sequence number no request has
};

struct CloudScriptEntry {
  CloudAction action = CloudAction::kAnswer;
  std::chrono::milliseconds delay{0};  // before the answer leaves
};

struct LoopbackCloudOptions {
  LoopbackTlsServerOptions tls;
  bool refuseHandshake = false;  // closes every connection before the handshake
  // By request number over all connections (beyond its end: answer at once).
  std::vector<CloudScriptEntry> script;
  // By connection number (1 for the first): the connection closes after this many answers (0: never).
  std::map<int, int> closeAfter;
  CloudRating unknown;  // the answer for an address not in the table
  // Asked for an address not in the table, at each query: its answer, when it has one
  // (before `unknown`).
  std::function<std::optional<CloudRating>(const std::string& address)> lookup;
  // The client reaches the double as its HTTP proxy: each connection begins with a
  // CONNECT request in the clear, answered 200, before the handshake.
  bool behindConnect = false;
};

// One answer or query field: tag and value bytes.
using CloudField = std::pair<std::uint16_t, std::string>;

// One query as the double read it.
struct CloudRequest {
  int connection = 0;  // 1 for the first connection the double took
  std::uint32_t sequence = 0;
  std::uint16_t relayId = 0;
  std::string address1;  // text ("192.0.2.1", "2001:db8::1")
  std::string address2;
  std::uint16_t port1 = 0;
  std::uint16_t port2 = 0;
  std::uint8_t protocol = 0;
  std::size_t payloadSize = 0;
  std::uint16_t group = 0;          // the query group's tag (0: none read)
  std::vector<CloudField> fields;  // the query group's fields, in order
  std::vector<std::string> urls;   // the texts of its URL query fields, in order
};

class LoopbackCloud {
 public:
  static constexpr std::chrono::seconds kSessionLimit{30};
  static constexpr std::size_t kKeptRequests = 4096;
  static constexpr std::size_t kKeptBytes = 16u << 20;

  explicit LoopbackCloud(LoopbackCloudOptions options = {});
  ~LoopbackCloud();
  LoopbackCloud(const LoopbackCloud&) = delete;
  LoopbackCloud& operator=(const LoopbackCloud&) = delete;

  std::uint16_t port() const { return server_->port(); }
  void SetRating(const std::string& address, CloudRating rating);
  // The answer's fields to a query whose group has this tag (not a connection query's).
  void SetGroupAnswer(std::uint16_t group, std::vector<CloudField> fields);
  // The answer's fields for a URL asked by its text as sent (a URL without an entry gets a
  // result of reputation 15 and nothing else, which leaves it unrated).
  void SetUrlAnswer(const std::string& url, std::vector<CloudField> fields);
  // The requests kept, in the order read.
  std::vector<CloudRequest> Requests() const;
  // The requests kept, which are no longer kept then.
  std::vector<CloudRequest> TakeRequests();
  int Connections() const;
  // Waits until `count` requests have been read in all (taken or not).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit = kSessionLimit) const;

  // The double's frame and packet forms, for tests that want to check bytes.
  static std::string Frame(const std::string& payload, std::uint32_t magic, std::uint32_t version, std::uint16_t flag,
                           std::uint16_t relay, std::uint32_t length);
  // Reads a query's packet (its query group's tag and fields); false when it is not a
  // connection query.
  static bool ReadQuery(const std::string& packet, CloudRequest& out);
  std::string Answer(CloudRequest request) const;

 private:
  void Serve(TlsSession& session);
  CloudScriptEntry Scripted(std::size_t index) const;

  const LoopbackCloudOptions options_;
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::map<std::string, CloudRating> table_;
  std::map<std::uint16_t, std::vector<CloudField>> groupAnswers_;
  std::map<std::string, std::vector<CloudField>> urlAnswers_;
  std::deque<CloudRequest> requests_;
  std::size_t keptBytes_ = 0;
  std::size_t read_ = 0;  // requests read in all
  int connections_ = 0;
  std::unique_ptr<LoopbackTlsServer> server_;  // made last, stopped first
};

}  // namespace ptxtest
