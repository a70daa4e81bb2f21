// A TLS server on loopback for tests, on OpenSSL: it accepts connections on 127.0.0.1 and
// runs a handler per connection on a thread of its own. The handler decides what happens:
// an exchange in the clear first (a proxy), the handshake, application data with chosen
// record sizes, sent in one piece or in chosen pieces, a close, or silence.
//
// Every wait of a session is bounded (its options' session and idle limits, by default
// kSessionLimit) and ends when the server goes away or sheds the session for a newcomer;
// the records of the latest kKeptSessions sessions are kept;
// the destructor closes every connection and joins every thread.
#pragma once

#include <ptxtest/loopback_listener.h>
#include <ptxtest/test_pki.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ptxtest {

enum class TlsVersions {
  kModern,     // TLS 1.2 and 1.3
  kTls12Only,
  kTls13Only,
  kTls10Only,  // TLS 1.0 and nothing else, at the lowest security level
};

enum class ClientCertificateDemand { kNone, kRequest, kRequire };

struct LoopbackTlsServerOptions {
  const TlsIdentity* identity = nullptr;      // default: TestPki::Get().Server()
  std::vector<const TlsIdentity*> chain;      // sent after the server's own certificate
  TlsVersions versions = TlsVersions::kModern;
  ClientCertificateDemand clientCertificate = ClientCertificateDemand::kNone;
  // Named in the certificate request; default: the test authority.
  std::vector<const TlsIdentity*> acceptedIssuers;
  std::size_t maxRecordPayload = 16384;       // application data records carry at most this
  int sessionTickets = 2;                     // TLS 1.3 tickets after the handshake
  // How long a session lasts at most (every wait of it ends then); a server standing in
  // for a long-running service gives it more.
  std::chrono::seconds sessionLimit{30};
  // A session whose client has sent nothing for this long ends (0: only the session limit).
  std::chrono::milliseconds idleLimit{0};
  // Sessions served at once. A newcomer beyond it ends the session whose client has been
  // quiet the longest, so that idle connections of one peer cannot shut others out; the
  // listener closes connections beyond twice the number at once (those being ended still
  // hold their threads for a moment). 64 leaves room for several clients at their largest
  // (a reputation client opens at most 20 connections) while it keeps threads bounded.
  std::size_t maxSessions = 64;
};

// What one session did, kept by the server when its handler returns.
struct TlsSessionRecord {
  bool handshakeDone = false;
  int version = 0;                      // TLS1_2_VERSION, ...
  std::string serverName;               // the name the client asked for (SNI)
  std::string clientCertificateSubject; // "" when the client sent none
  std::string failure;                  // why the handshake failed
};

class LoopbackTlsServer;

class TlsSession {
 public:
  static constexpr std::chrono::seconds kSessionLimit{30};

  // The exchange in the clear before TLS: reads until `delimiter` has arrived (the bytes
  // are appended), writes bytes.
  bool ReadPlain(std::string& into, std::string_view delimiter);
  // Waits for bytes in the clear and appends what has arrived.
  bool ReadPlainAvailable(std::string& into);
  bool WritePlain(std::string_view bytes);

  // The server's side of the handshake. With holdFinalFlight, the server's last handshake
  // bytes are kept back and leave with the next Flush (together with what was written).
  bool Handshake(bool holdFinalFlight = false);
  // Reads application data until `into` has grown by `count` bytes; false when the client
  // closed or failed, or the server stops first.
  bool Read(std::string& into, std::size_t count);
  // Reads until the client's close notification: true then; false when the stream ends
  // without one, the client fails or the server stops.
  bool ReadUntilClosed(std::string* into = nullptr);
  // Encrypts application data into records of at most `recordSize` bytes (0: the server's
  // maximum) and keeps them for Flush.
  void Write(std::string_view data, std::size_t recordSize = 0);
  // Sends what is kept, in socket writes of at most `piece` bytes (0: at once).
  bool Flush(std::size_t piece = 0);
  // Sends the close notification.
  bool Close();
  // Asks a TLS 1.2 client to renegotiate.
  bool RequestRenegotiation();
  // Waits until the client has sent something or closed, without reading it.
  bool WaitForClient();
  // Keeps the connection open and says nothing until the server stops.
  void Linger();
  bool Stopping() const;

  const TlsSessionRecord& record() const { return record_; }
  // The connection's socket, for options a handler sets (a small receive buffer, say).
  int socket() const { return socket_; }

 private:
  friend class LoopbackTlsServer;
  TlsSession(LoopbackTlsServer& server, int socket);
  ~TlsSession();
  bool Receive();
  bool SendAll(std::string_view bytes, std::size_t piece);
  bool WaitReadable();
  std::string TakeOutput();
  std::chrono::steady_clock::rep LastHeard() const { return lastHeard_; }
  void Shed() { shed_ = true; }

  LoopbackTlsServer& server_;
  int socket_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<std::chrono::steady_clock::rep> lastHeard_;  // when the client last sent bytes
  std::atomic<bool> shed_{false};
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  std::string plainIn_;  // received in the clear, not yet read
  TlsSessionRecord record_;
};

class LoopbackTlsServer {
 public:
  using Handler = std::function<void(TlsSession&)>;
  // Ended sessions whose records are kept (the oldest go first beyond it).
  static constexpr std::size_t kKeptSessions = 1024;

  explicit LoopbackTlsServer(Handler handler, LoopbackTlsServerOptions options = {});
  ~LoopbackTlsServer();
  LoopbackTlsServer(const LoopbackTlsServer&) = delete;
  LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

  std::uint16_t port() const { return listener_->port(); }
  const LoopbackTlsServerOptions& options() const { return options_; }
  SSL_CTX* context() const { return context_; }

  // Waits (at most `limit`) until `count` sessions have ended; the kept records.
  bool WaitForSessions(std::size_t count, std::chrono::milliseconds limit = TlsSession::kSessionLimit) const;
  std::vector<TlsSessionRecord> Sessions() const;
  bool stopping() const { return stopping_; }

  // Handshake, then echo every byte until the client closes.
  static Handler Echo();
  // Handshake, then read until the client closes.
  static Handler Sink();

 private:
  void RunSession(int socket);
  void Admit(TlsSession& session);

  const Handler handler_;
  const LoopbackTlsServerOptions options_;
  SSL_CTX* context_ = nullptr;
  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  std::deque<TlsSessionRecord> sessions_;
  std::size_t endedCount_ = 0;
  std::vector<TlsSession*> live_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<LoopbackListener> listener_;  // made last, stopped first
};

}  // namespace ptxtest
