// Services for tests: installing one, and driving its recorded state directly.
#pragma once

#include <windows.h>

#include <string_view>

namespace ptxtest {

// Installs a service of its own process, started on demand, as CreateServiceW does.
// Fails the current test when it cannot.
void InstallService(std::u16string_view name, std::u16string_view binaryPath = u"C:\\Windows\\System32\\svchost.exe");

// Records `state` (SERVICE_STOPPED ... SERVICE_PAUSED) as the status of an installed
// service, with no process behind it: a running or paused service accepts stop and
// shutdown, any other accepts nothing. Fails the current test when the service is not
// installed.
void SetServiceState(std::u16string_view name, DWORD state);

// The process an installed service runs in, as the service control manager records it
// (0 when it runs in none or cannot be asked).
DWORD ServiceProcessId(std::u16string_view name);

}  // namespace ptxtest
