// Starts from a process that does not host the service: a live process hosting its
// program takes the start, else the service's program is started for it; a program that
// never takes its start is ended, with what it started, after 30 s of real time.
#include "kernel/process_mark.h"
#include "services/service_fixture.h"
#include "services/service_host_records.h"
#include "services/service_launch.h"

#include <win32/channels/local_channel.h>

#include <ptxtest/build_file.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace {

using svctest::ChildProcess;
using svctest::DrivenService;
using svctest::ErrorOf;

// A shortened patience for the programs started for starts, while it lives.
class LaunchTestPatience {
 public:
  explicit LaunchTestPatience(std::chrono::milliseconds patience) { plat::svc::SetHandedStartPatience(patience); }
  ~LaunchTestPatience() { plat::svc::SetHandedStartPatience(std::chrono::seconds(30)); }
  LaunchTestPatience(const LaunchTestPatience&) = delete;
  LaunchTestPatience& operator=(const LaunchTestPatience&) = delete;
};

class ServiceLaunch : public svctest::ServiceTest {
 protected:
  // The test service program, where the service's image path names it.
  void InstallProgram() {
    const auto program = HostPath("C/Svc/svcprog.exe");
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(ptxtest::BuildFile(PTX_SERVICE_PROGRAM), program);
  }

  static std::filesystem::path ImageOf(DWORD processId) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(processId) + "/exe", error);
  }

  bool EventuallyInState(SC_HANDLE service, DWORD state) {
    return ptxtest::Eventually([&] { return StatusOf(service).dwCurrentState == state; });
  }

  ptxtest::Subreaper reaper_;  // adopts the programs started for the services
};

TEST_F(ServiceLaunch, AServiceStartedWhereNoneHostsItRunsInItsImagePathsProgram) {
  plat::SetClock(nullptr);  // the program runs on real time: so does the wait for it here
  InstallProgram();
  const auto service = Create(u"Launched", u"\"C:\\Svc\\svcprog.exe\" -k");
  ASSERT_NE(service, nullptr);
  setenv("PTX_LAUNCH_PROBE", "abcd", 1);
  LPCWSTR args[] = {u"one", u"two"};
  const BOOL started = StartServiceW(service.get(), 2, args);
  unsetenv("PTX_LAUNCH_PROBE");
  ASSERT_TRUE(started) << GetLastError();

  const SERVICE_STATUS_PROCESS status = StatusOf(service.get());
  EXPECT_NE(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << "it returns once the service left stopped";
  const DWORD program = status.dwProcessId;
  ASSERT_NE(program, 0u);
  EXPECT_NE(program, static_cast<DWORD>(getpid()));
  EXPECT_EQ(ImageOf(program), HostPath("C/Svc/svcprog.exe"));
  ASSERT_TRUE(EventuallyInState(service.get(), SERVICE_RUNNING));
  EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

  SERVICE_STATUS answer{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  ASSERT_TRUE(EventuallyInState(service.get(), SERVICE_STOPPED));
  EXPECT_EQ(StatusOf(service.get()).dwServiceSpecificExitCode, 2005u)
      << "its two arguments and the starter's environment reached it";
  EXPECT_TRUE(ptxtest::Subreaper::Ends(static_cast<pid_t>(program))) << "the program ends with its service";
}

// The patience of a start is real time: the platform clock stands still here, and the
// patience, cut short once the program has started its child, still ends.
TEST_F(ServiceLaunch, AProgramThatNeverTakesTheStartFailsItAndIsEndedWithWhatItStarted) {
  InstallProgram();
  const auto service = Create(u"Launched", u"\"C:\\Svc\\svcprog.exe\" --never");
  ASSERT_NE(service, nullptr);
  const LaunchTestPatience patience(std::chrono::minutes(1));
  auto started = std::async(std::launch::async, [&] { return ErrorOf(StartServiceW(service.get(), 0, nullptr)); });
  EXPECT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(HostPath("never-child")); }));
  plat::svc::SetHandedStartPatience(std::chrono::milliseconds(0));
  ASSERT_EQ(started.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(started.get(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_EQ(StateOf(u"Launched"), static_cast<DWORD>(SERVICE_STOPPED));
  // The program and its child, which the system gives this process once the program is gone.
  ASSERT_TRUE(ptxtest::Eventually([] { return ptxtest::Subreaper::Adopted().size() == 2; }));
  for (const pid_t process : ptxtest::Subreaper::Adopted())
    EXPECT_TRUE(ptxtest::Subreaper::Ends(process)) << "ended: " << process;
}

// A program started by a test that speeds the platform clock up takes as long to come up
// as any other: 30 s of platform time going by in an instant fails no start.
TEST_F(ServiceLaunch, AStartedProgramHasItsPatienceInRealTimeWhileThePlatformClockRaces) {
  InstallProgram();
  const auto service = Create(u"Launched", u"\"C:\\Svc\\svcprog.exe\" -k");
  ASSERT_NE(service, nullptr);
  {
    ptxtest::ClockPump pump(clock(), std::chrono::seconds(60));
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  }
  const DWORD program = StatusOf(service.get()).dwProcessId;
  EXPECT_NE(program, 0u);
  plat::SetClock(nullptr);  // the stop is answered on real time
  // A service takes no stop while its start is pending.
  ASSERT_TRUE(EventuallyInState(service.get(), SERVICE_RUNNING));
  SERVICE_STATUS answer{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  ASSERT_TRUE(EventuallyInState(service.get(), SERVICE_STOPPED));
  EXPECT_TRUE(ptxtest::Subreaper::Ends(static_cast<pid_t>(program)));
}

// Another start that takes the service while the program started for this one comes up:
// this start fails as a start of a running service does, and its program is ended.
TEST_F(ServiceLaunch, AStartTakenMeanwhileByAnotherProcessFailsAndEndsTheProgramStartedForIt) {
  InstallProgram();
  const auto service = Create(u"Launched", u"\"C:\\Svc\\svcprog.exe\" --never");
  ASSERT_NE(service, nullptr);
  plat::SetClock(nullptr);  // the other process runs on real time
  ChildProcess other([](const ChildProcess::Link& link) {
    link.AwaitGo();  // hosts the program only once this start has passed the hosts by
    DrivenService driven;
    plat::ServiceHost host(u"svcprog.exe", driven.Entry());
    const auto own = Open(u"Launched");
    link.Tell(StartServiceW(own.get(), 0, nullptr) ? 1 : 2);
    link.Ready();
  });
  auto started = std::async(std::launch::async, [&] { return ErrorOf(StartServiceW(service.get(), 0, nullptr)); });
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(HostPath("never-child")); }))
      << "the program came up and started its child";
  other.Go();
  EXPECT_EQ(other.Next(), 1u) << "the other process started the service";
  ASSERT_EQ(started.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(started.get(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_EQ(StatusOf(service.get()).dwProcessId, other.Id());
  ASSERT_TRUE(ptxtest::Eventually([] { return ptxtest::Subreaper::Adopted().size() == 2; }));
  for (const pid_t process : ptxtest::Subreaper::Adopted())
    EXPECT_TRUE(ptxtest::Subreaper::Ends(process)) << "ended: " << process;
}

// Hosts that are reached but never answer share one answer time: two of them cost 30 s
// of platform time in all, not 30 s each.
TEST_F(ServiceLaunch, HostsThatNeverAnswerShareOneAnswerTime) {
  const auto service = Create(u"Svc", u"C:\\Svc\\svc.exe");  // no such file: no program comes after them
  ASSERT_NE(service, nullptr);
  const auto asked = HostPath("asked");  // a host that was asked leaves its id here
  std::filesystem::create_directories(asked);
  const auto silentHost = [&asked](const ChildProcess::Link& link) {
    plat::LocalServer server;
    const plat::ProcessMark self = plat::ThisProcess();
    const DWORD listening =
        server.Start(plat::ProcessChannelName("services", self.id, self.start), plat::ChannelKind::kMessages,
                     &plat::SameUser, 4, [&asked](plat::LocalConnection&) {
                       std::ofstream(asked / std::to_string(::getpid())) << "asked";
                       for (;;) ::pause();
                     });
    plat::svc::RecordHostKeys({u"svc.exe"});
    link.Tell(listening == ERROR_SUCCESS ? 1 : 2);
    for (;;) ::pause();
  };
  ChildProcess first(silentHost);
  ChildProcess second(silentHost);
  ASSERT_EQ(first.Next(), 1u);
  ASSERT_EQ(second.Next(), 1u);
  auto started = std::async(std::launch::async, [&] { return ErrorOf(StartServiceW(service.get(), 0, nullptr)); });
  // The platform clock stands still until the first host is asked: the deadline is now.
  ASSERT_TRUE(ptxtest::Eventually([&] { return !std::filesystem::is_empty(asked); }));
  clock().Advance(std::chrono::seconds(29));
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the host has its time";
  clock().Advance(std::chrono::seconds(2));
  ASSERT_EQ(started.wait_for(ptxtest::kPatience), std::future_status::ready) << "the second host had no time of its own";
  EXPECT_EQ(started.get(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ServiceLaunch, AStartGoesToALiveProcessThatHostsTheProgram) {
  const auto service = Create(u"Svc", u"C:\\Svc\\svc.exe");  // no such file: the host takes it all the same
  ASSERT_NE(service, nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    DrivenService driven;
    plat::ServiceHost host(u"svc.exe", driven.Entry());
    link.Tell(1);
    if (driven.WaitUntilRunning()) link.Tell(static_cast<DWORD>(driven.Arguments().size()));
    link.Ready();
  });
  ASSERT_EQ(child.Next(), 1u);
  LPCWSTR args[] = {u"a", u"b"};
  ASSERT_TRUE(StartServiceW(service.get(), 2, args)) << GetLastError();
  EXPECT_EQ(child.Next(), 3u) << "the name and both arguments";
  EXPECT_EQ(StatusOf(service.get()).dwProcessId, child.Id());
  SERVICE_STATUS answer{};
  EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  EXPECT_TRUE(EventuallyInState(service.get(), SERVICE_STOPPED));
  EXPECT_TRUE(ptxtest::Subreaper::Adopted().empty()) << "no program was started";
}

TEST_F(ServiceLaunch, AServiceWhoseProgramCannotRunDoesNotStart) {
  const struct {
    const char* what;
    const char16_t* imagePath;
  } cases[] = {
      {"missing", u"C:\\Missing\\svc.exe"},
      {"not runnable", u"\"C:\\Svc\\plain.exe\" -k"},
  };
  const auto plain = HostPath("C/Svc/plain.exe");
  std::filesystem::create_directories(plain.parent_path());
  std::ofstream(plain) << "program";
  for (const auto& c : cases) {
    const auto service = Create(u"Svc", c.imagePath);
    ASSERT_NE(service, nullptr) << c.what;
    EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.what;
    EXPECT_EQ(StatusOf(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what;
    ASSERT_TRUE(DeleteService(service.get())) << c.what;
  }
  EXPECT_TRUE(ptxtest::Subreaper::Adopted().empty());
}

}  // namespace
