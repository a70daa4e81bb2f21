// PtxAlert: the program of the interactive user's session. "-prescan" runs the pre-scan
// of the programs already on the machine, "-UpdateHipsContent" asks the firewall service
// to install new host-intrusion content, and any other command line runs the COM server
// of the alert server and the network-diagnostics helper, which COM activation starts
// with "-Embedding" and which ends once its last client and its last alert are gone.
#include "alert/actions/hips_content_update.h"
#include "alert/alerts/alert_manager.h"
#include "alert/prescan/auto_prescan.h"
#include "alert/ptxalert/ptx_alert_module.h"
#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"

#include <commctrl.h>
#include <windows.h>

#include <string>

namespace {

constexpr char16_t kProgramLog[] = u"PtxAlert";
constexpr char16_t kEntryFunction[] = u"wWinMain";

// The arguments after the program's name as one command line (an argument with a blank
// quoted), as the home system hands a program its command line.
std::u16string CommandLineOf(int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    std::u16string argument;
    for (const char* c = argv[i]; *c != '\0'; ++c) argument.push_back(static_cast<unsigned char>(*c));
    if (!line.empty()) line += u' ';
    line += argument.find_first_of(u" \t") == std::u16string::npos ? argument : u"\"" + argument + u"\"";
  }
  return line;
}

// Libraries come from the system folder only, where the system offers that choice.
void HardenLibrarySearch() {
  using SetDirectoriesFn = BOOL (*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
  if (kernel == nullptr) return;
  if (const auto set = reinterpret_cast<SetDirectoriesFn>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
    set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

int RunPreScan() {
  SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
  if (GetOsVersionNumber() >= 600) SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
  CAutoPreScan scan(CAlertManager::GetInstance());
  scan.PreScanApplications();
  return 0;
}

int RunHipsContentUpdate() {
  const HRESULT hr = NotifyServiceUpdateHipsContent();
  ETW_LOG(3, kProgramLog, kEntryFunction, u"Notify server to UpdateHipsContent, hr=0x%x", hr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  HardenLibrarySearch();
  ETWLogging::SetLogIdentity(nullptr, u"PTX", ATL::_AtlBaseModule.GetModuleInstance(), nullptr, 0);
  const std::u16string commandLine = CommandLineOf(argc, argv);
  if (_wcsicmp(commandLine.c_str(), u"-prescan") == 0) return RunPreScan();
  if (_wcsicmp(commandLine.c_str(), u"-UpdateHipsContent") == 0) return RunHipsContentUpdate();

  InitCommonControls();
  CAlertManager::SetServerReferenceHook(
      {&CPtxAlertModule::AddPresenterReference, &CPtxAlertModule::ReleasePresenterReference, nullptr});
  const int result = _AtlModule.WinMain(SW_HIDE, commandLine.c_str());
  if (ATL::AtlHasCommandSwitch(commandLine, u"UnregServer")) CPtxAlertModule::RemoveTypeLibraryAndAppId();
  return result;
}
