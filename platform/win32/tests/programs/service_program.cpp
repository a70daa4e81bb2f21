// A service program for the tests of starts handed between processes: it hosts the
// services whose program it is ("svcprog.exe"). Each reports running until a stop control
// (or a minute), then stopped with a service-specific exit code that tells what it was
// given: 1000 for each start argument, plus the length of PTX_LAUNCH_PROBE in its
// environment, plus 1. With "--never" it takes no start, starts a child that does
// nothing either (and then writes the file "never-child" in the machine root), and both
// end by themselves after a minute.
#include <win32/files/machine.h>
#include <win32/services/service_host.h>
#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

HANDLE gStop = nullptr;
SERVICE_STATUS_HANDLE gStatus = nullptr;

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP) SetEvent(gStop);
  return NO_ERROR;
}

void Report(DWORD state, DWORD accepted, DWORD specific) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted,
                        specific != 0 ? DWORD{ERROR_SERVICE_SPECIFIC_ERROR} : DWORD{NO_ERROR}, specific, 0, 0};
  SetServiceStatus(gStatus, &status);
}

void RunService(DWORD argc, LPWSTR* argv) {
  gStatus = RegisterServiceCtrlHandlerExW(argv[0], &OnControl, nullptr);
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
  WaitForSingleObject(gStop, 60000);
  const char* probe = std::getenv("PTX_LAUNCH_PROBE");
  Report(SERVICE_STOPPED, 0, (argc - 1) * 1000 + static_cast<DWORD>(probe != nullptr ? std::strlen(probe) : 0) + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--never") {
    if (::fork() == 0) {
      sleep(60);
      _exit(0);
    }
    std::ofstream(plat::MachineRoot() / "never-child") << "forked";
    sleep(60);
    return 0;
  }
  gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    // The start this program was started for runs at once; the host's end waits for it.
    plat::ServiceHost host(u"svcprog.exe", &RunService);
  }
  CloseHandle(gStop);
  return 0;
}
