// Starts from a process that does not host the service: a live process hosting its
// program takes the start, else the service's program is started for it; a program that
// never takes its start is ended after 30 s of platform time.
#include "services/service_fixture.h"

#include <ptxtest/build_file.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

using svctest::ChildProcess;
using svctest::DrivenService;
using svctest::ErrorOf;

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

TEST_F(ServiceLaunch, AProgramThatNeverTakesTheStartFailsItAfterThirtySecondsAndIsEnded) {
  InstallProgram();
  const auto service = Create(u"Launched", u"\"C:\\Svc\\svcprog.exe\" --never");
  ASSERT_NE(service, nullptr);
  const ULONGLONG before = GetTickCount64();
  {
    ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(100));
    EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  }
  EXPECT_GE(GetTickCount64() - before, 30000u);
  EXPECT_EQ(StateOf(u"Launched"), static_cast<DWORD>(SERVICE_STOPPED));
  const auto adopted = ptxtest::Subreaper::Adopted();
  ASSERT_EQ(adopted.size(), 1u) << "the program that was started";
  EXPECT_TRUE(ptxtest::Subreaper::Ends(adopted.front())) << "it was ended";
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
