/*
 * Tests the SDK socket layer on a POSIX host. It covers creating, configuring and closing sockets,
 * connecting with a timeout, waiting for readiness, sending and receiving, and setting ports on
 * address records. It also checks the mapping of errno and resolver codes to the socket library's
 * numbers and texts. Real sockets come from the socket_pair.h helpers: a loopback listener or
 * refused port for connects, and a local or TCP pair for traffic, all closed by their owners as
 * each test ends. Many checks read Drel_SocketLastError straight after a failing call, so no other
 * socket call may come between the two.
 */
#include <fcntl.h>
#include <poll.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>
#include <ptxtest/patience.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "reputation/sdk/base/drel_error_text.h"
#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/net/drel_socket_host.h"
#include "reputation/sdk/tests/net/socket_pair.h"

namespace {

using sdktest::ConnectedPair;
using sdktest::LoopbackPort;

// Reads an int SOL_SOCKET option; a failing getsockopt records a test failure and yields 0.
int IntOption(int descriptor, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(descriptor, SOL_SOCKET, option, &value, &length), 0);
  return value;
}

// Reads the descriptor's status flags, treating the Drel_Socket value as the descriptor itself, as
// the rest of this file does.
bool IsNonBlocking(Drel_Socket socket) { return (fcntl(static_cast<int>(socket), F_GETFL) & O_NONBLOCK) != 0; }

}  // namespace

TEST(SdkSockets, CreatedSocketsHaveTheirOptions) {
  for (int family : {DREL_AF_INET, DREL_AF_INET6}) {
    SCOPED_TRACE(family);
    // Start value that a successful create must replace.
    Drel_Socket socket = 77;
    ASSERT_EQ(Drel_SocketCreate(&socket, family), 1);
    ASSERT_EQ(Drel_SocketIsValid(&socket), 1);
    const int descriptor = static_cast<int>(socket);
    EXPECT_EQ(IntOption(descriptor, SO_REUSEADDR), 1);
    // Right after creation the send buffer is already at least the SDK's minimum.
    EXPECT_GE(Drel_SocketGetSendBufferSize(&socket), DREL_SOCKET_SEND_BUFFER);
    EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(Drel_SocketCloseHandle(&socket), 1);
    EXPECT_EQ(socket, DREL_INVALID_SOCKET);
    // The slot is invalid after the first close, so the second finds nothing and returns 0.
    EXPECT_EQ(Drel_SocketCloseHandle(&socket), 0) << "nothing left to close";
  }
  Drel_Socket socket = 77;
  // Family 0 is refused: the slot is set invalid and the last error becomes 10047.
  EXPECT_EQ(Drel_SocketCreate(&socket, 0), 0);
  EXPECT_EQ(socket, DREL_INVALID_SOCKET) << "the slot is emptied first";
  EXPECT_EQ(Drel_SocketLastError(), 10047);
  EXPECT_EQ(Drel_SocketCreate(nullptr, DREL_AF_INET), 0);
}

// The system reports twice the size it was given; either way a buffer below the minimum is
// raised and one at or above it stays as it is.
TEST(SdkSockets, SendBufferBelowTheMinimumIsRaisedAndAboveItKept) {
  const struct {
    int requested;
    bool belowMinimum;
  } cases[] = {{4096, true}, {32768, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    sdktest::OwnedDescriptor descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Drel_Socket slot = descriptor.get();
    ASSERT_EQ(Drel_SocketSetSendBufferSize(&slot, c.requested), 0);
    const int before = Drel_SocketGetSendBufferSize(&slot);
    // The case's belowMinimum must match what the system actually reports, or the final check
    // would test the wrong branch.
    ASSERT_EQ(before < DREL_SOCKET_SEND_BUFFER, c.belowMinimum) << before;
    ASSERT_TRUE(drel::EnsureSendBuffer(&slot));
    const int after = Drel_SocketGetSendBufferSize(&slot);
    if (c.belowMinimum)
      EXPECT_GE(after, DREL_SOCKET_SEND_BUFFER);
    else
      EXPECT_EQ(after, before);
  }
  // An invalid slot reads as -1 and cannot have its buffer ensured.
  Drel_Socket empty = DREL_INVALID_SOCKET;
  EXPECT_EQ(Drel_SocketGetSendBufferSize(&empty), -1);
  EXPECT_FALSE(drel::EnsureSendBuffer(&empty));
}

TEST(SdkSockets, ConnectTimeoutRefusesUnusableRecordsWithoutASocket) {
  LoopbackPort listener(true);
  const Drel_Addr usable = listener.Record();
  Drel_Addr noFamily = usable;
  noFamily.family = 0;
  Drel_Addr noPort = usable;
  noPort.port = 0;
  // An IPv6 record made from text has no port, a second no-port form next to noPort.
  Drel_Addr v6NoPort;
  ASSERT_EQ(Drel_AddrFromString(DREL_AF_INET6, "::1", &v6NoPort), 1);
  const Drel_Addr* const unusable[] = {&noFamily, &noPort, &v6NoPort, nullptr};
  for (const Drel_Addr* record : unusable) {
    Drel_Socket slot = 12345;
    int flag = 7;
    // Each unusable record is refused before any socket is made, so slot and flag keep their start
    // values.
    EXPECT_EQ(Drel_SocketConnectTimeout(&slot, record, 1000, &flag), 0);
    EXPECT_EQ(slot, 12345);
    EXPECT_EQ(flag, 7);
  }
  int flag = 7;
  // A null slot is refused the same way, leaving the flag alone.
  EXPECT_EQ(Drel_SocketConnectTimeout(nullptr, &usable, 1000, &flag), 0);
  EXPECT_EQ(flag, 7);
}

TEST(SdkSockets, ClosedLoopbackPortMeansTryTheNextAddress) {
  LoopbackPort closed(false);
  const Drel_Addr record = closed.Record();
  for (int timeout : {0, 2000}) {
    SCOPED_TRACE(timeout);
    Drel_Socket slot = 12345;
    int flag = 7;
    EXPECT_EQ(Drel_SocketConnectTimeout(&slot, &record, timeout, &flag), 0);
    // A refused connect sets the flag to 1, the sign to try another address, and leaves the slot
    // invalid.
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(slot, DREL_INVALID_SOCKET);
    // Only with a timeout is the last error required to be 10061; with timeout 0 it is not
    // checked.
    if (timeout > 0) {
      EXPECT_EQ(Drel_SocketLastError(), 10061) << "refused";
    }
  }
}

TEST(SdkSockets, ConnectTimeoutHandsOverAConnectedNonBlockingSocket) {
  LoopbackPort listener(true);
  const Drel_Addr record = listener.Record();
  Drel_Socket slot = DREL_INVALID_SOCKET;
  int flag = 7;
  ASSERT_EQ(Drel_SocketConnectTimeout(&slot, &record, 5000, &flag), 1);
  EXPECT_EQ(flag, 0);
  // The socket is handed over still non-blocking, which is why the empty receive below fails with
  // 10035 instead of waiting.
  EXPECT_TRUE(IsNonBlocking(slot));
  sdktest::OwnedDescriptor peer(listener.Accept());
  ASSERT_GE(peer.get(), 0);
  EXPECT_EQ(Drel_SocketSend(slot, "ping", 4), 4);
  char buffer[8] = {};
  EXPECT_EQ(recv(peer.get(), buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(Drel_SocketRecv(slot, buffer, sizeof buffer), -1) << "nothing to read yet";
  EXPECT_EQ(Drel_SocketLastError(), 10035) << "would block";
  // Closing empties the slot, and the peer then reads 0, an orderly end; a second close returns 0.
  EXPECT_EQ(Drel_SocketClose(&slot), 1);
  EXPECT_EQ(slot, DREL_INVALID_SOCKET);
  EXPECT_EQ(recv(peer.get(), buffer, sizeof buffer, 0), 0) << "the peer sees an orderly end";
  EXPECT_EQ(Drel_SocketClose(&slot), 0);
}

TEST(SdkSockets, NonBlockingConnectIsReportedAsWouldBlock) {
  LoopbackPort listener(true);
  const Drel_Addr record = listener.Record();
  Drel_Socket slot = DREL_INVALID_SOCKET;
  ASSERT_EQ(Drel_SocketCreate(&slot, DREL_AF_INET), 1);
  ASSERT_EQ(Drel_SocketSetNonBlocking(slot), 1);
  const int connected = Drel_SocketConnect(slot, &record);
  // A loopback connect may finish at once, so 10035 is required only when the call returns 0; in
  // either case the socket turns writable.
  if (connected == 0) {
    EXPECT_EQ(Drel_SocketLastError(), 10035);
  }
  EXPECT_EQ(Drel_SocketSelect(slot, 0, 1, 5000), DREL_SOCKET_WAIT_WRITABLE);
  Drel_Addr noPort = record;
  noPort.port = 0;
  // A record with port 0 is refused even on a socket that is already connecting.
  EXPECT_EQ(Drel_SocketConnect(slot, &noPort), 0);
  Drel_SocketCloseHandle(&slot);
}

TEST(SdkSockets, SelectCases) {
  // Results: 0 for nothing ready, 1 for readable, 2 for writable. With both wanted, waiting data
  // gives 1 and an idle socket gives 2. An idle read with timeout 0 returns 0 at once, and a
  // read-only wait with urgent data pending besides "abc" also gives 0.
  enum class Peer { kIdle, kSentData, kSentUrgentData, kClosed };
  const struct {
    const char* what;
    Peer peer;
    int read;
    int write;
    int timeout;
    int expected;
  } cases[] = {
      {"idle, reading wanted", Peer::kIdle, 1, 0, 0, 0},
      {"idle, writing wanted", Peer::kIdle, 0, 1, 1000, 2},
      {"idle, both wanted", Peer::kIdle, 1, 1, 1000, 2},
      {"idle, nothing wanted", Peer::kIdle, 0, 0, 20, 0},
      {"data, both wanted", Peer::kSentData, 1, 1, 1000, 1},
      {"data, writing wanted", Peer::kSentData, 0, 1, 1000, 2},
      {"urgent data besides data", Peer::kSentUrgentData, 1, 0, 1000, 0},
      {"peer closed", Peer::kClosed, 1, 0, 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectedPair pair;
    // TCP rather than a local pair, because urgent data is sent with MSG_OOB.
    ConnectedPair::Tcp(pair);
    if (c.peer == Peer::kSentData || c.peer == Peer::kSentUrgentData) {
      ASSERT_EQ(send(pair.far.get(), "abc", 3, 0), 3);
    }
    if (c.peer == Peer::kSentUrgentData) {
      ASSERT_EQ(send(pair.far.get(), "!", 1, MSG_OOB), 1);
      // Let both arrive before the wait looks.
      pollfd arrived{pair.near.get(), POLLPRI, 0};
      // POLLPRI shows that the urgent byte has arrived; the ordinary bytes were sent before it.
      ASSERT_EQ(poll(&arrived, 1, 5000), 1);
    }
    // Closing the far end makes the near end readable at end of stream.
    if (c.peer == Peer::kClosed) pair.far.reset();
    EXPECT_EQ(Drel_SocketSelect(pair.near.get(), c.read, c.write, c.timeout), c.expected);
  }
  // An invalid socket gives 0 and last error 10038.
  EXPECT_EQ(Drel_SocketSelect(DREL_INVALID_SOCKET, 1, 1, 0), 0);
  EXPECT_EQ(Drel_SocketLastError(), 10038);
}

TEST(SdkSockets, SendAndReceive) {
  ConnectedPair pair;
  ConnectedPair::Local(pair);
  EXPECT_EQ(Drel_SocketSend(pair.near.get(), "hello", 5), 5);
  char buffer[8] = {};
  EXPECT_EQ(read(pair.far.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(write(pair.far.get(), "ok", 2), 2);
  EXPECT_EQ(Drel_SocketRecv(pair.near.get(), buffer, sizeof buffer), 2);
  pair.far.reset();
  EXPECT_EQ(Drel_SocketRecv(pair.near.get(), buffer, sizeof buffer), 0) << "the peer closed";
  // No signal for writing to a closed peer: the send fails.
  EXPECT_EQ(Drel_SocketSend(pair.near.get(), "x", 1), -1);
  // EPIPE maps to 10054, as ECONNRESET does in the errno table below.
  EXPECT_EQ(Drel_SocketLastError(), 10054);
  EXPECT_EQ(Drel_SocketSend(DREL_INVALID_SOCKET, "x", 1), -1);
  EXPECT_EQ(Drel_SocketLastError(), 10038);
  // A null receive buffer fails with -1.
  EXPECT_EQ(Drel_SocketRecv(pair.near.get(), nullptr, 4), -1);
}

TEST(SdkSockets, SlotsAndPorts) {
  Drel_Socket slot = 5;
  // Invalidate only rewrites the slot; the test checks nothing about a descriptor numbered 5.
  EXPECT_EQ(Drel_SocketInvalidate(&slot), 1);
  EXPECT_EQ(slot, DREL_INVALID_SOCKET);
  EXPECT_EQ(Drel_SocketIsValid(&slot), 0);
  EXPECT_EQ(Drel_SocketIsValid(nullptr), 0);
  EXPECT_EQ(Drel_SocketInvalidate(nullptr), 0);
  EXPECT_EQ(Drel_SocketInit(), 1);
  EXPECT_EQ(Drel_SocketCleanup(), 1);

  Drel_Addr v4;
  Drel_Addr v6;
  Drel_Addr empty;
  ASSERT_EQ(Drel_AddrFromString(DREL_AF_INET, "192.0.2.1", &v4), 1);
  ASSERT_EQ(Drel_AddrFromString(DREL_AF_INET6, "::1", &v6), 1);
  Drel_AddrClear(&empty);
  const struct {
    Drel_Addr* record;
    uint16_t port;
    int result;
    uint16_t stored;
  } cases[] = {{&v4, 443, 1, htons(443)}, {&v6, 8080, 1, htons(8080)}, {&v4, 0, 0, htons(443)}, {&empty, 443, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Drel_AddrSetPort(c.record, c.port), c.result);
    EXPECT_EQ(c.record->port, c.stored);
  }
  EXPECT_EQ(Drel_AddrSetPort(nullptr, 1), 0);
}

// Callers and traces test the socket library's own numbers.
TEST(SdkSockets, ErrorNumbersAreTheSocketLibrarys) {
  const struct {
    int errnum;
    int code;
  } cases[] = {{EINTR, 10004},       {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {ENETDOWN, 10050},
               {ENETUNREACH, 10051}, {ECONNRESET, 10054},  {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
               {EHOSTUNREACH, 10065}, {EPIPE, 10054},      {ENOMEM, 8},          {EROFS, 10107}};
  // Each errno maps to a fixed socket-library code; EPIPE shares 10054 with ECONNRESET.
  for (const auto& c : cases) EXPECT_EQ(drel::SocketErrorOfErrno(c.errnum), c.code) << c.errnum;
  // Resolver code 0 maps to 0, and the three failure codes map to 11001, 11002 and 11003.
  EXPECT_EQ(drel::SocketErrorOfResolver(0), 0);
  EXPECT_EQ(drel::SocketErrorOfResolver(EAI_NONAME), 11001);
  EXPECT_EQ(drel::SocketErrorOfResolver(EAI_AGAIN), 11002);
  EXPECT_EQ(drel::SocketErrorOfResolver(EAI_FAIL), 11003);
}

TEST(SdkSockets, ErrorTexts) {
  const struct {
    uint32_t code;
    const char* contains;
  } cases[] = {{10061, "refused"}, {10060, "timed out"}, {11001, "not known"}, {5, "Access is denied."}};
  for (const auto& c : cases) {
    char text[1024] = {};
    EXPECT_EQ(Drel_ErrorText(c.code, text, sizeof text), 1) << c.code;
    EXPECT_NE(std::string(text).find(c.contains), std::string::npos) << text;
  }
  char small[6];
  // A 6-byte buffer still succeeds and holds 5 characters and a NUL: the text is cut, not refused.
  EXPECT_EQ(Drel_ErrorText(10061, small, sizeof small), 1);
  EXPECT_EQ(std::strlen(small), 5u);
  char text[64];
  // An unknown code gives 0, as do a null buffer and a zero size.
  EXPECT_EQ(Drel_ErrorText(0x7EADBEEF, text, sizeof text), 0);
  EXPECT_EQ(Drel_ErrorText(10061, nullptr, 64), 0);
  EXPECT_EQ(Drel_ErrorText(10061, text, 0), 0);
}

namespace {

// Atomic because the signal handler bumps it on the receiver thread while the test thread reads
// it.
std::atomic<int> interruptions{0};
void CountInterruption(int) { ++interruptions; }

// 'S' while the thread sleeps in the system (here: in its receive).
char ThreadState(pid_t thread) {
  // The stat line holds the state letter two characters after the last ')', which closes the
  // command name. rfind is used because that name may itself contain ')'. An unreadable line gives
  // '?'.
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace

// A signal that interrupts a waiting receive does not end it: the receive waits on and gets
// what arrives afterwards.
TEST(SocketThreads, InterruptedReceiveWaitsOn) {
  struct sigaction action {};
  action.sa_handler = CountInterruption;  // no SA_RESTART: the receive sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  ConnectedPair pair;
  ConnectedPair::Local(pair);

  std::atomic<pid_t> receiverId{0};
  int received = 0;
  char buffer[8] = {};
  std::thread receiver([&] {
    // Taken with gettid, because /proc task entries are named by kernel thread ids, not pthread
    // handles.
    receiverId = static_cast<pid_t>(syscall(SYS_gettid));
    received = Drel_SocketRecv(pair.near.get(), buffer, sizeof buffer);
  });
  const pthread_t native = receiver.native_handle();
  // The receiver must be seen asleep before the signal is sent, so the signal lands while it is
  // inside the receive.
  EXPECT_TRUE(ptxtest::Eventually([&] { return receiverId != 0 && ThreadState(receiverId) == 'S'; }));
  EXPECT_EQ(pthread_kill(native, SIGUSR1), 0);
  EXPECT_TRUE(ptxtest::Eventually([] { return interruptions != 0; }));
  // The data is written only after the handler has run, so a receive that had returned on EINTR
  // could not have these bytes.
  EXPECT_EQ(write(pair.far.get(), "late", 4), 4);
  receiver.join();
  // The previous handler is restored only after the join, so it cannot replace the counting
  // handler while the receiver still runs.
  sigaction(SIGUSR1, &previous, nullptr);
  // Exactly one interruption, yet the receive returns the four late bytes.
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(received, 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
}
