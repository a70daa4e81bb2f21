// A double of the feedback service on the loopback TLS server: it demands the client's
// certificate, reads batches and their records with a reader of its own and keeps them per
// connection. It can also stall (before or after the handshake) or cut a connection in the
// middle of a batch.
#pragma once

#include <ptxtest/loopback_tls_server.h>
#include <ptxtest/patience.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace feedbacktest {

struct ReceivedRecord {
  std::uint8_t type = 0;
  std::vector<std::pair<std::uint8_t, std::string>> fields;  // tag and value, in order
  std::string bytes;                                          // the whole record

  // The value of the first field with `tag`; null when there is none.
  const std::string* Field(std::uint8_t tag) const;
  std::vector<std::uint8_t> Tags() const;
};

struct ReceivedBatch {
  std::string bytes;  // header included
  std::uint16_t port = 0;
  std::vector<ReceivedRecord> records;
};

// Reads the whole batches of `stream` from `offset` on, moving `offset` past them; false, with
// the reason, when the bytes are no batch or hold no sound records.
bool ReadBatches(const std::string& stream, std::size_t& offset, std::vector<ReceivedBatch>& batches, std::string& failure);

struct ReceivedConnection {
  std::vector<ReceivedBatch> batches;
  std::size_t bytesAfterLastBatch = 0;  // the start of a batch that never came whole
  std::string failure;                  // what the reader found wrong
};

enum class ServerBehaviour {
  kReceive,               // reads batches until the client closes
  kReceiveAfterAPause,    // the same, after a pause of 300 ms once the handshake is done
  kStallBeforeHandshake,  // takes the connection and says nothing
  kStallAfterHandshake,   // completes the handshake, then reads nothing
  kCutMidBatch,           // reads one batch through a small receive buffer, then closes unread
};

class FeedbackServer {
 public:
  // `sessionTickets`: what the server sends after the handshake (TLS 1.3), which a closing
  // client must read away.
  explicit FeedbackServer(ServerBehaviour behaviour = ServerBehaviour::kReceive,
                          const ptxtest::TlsIdentity* identity = nullptr, int sessionTickets = 2);

  std::uint16_t port() const { return tls_->port(); }
  // Connections taken so far, and a bounded wait for more.
  int Connections() const;
  bool WaitForConnections(int count) const;
  // Connections that have ended, in the order they ended (bounded wait for more, and for the
  // TLS server's records of them).
  bool WaitForEnded(std::size_t count) const;
  std::vector<ReceivedConnection> Ended() const;
  std::vector<ReceivedBatch> Batches() const;  // of every ended connection
  std::vector<ReceivedRecord> Records() const;
  std::vector<ptxtest::TlsSessionRecord> TlsSessions() const { return tls_->Sessions(); }

 private:
  void Serve(ptxtest::TlsSession& session);

  const ServerBehaviour behaviour_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  int connections_ = 0;
  std::vector<ReceivedConnection> ended_;
  std::unique_ptr<ptxtest::LoopbackTlsServer> tls_;  // made last, stopped first
};

}  // namespace feedbacktest
