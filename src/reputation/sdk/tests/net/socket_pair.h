// Sockets for the socket tests: a TCP connection over loopback, or a connected pair of local
// stream sockets, both ends closed with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <win32/base/unique_fd.h>

#include <cstdint>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/net/drel_socket.h"

namespace sdktest {

using OwnedDescriptor = plat::UniqueFd;

// A loopback TCP socket bound to a free port: listening when asked, else a port where every
// connection is refused (the port stays taken while the object lives).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(listen(socket_.get(), 8), 0);
    }
  }

  // The record of 127.0.0.1 and this port.
  Drel_Addr Record() const {
    Drel_Addr record;
    EXPECT_EQ(Drel_AddrFromString(DREL_AF_INET, "127.0.0.1", &record), 1);
    EXPECT_EQ(Drel_AddrSetPort(&record, port_), 1);
    return record;
  }
  // Takes the next connection; -1 when there is none.
  int Accept() const { return accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  OwnedDescriptor socket_;
  std::uint16_t port_ = 0;
};

// Two connected ends: `near` is the one the code under test uses.
struct ConnectedPair {
  OwnedDescriptor near;
  OwnedDescriptor far;

  static void Local(ConnectedPair& pair) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    pair.near.reset(ends[0]);
    pair.far.reset(ends[1]);
  }
  static void Tcp(ConnectedPair& pair) {
    LoopbackPort listener(true);
    pair.near.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Drel_Addr record = listener.Record();
    ASSERT_EQ(Drel_SocketConnect(pair.near.get(), &record), 1);
    pair.far.reset(listener.Accept());
    ASSERT_GE(pair.far.get(), 0);
  }
};

}  // namespace sdktest
