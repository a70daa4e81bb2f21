// TLS connections of the SDK against the loopback TLS server: a started TLS layer on a fresh
// machine root (its "MY" and "ROOT" stores empty), and helpers to open and use connections.
#pragma once

#include <ptxtest/loopback_tls_server.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reputation/sdk/tls/drel_ssl.h"
#include "reputation/sdk/tls/drel_ssl_record.h"
#include "reputation/sdk/tls/drel_sslcompat.h"

namespace sdktest {

struct SslDestroy {
  void operator()(Drel_SSL* connection) const { Drel_SSL_DestroyConnection(&connection); }
};
using SslConnection = std::unique_ptr<Drel_SSL, SslDestroy>;

inline Drel_Addr LoopbackRecord(std::uint16_t port) {
  Drel_Addr record{};
  EXPECT_EQ(Drel_AddrFromString(DREL_AF_INET, "127.0.0.1", &record), 1);
  EXPECT_EQ(Drel_AddrSetPort(&record, port), 1);
  return record;
}

inline bool SetCa(Drel_SSL* connection, const ptxtest::TlsIdentity& authority) {
  const std::string pem = authority.CertificatePem();
  return Drel_SSL_SetCAList(connection, reinterpret_cast<const unsigned char*>(pem.data()),
                            static_cast<int>(pem.size())) == 1;
}

class SslTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kTimeout = 10000;

  SslTest() { EXPECT_EQ(Drel_SSLCOMPAT_Init(0), 1); }
  ~SslTest() override { Drel_SSLCOMPAT_Cleanup(); }

  // A connection that trusts the test authority (when given) and has started its handshake
  // with the server under the host name (null: the address).
  SslConnection Start(const ptxtest::LoopbackTlsServer& server, const char* host = "localhost",
                      const ptxtest::TlsIdentity* authority = &ptxtest::TestPki::Get().Ca()) {
    SslConnection connection = Prepare(authority);
    if (connection) Open(connection.get(), server, host);
    return connection;
  }
  static SslConnection Prepare(const ptxtest::TlsIdentity* authority = &ptxtest::TestPki::Get().Ca()) {
    SslConnection connection(Drel_SSL_CreateConnection(0, 0));
    EXPECT_NE(connection, nullptr);
    if (connection && authority != nullptr) {
      EXPECT_TRUE(SetCa(connection.get(), *authority));
    }
    return connection;
  }
  static void Open(Drel_SSL* connection, const ptxtest::LoopbackTlsServer& server, const char* host = "localhost") {
    const Drel_Addr record = LoopbackRecord(server.port());
    EXPECT_EQ(Drel_SSL_Connect(connection, &record, 1, host, kTimeout), 1);
  }

  // Runs the handshake to its end: 1 connected, -1 failed.
  static int Finish(Drel_SSL* connection) {
    int result = 0;
    for (int pass = 0; pass < 50 && result == 0; ++pass) result = Drel_SSL_IsConnected(connection);
    return result;
  }

  // Reads until `count` bytes arrived or the connection ends; the last result below 1 stops.
  static std::string ReadBytes(Drel_SSL* connection, std::size_t count, int chunk = 65536, int* last = nullptr) {
    std::string data;
    std::string buffer(static_cast<std::size_t>(chunk), '\0');
    for (int wait = 0; wait < 2000 && data.size() < count; ++wait) {
      const int n = Drel_SSL_Read(connection, buffer.data(), chunk);
      if (last != nullptr) *last = n;
      if (n < 0) break;
      if (n == 0) Drel_SocketSelect(*Drel_SSL_GetSocket(connection), 1, 0, 10);
      data.append(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
    }
    return data;
  }

  ptxtest::ScopedMachineRoot root_;
};

}  // namespace sdktest
