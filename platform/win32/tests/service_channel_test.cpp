// Controls between processes, seen from the socket a service's process answers on: who
// may send them, what the answering process checks, and what neither a silent client
// nor a process that took the socket's name first can do.
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace {

using svctest::ChildProcess;
using svctest::DrivenService;
using svctest::ErrorOf;

// Returned by Answer and Ask when no four-byte answer arrived, whether the connect failed or the
// other end closed.
constexpr DWORD kNoAnswer = 0xFFFFFFFF;

// The name goes into the abstract namespace: sun_path[0] stays zero from the value-initialisation
// and the name follows it, and the length counts only the bytes used, with no terminator. For
// process 42 the name is ptx-services-42, 15 bytes, so the length is offsetof(sun_path) + 16. The
// copy stops two bytes short of sun_path's size, leaving room for the leading zero.
sockaddr_un ControlAddress(DWORD processId, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "ptx-services-" + std::to_string(processId);
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// One end of a control socket that speaks the wire format by hand: a request is the
// control (32 bits, little-endian) and the name in UTF-8, the answer 32 bits.
class RawSocket {
 public:
  // Sequenced packets keep message boundaries, so each send is one request and each recv one
  // answer; fd_ is -1 if the socket could not be made.
  RawSocket() : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {}
  ~RawSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns fd_ and closes it once, so copies are deleted.
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Connect(DWORD processId) {
    socklen_t length = 0;
    const sockaddr_un address = ControlAddress(processId, &length);
    return connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  // Takes the name of process `processId`'s socket, as a process that came first would.
  bool Squat(DWORD processId) {
    socklen_t length = 0;
    const sockaddr_un address = ControlAddress(processId, &length);
    // A backlog of 4 lets clients connect before the squatter gets round to accepting.
    return bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0;
  }
  void Send(std::string_view packet) const {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; the whole packet
    // must go out in one send.
    EXPECT_EQ(send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
  }
  void Request(DWORD control, std::string_view name) const {
    std::string packet(4, '\0');
    // Control 200 becomes the bytes c8 00 00 00, then the name follows with no length or
    // terminator, so the packet's end is the name's end.
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(control >> (8 * i));
    Send(packet + std::string(name));
  }
  // The answer, or kNoAnswer when the other end closed without one.
  DWORD Answer() const {
    unsigned char bytes[4];
    if (recv(fd_, bytes, sizeof bytes, 0) != sizeof bytes) return kNoAnswer;
    // The top byte is widened to DWORD before its shift so it never lands in an int's sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (DWORD{bytes[3]} << 24);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Each request gets its own connection, so the answer read belongs to it alone.
DWORD Ask(DWORD processId, DWORD control, std::string_view name) {
  RawSocket client;
  if (!client.Connect(processId)) return kNoAnswer;
  client.Request(control, name);
  return client.Answer();
}

class ControlChannel : public svctest::ServiceTest {
 protected:
  // A service of this process that the test drives; stopped again at the end.
  void RunHere() {
    // Creates Svc, hosts it in this process through driven_'s entry, starts it and blocks until
    // that entry reports running.
    ASSERT_NE(Create(u"Svc"), nullptr);
    host_ = std::make_unique<plat::ServiceHost>(u"Svc", driven_.Entry());
    ASSERT_TRUE(StartServiceW(Open(u"Svc").get(), 0, nullptr)) << GetLastError();
    driven_.WaitUntilRunning();
  }
  void TearDown() override {
    // Only tests that called RunHere have a host; the stop's result is ignored, and the host is
    // destroyed after it.
    if (!host_) return;
    SERVICE_STATUS status{};
    ControlService(Open(u"Svc").get(), SERVICE_CONTROL_STOP, &status);
    host_.reset();
  }

  DrivenService driven_;
  std::unique_ptr<plat::ServiceHost> host_;
};

TEST_F(ControlChannel, TheAnsweringProcessAppliesTheRulesOfControls) {
  RunHere();
  ASSERT_NE(Create(u"Idle"), nullptr);
  struct Case {
    const char* what;
    DWORD control;
    std::string name;
    DWORD answer;
  };
  // Every request goes to this process's own socket; all but the last are refused before any
  // handler runs, and 200 is a custom control code.
  const Case cases[] = {
      {"the system's shutdown", SERVICE_CONTROL_SHUTDOWN, "Svc", ERROR_INVALID_PARAMETER},
      {"beyond custom codes", 256, "Svc", ERROR_INVALID_PARAMETER},
      {"pause, which it does not accept", SERVICE_CONTROL_PAUSE, "Svc", ERROR_INVALID_SERVICE_CONTROL},
      {"a line break in the name", 200, "Svc\nSvc", ERROR_INVALID_NAME},
      {"a name that is no UTF-8", 200, "Svc\xff", ERROR_INVALID_NAME},
      {"no name", 200, "", ERROR_INVALID_NAME},
      {"a name longer than any service's", 200, "Svc" + std::string(1000, 'c'), ERROR_INVALID_NAME},
      {"no such service", 200, "Nothing", ERROR_SERVICE_DOES_NOT_EXIST},
      {"a service that is not running", SERVICE_CONTROL_INTERROGATE, "Idle", ERROR_SERVICE_NOT_ACTIVE},
      {"a custom control, the name in another case", 200, "svc", NO_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(static_cast<DWORD>(getpid()), c.control, c.name), c.answer) << c.what;
  // The name check ignores case, so the final request, naming svc, is the one that was delivered.
  EXPECT_EQ(driven_.Controls(), std::vector<DWORD>{200}) << "only the control that passed reached the handler";

  RawSocket truncated;
  ASSERT_TRUE(truncated.Connect(static_cast<DWORD>(getpid())));
  // The single byte is only the low byte of control 200; fewer than four bytes make the process
  // close the connection without an answer.
  truncated.Send("\xc8");
  EXPECT_EQ(truncated.Answer(), kNoAnswer) << "a request shorter than a control";
}

TEST_F(ControlChannel, AProcessOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only a superuser's test can send as another user";
  RunHere();
  const auto parent = static_cast<DWORD>(getpid());
  ChildProcess child([parent](const ChildProcess::Link& link) {
    // The group is changed before the user, since after setuid the child could no longer change
    // it; if either fails the child reports nothing.
    if (setgid(65534) != 0 || setuid(65534) != 0) return;
    link.Tell(Ask(parent, SERVICE_CONTROL_STOP, "Svc"));
  });
  // The refusal must leave the handler uncalled and Svc running.
  EXPECT_EQ(child.Next(), DWORD{ERROR_ACCESS_DENIED});
  EXPECT_TRUE(driven_.Controls().empty());
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ControlChannel, AProcessHoldingTheSocketsNameGetsNoControls) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess recorded([](const ChildProcess::Link& link) { link.Ready(); });
  ASSERT_TRUE(recorded.WaitReady());
  // Running in the child (a record from before start times were kept), which does not
  // listen; this process took the child's socket name and would answer "done".
  WriteStateFile("Svc\t16 4 1 0 0 0 0 " + std::to_string(recorded.Id()) + "\t\n");
  RawSocket squatter;
  ASSERT_TRUE(squatter.Squat(recorded.Id()));
  // Accepts one connection, reads its request and replies with four zero bytes, which Answer would
  // read as NO_ERROR.
  std::thread answering([&] {
    const int client = accept(squatter.get(), nullptr, nullptr);
    char request[64];
    if (client >= 0 && recv(client, request, sizeof request, 0) > 0) {
      const char done[4] = {};
      send(client, done, sizeof done, MSG_NOSIGNAL);
    }
    if (client >= 0) close(client);
  });
  SERVICE_STATUS status{};
  // The sender must not take the squatter's reply as the service's answer, and times out instead.
  EXPECT_EQ(ErrorOf(ControlService(Open(u"Svc").get(), SERVICE_CONTROL_STOP, &status)),
            static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  // Joined only after ControlService returns, because the thread blocks in accept until that call
  // connects.
  answering.join();
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ControlChannel, AServiceDoesNotStartWhereNoOtherProcessCouldReachIt) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    plat::ServiceHost host(u"Svc", [](DWORD, LPWSTR*) {});
    link.Tell(ErrorOf(StartServiceW(Open(u"Svc").get(), 0, nullptr)));
    link.Ready();
  });
  RawSocket squatter;
  // The name is taken before Go, so when the child's host comes up, its control socket's name is
  // already in use.
  ASSERT_TRUE(squatter.Squat(child.Id()));
  child.Go();
  // The start fails with ERROR_ALREADY_EXISTS, and the service is left stopped with
  // ERROR_SERVICE_NEVER_STARTED as its exit code.
  EXPECT_EQ(child.Next(), DWORD{ERROR_ALREADY_EXISTS});
  ASSERT_TRUE(child.WaitReady());
  const SERVICE_STATUS_PROCESS status = StatusOf(Open(u"Svc").get());
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
}

TEST_F(ControlChannel, ASilentClientHoldsOtherControlsUpOnlyBriefly) {
  RunHere();
  const auto self = static_cast<DWORD>(getpid());
  RawSocket silent, next;
  // silent connects first and never sends, so the process reaches it before next.
  ASSERT_TRUE(silent.Connect(self));
  ASSERT_TRUE(next.Connect(self));
  next.Request(SERVICE_CONTROL_INTERROGATE, "Svc");  // waits behind the silent one
  // The pump moves the fixture's clock in 100 ms steps so the wait on the silent client can run
  // out.
  ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(100));
  EXPECT_EQ(next.Answer(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(silent.Answer(), kNoAnswer) << "dropped";
}

TEST_F(ControlChannel, ASenderStopsWaitingForAHandlerThatNeverReturns) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    // Captures link by reference; the entry runs inside StartServiceW below, before the child's
    // function returns.
    plat::ServiceHost host(u"Svc", [&](DWORD, LPWSTR* argv) {
      const auto hangs = [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD {
        // pause() returns only after a signal and the loop waits again, so the handler never
        // returns.
        for (;;) pause();
      };
      const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(argv[0], hangs, nullptr);
      SERVICE_STATUS running{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
      // Ready is sent only after the service reports running, so the parent's control reaches a
      // running service.
      if (SetServiceStatus(handle, &running)) link.Ready();
    });
    StartServiceW(Open(u"Svc").get(), 0, nullptr);
  });
  ASSERT_TRUE(child.WaitReady());
  const auto service = Open(u"Svc");
  // A one-second step lets the sender's wait for the hung handler expire.
  ptxtest::ClockPump pump(clock(), std::chrono::seconds(1));
  SERVICE_STATUS status{};
  EXPECT_EQ(ErrorOf(ControlService(service.get(), 200, &status)), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  // The timeout leaves the reported state at running.
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

}  // namespace
