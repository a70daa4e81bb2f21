// Controls between processes, seen from the channel a service's process answers on: who
// may send them, what the answering process checks, and what neither a silent client
// nor a process that took the channel's name first can do.
#include "services/service_fixture.h"

#include <ptxtest/other_user.h>
#include <win32/channels/local_channel.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using svctest::ChildProcess;
using svctest::DrivenService;
using svctest::ErrorOf;

constexpr DWORD kNoAnswer = 0xFFFFFFFF;

constexpr uid_t kNobody = 65534;

// The socket file of the control channel of process `processId` in its present life.
std::string ControlPath(DWORD processId) {
  const auto start = plat::ProcessStartTime(processId);
  EXPECT_TRUE(start.has_value()) << "no process " << processId;
  return (plat::LocalChannelFolder() / plat::ProcessChannelName("services", processId, start.value_or(0))).string();
}

sockaddr_un ControlAddress(DWORD processId, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = ControlPath(processId);
  EXPECT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

// Whether `fd` becomes readable within ptxtest::kPatience.
bool ChannelReadable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count();
  return ::poll(&watched, 1, static_cast<int>(patience)) == 1;
}

// One end of a control socket that speaks the wire format by hand: a request is the
// control (32 bits, little-endian) and the name in UTF-8, the answer 32 bits.
class RawSocket {
 public:
  RawSocket() : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {}
  ~RawSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Connect(DWORD processId) {
    socklen_t length = 0;
    const sockaddr_un address = ControlAddress(processId, &length);
    return connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  // Takes the name of process `processId`'s channel, as a process that came first would.
  bool Squat(DWORD processId) {
    std::filesystem::create_directories(plat::LocalChannelFolder());
    chmod(plat::LocalChannelFolder().c_str(), 0755);
    socklen_t length = 0;
    const sockaddr_un address = ControlAddress(processId, &length);
    return bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0;
  }
  void Send(std::string_view packet) const {
    EXPECT_EQ(send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
  }
  void Request(DWORD control, std::string_view name) const {
    std::string packet(4, '\0');
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(control >> (8 * i));
    Send(packet + std::string(name));
  }
  // The answer, or kNoAnswer when the other end closed without one (or said nothing
  // within ptxtest::kPatience).
  DWORD Answer() const {
    unsigned char bytes[4];
    if (!ChannelReadable(fd_) || recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT) != sizeof bytes) return kNoAnswer;
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (DWORD{bytes[3]} << 24);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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
    ASSERT_NE(Create(u"Svc"), nullptr);
    host_ = std::make_unique<svctest::DrivenHost>(u"Svc", driven_);
    ASSERT_TRUE(StartServiceW(Open(u"Svc").get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(driven_.WaitUntilRunning());
  }
  void TearDown() override {
    if (!host_) return;
    SERVICE_STATUS status{};
    ControlService(Open(u"Svc").get(), SERVICE_CONTROL_STOP, &status);
    host_.reset();
  }
  DrivenService driven_;
  std::unique_ptr<svctest::DrivenHost> host_;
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
  EXPECT_EQ(driven_.Controls(), std::vector<DWORD>{200}) << "only the control that passed reached the handler";

  RawSocket truncated;
  ASSERT_TRUE(truncated.Connect(static_cast<DWORD>(getpid())));
  truncated.Send("\xc8");
  EXPECT_EQ(truncated.Answer(), kNoAnswer) << "a request shorter than a control";
}

TEST_F(ControlChannel, AProcessOfAnotherUserIsDroppedUnheard) {
  if (const auto why = ptxtest::CannotActAs(kNobody)) GTEST_SKIP() << *why;
  RunHere();
  const auto parent = static_cast<DWORD>(getpid());
  ChildProcess child([parent](const ChildProcess::Link& link) {
    if (!ptxtest::BecomeUser(kNobody, kNobody)) return;
    link.Tell(Ask(parent, SERVICE_CONTROL_STOP, "Svc"));
  });
  EXPECT_EQ(child.Next(), kNoAnswer);
  EXPECT_TRUE(driven_.Controls().empty());
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_RUNNING));
}

// Twenty connections of another user that say nothing: each is dropped at once, before
// the service's process reads from it (its clock never moves, so no wait for a request
// ever ends), and a control of the service's own user is answered meanwhile.
TEST_F(ControlChannel, SilentConnectionsOfAnotherUserHoldNoControlUp) {
  if (const auto why = ptxtest::CannotActAs(kNobody)) GTEST_SKIP() << *why;
  constexpr DWORD kSilent = 20;
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess service([](const ChildProcess::Link& link) {
    DrivenService driven;
    plat::ServiceHost host(u"Svc", driven.Entry());
    if (StartServiceW(Open(u"Svc").get(), 0, nullptr) && driven.WaitUntilRunning()) link.Ready();
  });
  ASSERT_TRUE(service.WaitReady());
  const DWORD serviceId = service.Id();
  // For the record (not judged: the machine may be loaded): a control before the silent
  // connections, and one while they are there.
  const auto timed = [](const char* key) {
    const auto asked = std::chrono::steady_clock::now();
    SERVICE_STATUS status{};
    const DWORD error = ErrorOf(ControlService(Open(u"Svc").get(), SERVICE_CONTROL_INTERROGATE, &status));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty(key, static_cast<int>(took.count()));
    return error;
  };
  EXPECT_EQ(timed("alone_microseconds"), static_cast<DWORD>(NO_ERROR));
  ChildProcess silent([serviceId](const ChildProcess::Link& link) {
    if (!ptxtest::BecomeUser(kNobody, kNobody)) return;
    std::vector<std::unique_ptr<RawSocket>> connections;
    for (DWORD i = 0; i < kSilent; ++i) {
      connections.push_back(std::make_unique<RawSocket>());
      if (!connections.back()->Connect(serviceId)) return;
    }
    link.Tell(kSilent);
    // Dropped: the other end closed (with nothing said). All within one patience.
    std::vector<pollfd> watched;
    for (const auto& connection : connections) watched.push_back({connection->get(), POLLIN, 0});
    const auto end = std::chrono::steady_clock::now() + ptxtest::kPatience;
    DWORD dropped = 0;
    while (dropped < kSilent && std::chrono::steady_clock::now() < end) {
      if (poll(watched.data(), watched.size(), 10) <= 0) continue;
      for (auto& entry : watched) {
        char byte;
        if (entry.fd >= 0 && entry.revents != 0 && recv(entry.fd, &byte, 1, MSG_DONTWAIT) == 0) {
          entry.fd = -1;  // poll skips it from now on
          ++dropped;
        }
      }
    }
    link.Tell(dropped);
    link.AwaitGo();
  });
  ASSERT_EQ(silent.Next(), kSilent) << "connected";

  auto answered = std::async(std::launch::async, [&] { return timed("beside_silent_microseconds"); });
  const bool inTime = answered.wait_for(ptxtest::kPatience) == std::future_status::ready;
  if (!inTime) service.End();  // lets the control give up
  EXPECT_TRUE(inTime) << "the control waited behind the silent connections";
  EXPECT_EQ(answered.get(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(silent.Next(), kSilent) << "dropped";
}

// Another user tries every name the service's process could listen under, and the
// service's files; it can take none of them, so the service starts and the service's own
// process answers its controls.
TEST_F(ControlChannel, AnotherUserCanNeitherTakeAServicesNameNorAnswerForIt) {
  if (const auto why = ptxtest::CannotActAs(kNobody)) GTEST_SKIP() << *why;
  constexpr int kGuesses = 200;
  ASSERT_NE(Create(u"Svc"), nullptr);
  const auto firstGuess = static_cast<DWORD>(getpid());
  const std::filesystem::path folder = plat::LocalChannelFolder();
  const std::filesystem::path lock = HostPath("platform/services.lock");
  {
    plat::LocalListener first;  // the folder is there, as on any root where a process listened
    ASSERT_EQ(first.Listen("first", plat::ChannelKind::kMessages, &plat::SameUser), static_cast<DWORD>(ERROR_SUCCESS));
  }
  ChildProcess squatter([&](const ChildProcess::Link& link) {
    if (!ptxtest::BecomeUser(kNobody, kNobody)) return;
    DWORD taken = 0;
    std::vector<int> kept;  // never closed: the squatter holds what it got until it ends
    const auto keep = [&](int fd) {
      if (fd >= 0) kept.push_back(fd);
      return fd >= 0;
    };
    taken += mkdir((folder / "mine").c_str(), 0777) == 0 ? 1 : 0;
    taken += keep(open(lock.c_str(), O_RDONLY | O_CLOEXEC)) && flock(kept.back(), LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    for (int i = 0; i < kGuesses; ++i) {
      const std::string id = std::to_string(firstGuess + static_cast<DWORD>(i));
      // The process's own socket name, and a file in its place, under any start time the
      // squatter could guess.
      for (const std::string& start : {std::string("0"), std::string("1"), std::to_string(i)}) {
        const std::string path = (folder / ("services-" + id + "-" + start)).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && keep(fd))
          ++taken;
        else
          close(fd);
        taken += keep(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666)) ? 1 : 0;
      }
    }
    link.Tell(taken);
    link.AwaitGo();
  });
  ASSERT_EQ(squatter.Next(), DWORD{0}) << "names or files the other user took";

  ChildProcess service([](const ChildProcess::Link& link) {
    DrivenService driven;
    plat::ServiceHost host(u"Svc", driven.Entry());
    link.Tell(ErrorOf(StartServiceW(Open(u"Svc").get(), 0, nullptr)));
    if (!driven.WaitUntilRunning()) return;
    link.Tell(0);
    link.AwaitGo();
    link.Tell(driven.Controls() == std::vector<DWORD>{200} ? 200 : 0);
    link.AwaitGo();
  });
  ASSERT_EQ(service.Next(), DWORD{NO_ERROR}) << "the service started";
  ASSERT_EQ(service.Next(), DWORD{0}) << "and runs";
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(Open(u"Svc").get(), 200, &status)) << GetLastError();
  service.Go();
  EXPECT_EQ(service.Next(), DWORD{200}) << "the control reached the service's own process";
}

TEST_F(ControlChannel, AProcessHoldingTheChannelsNameGetsNoControls) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess recorded([](const ChildProcess::Link& link) { link.Ready(); });
  ASSERT_TRUE(recorded.WaitReady());
  // Running in the child, which does not listen; this process took the child's channel
  // name and would answer "done".
  const auto start = plat::ProcessStartTime(recorded.Id());
  ASSERT_TRUE(start.has_value());
  WriteStateFile("Svc\t16 4 1 0 0 0 0 " + std::to_string(recorded.Id()) + " " + std::to_string(*start) + "\t\n");
  RawSocket squatter;
  ASSERT_TRUE(squatter.Squat(recorded.Id()));
  std::thread answering([&] {
    if (!ChannelReadable(squatter.get())) return;
    const int client = accept(squatter.get(), nullptr, nullptr);
    char request[64];
    if (client >= 0 && ChannelReadable(client) && recv(client, request, sizeof request, MSG_DONTWAIT) > 0) {
      const char done[4] = {};
      send(client, done, sizeof done, MSG_NOSIGNAL);
    }
    if (client >= 0) close(client);
  });
  SERVICE_STATUS status{};
  EXPECT_EQ(ErrorOf(ControlService(Open(u"Svc").get(), SERVICE_CONTROL_STOP, &status)),
            static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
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
  ASSERT_TRUE(squatter.Squat(child.Id()));
  child.Go();
  EXPECT_EQ(child.Next(), DWORD{ERROR_ALREADY_EXISTS});
  ASSERT_TRUE(child.WaitReady());
  const SERVICE_STATUS_PROCESS status = StatusOf(Open(u"Svc").get());
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
}

TEST_F(ControlChannel, ANameLeftByAnEndedListenerIsTakenAgain) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    link.AwaitGo();
    DrivenService driven;
    plat::ServiceHost host(u"Svc", driven.Entry());
    link.Tell(ErrorOf(StartServiceW(Open(u"Svc").get(), 0, nullptr)));
    link.AwaitGo();
  });
  {
    RawSocket ended;  // bound, then closed without removing its file
    ASSERT_TRUE(ended.Squat(child.Id()));
  }
  ASSERT_TRUE(std::filesystem::exists(ControlPath(child.Id())));
  child.Go();
  EXPECT_EQ(child.Next(), DWORD{NO_ERROR});
}

TEST_F(ControlChannel, ASilentClientHoldsUpNobody) {
  RunHere();
  const auto self = static_cast<DWORD>(getpid());
  RawSocket silent, next;
  ASSERT_TRUE(silent.Connect(self));
  ASSERT_TRUE(next.Connect(self));
  next.Request(SERVICE_CONTROL_INTERROGATE, "Svc");
  EXPECT_EQ(next.Answer(), static_cast<DWORD>(NO_ERROR)) << "answered while the clock stands still";
  ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(100));
  EXPECT_EQ(silent.Answer(), kNoAnswer) << "dropped once its time is up";
}

TEST_F(ControlChannel, ASenderStopsWaitingForAHandlerThatNeverReturns) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    plat::ServiceHost host(u"Svc", [&](DWORD, LPWSTR* argv) {
      const auto hangs = [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD {
        for (;;) pause();
      };
      const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(argv[0], hangs, nullptr);
      SERVICE_STATUS running{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
      if (SetServiceStatus(handle, &running)) link.Ready();
    });
    StartServiceW(Open(u"Svc").get(), 0, nullptr);
  });
  ASSERT_TRUE(child.WaitReady());
  const auto service = Open(u"Svc");
  ptxtest::ClockPump pump(clock(), std::chrono::seconds(1));
  SERVICE_STATUS status{};
  EXPECT_EQ(ErrorOf(ControlService(service.get(), 200, &status)), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

}  // namespace
