// TLS through the SDK's connection (Drel_SSL over the system's TLS package) against a plain
// OpenSSL client, both to the same loopback TLS server: full handshakes (with the check of
// the server's chain and name) per second, and bulk application data in MB/s in each
// direction. Compare the pairs as ratios: BM_Handshake/drel against BM_Handshake/openssl and
// so on (the server's share of the work is the same for both).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <ptxtest/loopback_tls_server.h>

#include <cstring>
#include <memory>
#include <string>

#include "reputation/sdk/tls/drel_ssl.h"
#include "reputation/sdk/tls/drel_sslcompat.h"

namespace {

using ptxtest::LoopbackTlsServer;
using ptxtest::TestPki;
using ptxtest::TlsSession;

// 1 << 20 is 1,048,576 bytes: the amount each bulk-write iteration sends and each bulk-read
// iteration asks the server for.
constexpr std::size_t kBulkBytes = 1 << 20;
// Given to the SDK both as the socket write timeout and as the connect timeout.
constexpr std::uint32_t kTimeout = 10000;

// Serves bulk data: after the handshake, each 8-byte request "give NNNN" is answered with that
// many bytes; other bytes are read and dropped.
void BulkServer(TlsSession& session) {
  // If the handshake fails, nothing is served and the session ends.
  if (!session.Handshake()) return;
  // Every reply is cut from this one 16,384-byte block, so a large request goes out in block-sized
  // writes.
  const std::string block(16384, 'd');
  std::string in;
  // Bytes gather in `in` across reads, so a request split over several reads is still parsed once
  // all 8 of its bytes are present.
  while (session.Read(in, 1)) {
    while (in.size() >= 8 && in.compare(0, 4, "give") == 0) {
      std::uint32_t count = 0;
      // The count is copied in host byte order, which matches Request: it appends the raw bytes of
      // the uint32, and both ends run on the same machine.
      std::memcpy(&count, in.data() + 4, 4);
      in.erase(0, 8);
      // Example: a count of 20,000 gives one write of 16,384 and then one of 3,616, the min of the
      // block size and count - sent; 1,048,576 gives 64 full blocks.
      for (std::uint32_t sent = 0; sent < count; sent += static_cast<std::uint32_t>(block.size()))
        session.Write(std::string_view(block).substr(0, std::min<std::size_t>(block.size(), count - sent)));
      // Flushes after each complete answer so the client's Read can finish; the server stops if
      // the flush fails.
      if (!session.Flush()) return;
    }
    // Leftover bytes that cannot begin a request are dropped; a leftover starting with 'g' is kept
    // as a possibly partial request.
    if (!in.empty() && in[0] != 'g') in.clear();
  }
}

// One server, started on the first call, serves every benchmark and both clients for the rest of
// the process.
LoopbackTlsServer& Server() {
  static LoopbackTlsServer server(BulkServer);
  return server;
}

// Builds the 8-byte request BulkServer expects: "give" followed by the four raw bytes of count.
std::string Request(std::uint32_t count) {
  std::string request = "give";
  request.append(reinterpret_cast<const char*>(&count), 4);
  return request;
}

// ---- Through the SDK ----------------------------------------------------------------------

struct DrelClient {
  DrelClient() {
    // The SDK's compat layer is started once per process, when the first client is built; its
    // result is not checked.
    static const bool started = Drel_SSLCOMPAT_Init(0) == 1;
    (void)started;
    connection = Drel_SSL_CreateConnection(0, 0);
    const std::string ca = TestPki::Get().Ca().CertificatePem();
    // Only the test CA is given, so the server's chain is checked against it during the handshake.
    Drel_SSL_SetCAList(connection, reinterpret_cast<const unsigned char*>(ca.data()), static_cast<int>(ca.size()));
    Drel_SSL_SetSocketWriteTimeout(connection, kTimeout);
    Drel_Addr record{};
    Drel_AddrFromString(DREL_AF_INET, "127.0.0.1", &record);
    Drel_AddrSetPort(&record, Server().port());
    // "localhost" is the name the server's certificate is checked against.
    Drel_SSL_Connect(connection, &record, 1, "localhost", kTimeout);
    int state = 0;
    while (state == 0) state = Drel_SSL_IsConnected(connection);
    connected = state == 1;
  }
  ~DrelClient() { Drel_SSL_DestroyConnection(&connection); }

  // Loops over partial writes; a result of zero or less ends the write as failed.
  bool Write(const char* bytes, std::size_t length) {
    while (length > 0) {
      const int n = Drel_SSL_Write(connection, bytes, static_cast<int>(length));
      if (n <= 0) return false;
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Read(std::size_t length) {
    // Received bytes are thrown away into a static buffer shared by all DrelClient objects; only
    // their count matters.
    static char buffer[65536];
    while (length > 0) {
      const int n = Drel_SSL_Read(connection, buffer, static_cast<int>(std::min(length, sizeof buffer)));
      if (n < 0) return false;
      // When nothing is ready yet, calls Drel_SocketSelect on the connection's socket before
      // trying again.
      if (n == 0) Drel_SocketSelect(*Drel_SSL_GetSocket(connection), 1, 0, 100);
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  Drel_SSL* connection = nullptr;
  bool connected = false;
};

// ---- Plain OpenSSL ------------------------------------------------------------------------

SSL_CTX* OpenSslContext() {
  // Built once for the process: TLS 1.2 at least, session tickets off, and each SSL object is new,
  // so each handshake is a full one.
  static SSL_CTX* context = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(c), TestPki::Get().Ca().certificate());
    // SSL_VERIFY_PEER makes SSL_connect fail unless the server's chain verifies against the test
    // CA added above.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  return context;
}

struct OpenSslClient {
  OpenSslClient() {
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Server().port());
    const int on = 1;
    // TCP_NODELAY keeps small writes, such as the 8-byte request, from being held back by Nagle's
    // algorithm.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // If connect fails, ssl stays null and connected stays false; the destructor allows for a null
    // ssl.
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ssl = SSL_new(OpenSslContext());
    SSL_set_fd(ssl, socket);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // SSL_set1_host makes verification check the certificate's name, while the line above only
    // sends the name as SNI.
    SSL_set1_host(ssl, "localhost");
    connected = SSL_connect(ssl) == 1;
  }
  // SSL_shutdown sends close_notify; ERR_clear_error empties this thread's OpenSSL error queue so
  // one client's errors do not linger into the next client.
  ~OpenSslClient() {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(socket);
    ERR_clear_error();
  }

  bool Write(const char* bytes, std::size_t length) {
    std::size_t written = 0;
    // Without partial-write mode, SSL_write_ex reports success only once all the bytes are
    // written; the length check also catches a short count.
    return SSL_write_ex(ssl, bytes, length, &written) == 1 && written == length;
  }
  bool Read(std::size_t length) {
    static char buffer[65536];
    while (length > 0) {
      std::size_t n = 0;
      // SSL_read_ex may return fewer bytes than asked for, so the loop runs until the whole length
      // has arrived.
      if (SSL_read_ex(ssl, buffer, std::min(length, sizeof buffer), &n) != 1) return false;
      length -= n;
    }
    return true;
  }

  int socket = -1;
  SSL* ssl = nullptr;
  bool connected = false;
};

// ---- Benchmarks ---------------------------------------------------------------------------

template <class Client>
void BM_Handshake(benchmark::State& state) {
  // Each iteration builds and destroys a client, so connect, full handshake, verification and
  // shutdown are all timed.
  for (auto _ : state) {
    Client client;
    if (!client.connected) {
      state.SkipWithError("handshake failed");
      return;
    }
  }
  // kIsRate divides the iteration count by the elapsed time, which gives handshakes per second.
  state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <class Client>
void BM_BulkWrite(benchmark::State& state) {
  // One connection, set up before the timed loop, is reused for every iteration.
  Client client;
  const std::string data(kBulkBytes, 'u');
  for (auto _ : state) {
    if (!client.Write(data.data(), data.size())) {
      state.SkipWithError("write failed");
      return;
    }
  }
  // The byte count lets the library report MB/s.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}

template <class Client>
void BM_BulkRead(benchmark::State& state) {
  Client client;
  const std::string request = Request(kBulkBytes);
  for (auto _ : state) {
    // Each iteration is a full round trip: the 8-byte request and then the whole 1 MiB reply.
    if (!client.Write(request.data(), request.size()) || !client.Read(kBulkBytes)) {
      state.SkipWithError("read failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
}

// Real time is used because the work spans the server thread and waits on sockets, which this
// thread's CPU time would miss.
BENCHMARK(BM_Handshake<DrelClient>)->Name("BM_Handshake/drel")->UseRealTime();
BENCHMARK(BM_Handshake<OpenSslClient>)->Name("BM_Handshake/openssl")->UseRealTime();
BENCHMARK(BM_BulkWrite<DrelClient>)->Name("BM_BulkWrite/drel")->UseRealTime();
BENCHMARK(BM_BulkWrite<OpenSslClient>)->Name("BM_BulkWrite/openssl")->UseRealTime();
BENCHMARK(BM_BulkRead<DrelClient>)->Name("BM_BulkRead/drel")->UseRealTime();
BENCHMARK(BM_BulkRead<OpenSslClient>)->Name("BM_BulkRead/openssl")->UseRealTime();

}  // namespace
