/*
 * Runs a TLS server on loopback for tests, one session per connection, and keeps a record of how
 * each session went. LoopbackTlsServer builds a single SSL_CTX from the options and hands each
 * accepted socket to RunSession on a LoopbackListener thread. Each TlsSession drives OpenSSL
 * through memory BIOs and moves bytes between the socket and those BIOs itself. That way every
 * wait stays bounded by the server's stop flag, shedding, the session deadline and the idle limit.
 * Ended sessions' records go into a bounded history, which tests read through Sessions and
 * WaitForSessions.
 */
#include <ptxtest/loopback_tls_server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <stdexcept>

namespace ptxtest {
namespace {

constexpr int kTlsServerSliceMillis = 50;

// Accepts any client certificate, so kRequest records whatever certificate comes without judging
// it.
int VerifyAnything(int, X509_STORE_CTX*) { return 1; }

void ConfigureVersions(SSL_CTX* context, TlsVersions versions) {
  // kModern keeps this range of 1.2 to 1.3.
  int lowest = TLS1_2_VERSION;
  int highest = TLS1_3_VERSION;
  switch (versions) {
    case TlsVersions::kModern:
      break;
    case TlsVersions::kTls12Only:
      highest = TLS1_2_VERSION;
      break;
    case TlsVersions::kTls13Only:
      lowest = TLS1_3_VERSION;
      break;
    case TlsVersions::kTls10Only:
      lowest = highest = TLS1_VERSION;
      // Security level 0 is set both on the context and in the cipher list so that TLS 1.0 can
      // offer its old ciphers.
      SSL_CTX_set_security_level(context, 0);
      SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
      break;
  }
  SSL_CTX_set_min_proto_version(context, lowest);
  SSL_CTX_set_max_proto_version(context, highest);
}

void ConfigureClientCertificates(SSL_CTX* context, const LoopbackTlsServerOptions& options) {
  if (options.clientCertificate == ClientCertificateDemand::kNone) return;
  std::vector<const TlsIdentity*> issuers = options.acceptedIssuers;
  // With no issuers given, the test CA is the one advertised and trusted.
  if (issuers.empty()) issuers.push_back(&TestPki::Get().Ca());
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  for (const TlsIdentity* issuer : issuers) {
    // The duplicated names belong to `names`, which the context takes over below.
    sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(issuer->certificate())));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context), issuer->certificate());
  }
  SSL_CTX_set_client_CA_list(context, names);
  // kRequest asks for a certificate and accepts any; any other demand refuses a client without one
  // and verifies against the added issuers.
  if (options.clientCertificate == ClientCertificateDemand::kRequest)
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyAnything);
  else
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

std::string OpenSslFailure() {
  // The default text covers a failure with nothing in OpenSSL's error queue, which is then cleared
  // for the next call.
  char text[256] = "the peer went away";
  if (const unsigned long error = ERR_get_error(); error != 0) ERR_error_string_n(error, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

// ---- Server ------------------------------------------------------------------------------

LoopbackTlsServer::LoopbackTlsServer(Handler handler, LoopbackTlsServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  const TlsIdentity& identity = options_.identity != nullptr ? *options_.identity : TestPki::Get().Server();
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr || SSL_CTX_use_certificate(context_, identity.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, identity.key()) != 1)
    throw std::runtime_error("loopback TLS server: " + OpenSslFailure());
  // Each extra certificate follows the leaf in the chain sent to clients.
  for (const TlsIdentity* extra : options_.chain) SSL_CTX_add1_chain_cert(context_, extra->certificate());
  ConfigureVersions(context_, options_.versions);
  ConfigureClientCertificates(context_, options_);
  SSL_CTX_set_num_tickets(context_, static_cast<std::size_t>(options_.sessionTickets));

  try {
    // The listener admits twice maxSessions connections, so a newcomer beyond maxSessions still
    // reaches Admit, which sheds a quiet session instead; with maxSessions 0 both limits are off.
    listener_ = std::make_unique<LoopbackListener>([this](int socket, int) { RunSession(socket); },
                                                   2 * options_.maxSessions);
  } catch (...) {
    // Freed here, because the destructor does not run when the constructor throws.
    SSL_CTX_free(context_);
    throw;
  }
}

LoopbackTlsServer::~LoopbackTlsServer() {
  // Set before Stop so that every session's Stopping turns true and its handler returns, which
  // lets Stop join the workers.
  stopping_ = true;
  listener_->Stop();
  SSL_CTX_free(context_);
}

void LoopbackTlsServer::RunSession(int socket) {
  TlsSessionRecord record;
  {
    // The inner scope ends the session, freeing its SSL and closing its socket, before the record
    // is published and endedCount_ raised.
    TlsSession session(*this, socket);
    Admit(session);
    try {
      handler_(session);
    } catch (const std::exception& e) {
      // A handler exception becomes the session's failure text and does not escape the worker
      // thread.
      session.record_.failure = e.what();
    }
    record = session.record();
    std::lock_guard guard(lock_);
    // Removed under the lock before destruction, so Admit never sheds a session that no longer
    // exists.
    std::erase(live_, &session);
  }
  std::lock_guard guard(lock_);
  sessions_.push_back(std::move(record));
  // Only the newest kKeptSessions records are kept.
  if (sessions_.size() > kKeptSessions) sessions_.pop_front();
  ++endedCount_;
  ended_.notify_all();
}

// Makes room for a newcomer: beyond the cap, the session quiet the longest ends.
void LoopbackTlsServer::Admit(TlsSession& session) {
  std::lock_guard guard(lock_);
  // maxSessions 0 means no cap; with a cap of 2 and sessions last heard at t=5 and t=9, the one
  // heard at 5 is shed.
  if (options_.maxSessions != 0 && live_.size() >= options_.maxSessions) {
    const auto quietest = std::min_element(live_.begin(), live_.end(), [](const TlsSession* a, const TlsSession* b) {
      return a->LastHeard() < b->LastHeard();
    });
    (*quietest)->Shed();
    // Dropped from live_ here, so the later erase in that session's RunSession finds nothing to
    // remove.
    live_.erase(quietest);
  }
  live_.push_back(&session);
}

bool LoopbackTlsServer::WaitForSessions(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  // endedCount_ counts every ended session, not just the kept records, so count may exceed
  // kKeptSessions.
  return ended_.wait_for(guard, limit, [&] { return endedCount_ >= count; });
}

std::vector<TlsSessionRecord> LoopbackTlsServer::Sessions() const {
  std::lock_guard guard(lock_);
  return {sessions_.begin(), sessions_.end()};
}

LoopbackTlsServer::Handler LoopbackTlsServer::Echo() {
  return [](TlsSession& session) {
    if (!session.Handshake()) return;
    std::string chunk;
    // Each Read returns once at least one byte has arrived; all of it is written back and flushed
    // before the next read.
    while (session.Read(chunk, 1)) {
      session.Write(chunk);
      if (!session.Flush()) return;
      chunk.clear();
    }
  };
}

LoopbackTlsServer::Handler LoopbackTlsServer::Sink() {
  return [](TlsSession& session) {
    // Reads and discards everything until the client's close_notify or a failure.
    if (session.Handshake()) session.ReadUntilClosed();
  };
}

// ---- Session -----------------------------------------------------------------------------

TlsSession::TlsSession(LoopbackTlsServer& server, int socket)
    : server_(server),
      socket_(socket),
      deadline_(std::chrono::steady_clock::now() + server.options().sessionLimit),
      lastHeard_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

TlsSession::~TlsSession() {
  // SSL_free also frees both memory BIOs, which SSL_set_bio handed to the SSL; the socket passed
  // in is closed too.
  if (ssl_ != nullptr) SSL_free(ssl_);
  close(socket_);
}

bool TlsSession::Stopping() const {
  const auto now = std::chrono::steady_clock::now();
  const auto idleLimit = server_.options().idleLimit;
  const std::chrono::steady_clock::time_point heard{std::chrono::steady_clock::duration(lastHeard_)};
  // lastHeard_ is stored as a raw tick count and turned back into a time point here; an idleLimit
  // of 0 turns the idle check off, and with 200 ms and the last byte 250 ms ago the session is
  // stopping.
  return server_.stopping() || shed_ || now > deadline_ || (idleLimit.count() > 0 && now - heard > idleLimit);
}

bool TlsSession::WaitReadable() {
  while (!Stopping()) {
    pollfd wait{socket_, POLLIN, 0};
    // The 50 ms slices bound how long a stop, shed, deadline or idle limit goes unnoticed.
    if (poll(&wait, 1, kTlsServerSliceMillis) > 0) return true;
  }
  return false;
}

bool TlsSession::WaitForClient() { return WaitReadable(); }

// Keeps the session open without reading until something makes it stop.
void TlsSession::Linger() {
  while (!Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(kTlsServerSliceMillis));
}

// Appends what arrives next to the handshake input (or, before TLS, to the plain input).
bool TlsSession::Receive() {
  if (!WaitReadable()) return false;
  char bytes[65536];
  const ssize_t n = recv(socket_, bytes, sizeof bytes, 0);
  // 0 means the peer closed, which is handled like an error.
  if (n <= 0) return false;
  // Only bytes received refresh lastHeard_, so a silent client reaches idleLimit even while the
  // server is sending.
  lastHeard_ = std::chrono::steady_clock::now().time_since_epoch().count();
  // in_ exists once Handshake has begun, so anything read before TLS goes to plainIn_.
  if (in_ != nullptr)
    BIO_write(in_, bytes, static_cast<int>(n));
  else
    plainIn_.append(bytes, static_cast<std::size_t>(n));
  return true;
}

bool TlsSession::SendAll(std::string_view bytes, std::size_t piece) {
  // piece 0 sends everything as one piece; otherwise 10 bytes with piece 4 go out as separate send
  // loops of 4, 4 and 2.
  if (piece == 0) piece = bytes.size();
  while (!bytes.empty()) {
    std::string_view part = bytes.substr(0, piece);
    while (!part.empty()) {
      const ssize_t n = send(socket_, part.data(), part.size(), MSG_NOSIGNAL);
      if (n > 0) {
        part.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      // EAGAIN and EINTR wait up to one slice for room, since the accepted socket is non-blocking,
      // and a stop check follows each wait.
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd wait{socket_, POLLOUT, 0};
      poll(&wait, 1, kTlsServerSliceMillis);
      if (Stopping()) return false;
    }
    bytes.remove_prefix(std::min(piece, bytes.size()));
  }
  return true;
}

std::string TlsSession::TakeOutput() {
  // Takes everything OpenSSL has queued for sending.
  std::string output(BIO_ctrl_pending(out_), '\0');
  if (!output.empty()) BIO_read(out_, output.data(), static_cast<int>(output.size()));
  return output;
}

bool TlsSession::ReadPlain(std::string& into, std::string_view delimiter) {
  // Bytes after the delimiter stay in plainIn_ for the next read or for Handshake.
  while (plainIn_.find(delimiter) == std::string::npos) {
    if (!Receive()) return false;
  }
  const std::size_t end = plainIn_.find(delimiter) + delimiter.size();
  into.append(plainIn_, 0, end);
  plainIn_.erase(0, end);
  return true;
}

bool TlsSession::ReadPlainAvailable(std::string& into) {
  // Buffered bytes are returned without waiting for the socket.
  if (plainIn_.empty() && !Receive()) return false;
  into += plainIn_;
  plainIn_.clear();
  return true;
}

bool TlsSession::WritePlain(std::string_view bytes) { return SendAll(bytes, 0); }

bool TlsSession::Handshake(bool holdFinalFlight) {
  ssl_ = SSL_new(server_.context());
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  // An empty input BIO then reports SSL_ERROR_WANT_READ rather than end of file.
  BIO_set_mem_eof_return(in_, -1);
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  // Plain bytes already received past the last plain read are fed into the handshake first.
  if (!plainIn_.empty()) BIO_write(in_, plainIn_.data(), static_cast<int>(plainIn_.size()));
  plainIn_.clear();
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) break;
    const int error = SSL_get_error(ssl_, result);
    // Each round sends what OpenSSL produced before waiting for the client's next flight; any
    // other error ends the handshake.
    if (error == SSL_ERROR_WANT_READ && Flush() && Receive()) continue;
    record_.failure = OpenSslFailure();
    Flush();  // the alert, when there is one
    return false;
  }
  record_.handshakeDone = true;
  record_.version = SSL_version(ssl_);
  if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) record_.serverName = name;
  if (X509* client = SSL_get0_peer_certificate(ssl_)) {
    char subject[512] = {};
    X509_NAME_oneline(X509_get_subject_name(client), subject, sizeof subject);
    record_.clientCertificateSubject = subject;
  }
  // holdFinalFlight leaves the server's last handshake messages in out_ until the caller's next
  // Flush.
  return holdFinalFlight || Flush();
}

bool TlsSession::Read(std::string& into, std::size_t count) {
  // Reads until `into` has grown by at least count bytes; one decoded record may carry it past the
  // target.
  const std::size_t target = into.size() + count;
  char bytes[16384];
  while (into.size() < target) {
    ERR_clear_error();
    std::size_t n = 0;
    if (SSL_read_ex(ssl_, bytes, sizeof bytes, &n) == 1) {
      into.append(bytes, n);
      continue;
    }
    // Only a need for more input is waited on; a close_notify or any error gives false.
    if (SSL_get_error(ssl_, 0) != SSL_ERROR_WANT_READ || !Flush() || !Receive()) return false;
  }
  return true;
}

bool TlsSession::ReadUntilClosed(std::string* into) {
  char bytes[16384];
  for (;;) {
    ERR_clear_error();
    std::size_t n = 0;
    if (SSL_read_ex(ssl_, bytes, sizeof bytes, &n) == 1) {
      if (into != nullptr) into->append(bytes, n);
      continue;
    }
    const int error = SSL_get_error(ssl_, 0);
    // The client's close_notify is the one ending that counts as success.
    if (error == SSL_ERROR_ZERO_RETURN) return true;
    if (error != SSL_ERROR_WANT_READ || !Flush()) return false;
    if (!Receive()) return false;
  }
}

void TlsSession::Write(std::string_view data, std::size_t recordSize) {
  // recordSize 0 takes maxRecordPayload from the options; 40 bytes with 16 become writes of 16, 16
  // and 8.
  if (recordSize == 0) recordSize = server_.options().maxRecordPayload;
  while (!data.empty()) {
    const std::size_t part = std::min(recordSize, data.size());
    std::size_t written = 0;
    // Results are not checked; the encrypted output waits in out_ until Flush.
    SSL_write_ex(ssl_, data.data(), part, &written);
    data.remove_prefix(part);
  }
}

bool TlsSession::Flush(std::size_t piece) { return SendAll(TakeOutput(), piece); }

bool TlsSession::Close() {
  // Queues close_notify and sends it without waiting for the client's reply.
  SSL_shutdown(ssl_);
  return Flush();
}

bool TlsSession::RequestRenegotiation() {
  // When SSL_renegotiate refuses, nothing is sent; otherwise one handshake step queues the
  // request, and the client's answer is handled by later reads.
  if (SSL_renegotiate(ssl_) != 1) return false;
  SSL_do_handshake(ssl_);
  ERR_clear_error();
  return Flush();
}

}  // namespace ptxtest
