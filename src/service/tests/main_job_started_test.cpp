// The firewall service started by the service manager from a process that does not host
// it: the manager starts the shared service host's program for the start, which runs the
// service alone, and ends once it stopped.
#include <ptxtest/installed_product.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <win32/services/service_handle.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The name of a process's program as the system keeps it (also for one that has ended).
std::string CommandName(pid_t process) {
  std::ifstream comm("/proc/" + std::to_string(process) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(MainJobStartedByTheManager, AStartFromAnotherProcessRunsTheServiceInTheHostProgramItStarts) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // adopts the host program started for the service
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  static_cast<void>(GetTickCount64());  // this process's clock keeps real time...
  setenv("PTX_TIME_SCALE", "20", 1);     // ...the host it starts runs 20 times as fast
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const plat::ServiceHandle service(
      manager ? OpenServiceW(manager.get(), u"HvPTXSvc", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)
              : nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  const BOOL started = StartServiceW(service.get(), 0, nullptr);
  unsetenv("PTX_TIME_SCALE");
  ASSERT_TRUE(started) << GetLastError();

  const auto status = [&] {
    SERVICE_STATUS_PROCESS current{};
    DWORD needed = 0;
    QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&current), sizeof current,
                         &needed);
    return current;
  };
  const DWORD host = status().dwProcessId;
  ASSERT_NE(host, 0u);
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(host) + "/exe", error).filename(), "HvSvHost.exe");
  ASSERT_TRUE(ptxtest::Eventually([&] { return status().dwCurrentState == SERVICE_RUNNING; }))
      << "state " << status().dwCurrentState << ", exit code " << status().dwWin32ExitCode;
  // One host, the service's; the service may have started the message bus's broker by now.
  const auto adopted = ptxtest::Subreaper::Adopted();
  EXPECT_NE(std::find(adopted.begin(), adopted.end(), static_cast<pid_t>(host)), adopted.end());
  EXPECT_EQ(std::count_if(adopted.begin(), adopted.end(), [](pid_t p) { return CommandName(p) == "HvSvHost.exe"; }), 1);

  SERVICE_STATUS answer{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  EXPECT_TRUE(ptxtest::Eventually([&] { return status().dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_TRUE(ptxtest::Subreaper::Ends(static_cast<pid_t>(host))) << "the host ends with its service";
}

}  // namespace
