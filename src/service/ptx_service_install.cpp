/*
 * Installs the firewall service with the service control manager so that the shared host program
 * runs it. InstallService finds the host program through GetHvHostSvcPath, writes the host's
 * registration value and builds the command line. It then calls TryInstall up to kInstallTries
 * times; each try creates or reopens the service, rewrites its configuration, applies the settings
 * only ChangeServiceConfig2W can make, and writes the Safe Mode entry. Only the control manager's
 * failures drive the retries and the result; the extra settings and the Safe Mode entry are only
 * logged when they fail.
 */
#include "service/ptx_service_install.h"

#include "service/ptx_service_registry.h"
#include "shared/os/localized_string.h"
#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"

#include <hvsvchost/hvsvchost.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr int kInstallTries = 10;
constexpr DWORD kTryPause = 200;  // ms
constexpr UINT kDisplayNameId = 139;
constexpr UINT kDescriptionId = 140;
constexpr LANGID kEnglishUs = 1033;
constexpr WCHAR kDefaultDisplayName[] = u"Halvex PTX";  // the maker's name and the product's
constexpr WCHAR kDefaultDescription[] =
    u"Helps protect your computer from intrusion and let's you manage your computer's trusted programs.";
constexpr DWORD kWindowsVista = 600;
constexpr DWORD kWindows7 = 601;

// Copies `text` into the path buffer, cut to fit.
void CopyPath(std::u16string_view text, WCHAR (&path)[MAX_PATH]) {
  // Keeps at most MAX_PATH - 1 characters so the terminator always fits: a 300-character text
  // keeps 259 characters and puts the null at index 259.
  const std::size_t length = std::min<std::size_t>(text.size(), MAX_PATH - 1);
  std::copy_n(text.begin(), length, path);
  path[length] = u'\0';
}

// The host's folder as recorded; nothing when it cannot be read (the failure is logged).
std::optional<std::u16string> RecordedHostFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD bytes = sizeof(folder);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, hvsvchost::kHostKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(key, hvsvchost::kInstallDirValue, nullptr, nullptr, reinterpret_cast<BYTE*>(folder),
                              &bytes);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::GetHvHostSvcPath",
            u"Failed to read install dir of HvSvcHost from %s, win32 = %d", hvsvchost::kHostKey, status);
    return std::nullopt;
  }
  // The byte count may include the stored terminator, so it is turned into characters, capped, and
  // cut at the first null: "C:\H" stored with its terminator is 10 bytes, which is 5 characters,
  // cut to 4.
  const std::u16string_view read(folder, std::min<std::size_t>(bytes / sizeof(WCHAR), MAX_PATH - 1));
  return std::u16string(read.substr(0, read.find(u'\0')));
}

std::u16string DefaultHostFolder() {
  WCHAR common[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, common);
  return std::u16string(common) + u"\\Halvex\\Platform\\HvSvcHost";
}

// The command line of the service: the host program, quoted when it holds a space, and
// its group.
std::u16string BinaryPath(const std::u16string& host) {
  // Quoting keeps a path with spaces from being split at its first space when the command line is
  // parsed; a path without spaces is used as it is.
  const std::u16string program = host.find(u' ') != std::u16string::npos ? u"\"" + host + u"\"" : host;
  return program + u" /" + hvsvchost::kCoreGroup;
}

// "RpcSs" and "HvxFire", and from Windows 7 on "MpsSvc": a list of texts, each with its
// terminator, and one more terminator.
std::u16string Dependencies() {
  // The explicit length is needed because the literal holds embedded nulls: 5 + 1 + 7 + 1 = 14
  // characters, where construction from a plain pointer would stop at the first null.
  std::u16string list(u"RpcSs\0HvxFire\0", 14);
  if (GetOsVersionNumber() >= kWindows7) list.append(u"MpsSvc\0", 7);
  // The final null ends the double-null-terminated list that ChangeServiceConfigW expects; on
  // Windows 7 and later the list holds 22 characters, before it 15.
  list.push_back(u'\0');
  return list;
}

std::u16string DisplayName() {
  std::u16string name = LoadLocalizedString(kDisplayNameId, 0);
  return name.empty() ? std::u16string(kDefaultDisplayName) : name;
}

std::u16string Description() {
  std::u16string text = LoadLocalizedString(kDescriptionId, kEnglishUs);
  if (text.empty()) text = LoadLocalizedString(kDescriptionId, 0);
  return text.empty() ? std::u16string(kDefaultDescription) : text;
}

// The settings that ChangeServiceConfigW cannot make; failures are logged only.
void ConfigureExtras(SC_HANDLE service) {
  std::u16string description = Description();
  SERVICE_DESCRIPTIONW described{description.data()};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &described))
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to set service description: %d",
            GetLastError());

  // The first and second failures restart the service after 60000 ms each and the third does
  // nothing; the failure count resets after 86400 seconds without a failure.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 3, actions};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to set service failure actions: %d",
            GetLastError());

  // The delayed auto-start setting exists only from Windows Vista on, so older systems skip it;
  // FALSE keeps the start immediate.
  if (GetOsVersionNumber() >= kWindowsVista) {
    SERVICE_DELAYED_AUTO_START_INFO delayed{FALSE};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed))
      ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to set service to auto start: %d",
              GetLastError());
  }
}

// NotUpdated means an existing service was opened but its configuration could not be rewritten;
// unlike Failed, it ends the retries.
enum class TryResult { Failed, Installed, NotUpdated };

// One try of the control manager's part; `error` receives the failure.
TryResult TryInstall(const std::u16string& binaryPath, DWORD& error) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_WRITE));
  if (!manager) {
    error = GetLastError();
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to open SCM: %d", error);
    return TryResult::Failed;
  }
  const std::u16string displayName = DisplayName();
  bool created = true;
  // The service is created without dependencies; the ChangeServiceConfigW call below sets them
  // with the other fields, for a new service and an existing one alike.
  ServiceHandle service(CreateServiceW(manager.get(), kPtxServiceName, displayName.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_SHARE_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    created = false;
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"CreateService failed with error %d",
            GetLastError());
    // A failed create, for example because the service already exists, falls back to opening it so
    // that its configuration can still be brought up to date.
    service.reset(OpenServiceW(manager.get(), kPtxServiceName, SERVICE_ALL_ACCESS));
    if (!service)
      ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"OpenService failed with error %d",
              GetLastError());
  }
  if (!service) {
    error = GetLastError();
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to create service: %d", error);
    return TryResult::Failed;
  }
  ETW_LOG(3, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Service %s installed successfuly into SCM",
          kPtxServiceName);
  const std::u16string dependencies = Dependencies();
  bool updated = ChangeServiceConfigW(service.get(), SERVICE_WIN32_SHARE_PROCESS, SERVICE_AUTO_START,
                                      SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr,
                                      dependencies.c_str(), nullptr, nullptr, displayName.c_str()) != FALSE;
  if (!updated) {
    error = GetLastError();
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to update service config: %d", error);
  }
  ConfigureExtras(service.get());
  service.reset();
  if (const DWORD safeBoot = WriteSafeBootEntry(); safeBoot != ERROR_SUCCESS)
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to set safe mode with networking: %d",
            safeBoot);
  return created || updated ? TryResult::Installed : TryResult::NotUpdated;
}

}  // namespace

BOOL CPTXServiceInstaller::GetHvHostSvcPath(WCHAR (&path)[MAX_PATH]) {
  // value_or takes its argument already evaluated, so the default folder is computed even when a
  // recorded one is found.
  std::u16string folder = RecordedHostFolder().value_or(DefaultHostFolder());
  std::erase(folder, u'"');
  // An empty folder gets no backslash, leaving the program name alone; "C:\Host" becomes
  // "C:\Host\" before the program name is added.
  if (!folder.empty() && folder.back() != u'\\') folder.push_back(u'\\');
  CopyPath(folder + hvsvchost::kProgramName, path);
  ETW_LOG(3, kPtxInstallLogFile, u"CPTXModule::GetHvHostSvcPath", u"HvSvcHost path: %s", path);
  if (PathFileExistsW(path)) return TRUE;
  ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::GetHvHostSvcPath", u"PathFileExists reported path doesn't exist: %s",
          path);
  return FALSE;
}

HRESULT CPTXServiceInstaller::InstallService() {
  WCHAR host[MAX_PATH];
  // The command line is built from the filled path whether or not the file was found.
  GetHvHostSvcPath(host);
  const DWORD registered = SetHostRegistration(kPtxSubsystemClass);
  if (registered != ERROR_SUCCESS)
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to set registry to register into hvsvchost: %d",
            registered);
  const std::u16string binaryPath = BinaryPath(host);

  TryResult result = TryResult::Failed;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= kInstallTries; ++attempt) {
    result = TryInstall(binaryPath, error);
    if (result != TryResult::Failed) break;
    ETW_LOG(4, kPtxInstallLogFile, u"CPTXModule::InstallService", u"Failed to install service at try %d", attempt);
    Sleep(kTryPause);
  }
  // A zero error code is turned into ERROR_GEN_FAILURE so that a failed install never yields S_OK.
  if (result != TryResult::Installed) return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
  return registered == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(registered);
}
