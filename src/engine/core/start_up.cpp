// The engine thread's start-up: the start delay and the start line, the runtime settings
// with the reputation threshold, the reputation client's configuration and the worker
// threads.
#include "engine/core/ptx_core.h"

#include "reputation/qxapi_helper.h"
#include "shared/logging/fennrock_logger.h"
#include "shared/os/localized_string.h"
#include "shared/os/module_version.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/ptx_registry.h"
#include "shared/registry/reg_key.h"
#include "shared/registry/registry_text.h"
#include "shared/registry/registry_value.h"

#include <string>

namespace {

// A PnpDelay above this is logged but ignored, and the previous delay stays.
constexpr DWORD kMaxPnpDelay = 300;
// SqThreshold from the registry is accepted only in the range 10 to 300 inclusive.
constexpr DWORD kMinSqThreshold = 10;
constexpr DWORD kMaxSqThreshold = 300;
constexpr UINT kSolviqueRuleDescriptionId = 1142;
constexpr DWORD kHardwareIdCapacity = 260;
constexpr DWORD kHardwareIdFlags = 3902;

// A DWORD of the product's key (open, or not when it cannot be had); false when it cannot
// be read.
bool ReadProductDword(Fennrock::CRegKey& product, LPCWSTR name, DWORD& value) {
  // A key that did not open reads as false, so callers keep their fallback.
  return product.GetHandle() != nullptr && product.QueryDWORDValue(name, value) == ERROR_SUCCESS;
}

DWORD ProductDword(Fennrock::CRegKey& product, LPCWSTR name, DWORD fallback) {
  DWORD value = fallback;
  // The fallback is returned on any failure, whatever the failed query left in `value`.
  return ReadProductDword(product, name, value) ? value : fallback;
}

// A string of the product's key, enciphered with `flags`; empty when it cannot be read.
std::u16string ProductString(Fennrock::CRegKey& product, LPCWSTR name, DWORD flags) {
  std::u16string value;
  if (product.GetHandle() == nullptr ||
      ReadRegistryString(product.GetHandle(), nullptr, name, value, flags) != ERROR_SUCCESS)
    value.clear();
  return value;
}

std::string Ansi(const std::u16string& text) {
  std::string ansi;
  // Text that cannot be converted becomes an empty string.
  if (WideStringToAnsi(text.c_str(), text.size(), ansi) != ERROR_SUCCESS) ansi.clear();
  return ansi;
}

// The file version of the firewall core's driver as "a.b.c.d"; the message of the system
// error when it cannot be read.
std::u16string CoreDriverVersion() {
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // If the directory cannot be had (length 0, or MAX_PATH or more), the prefix is empty and the
  // path begins at "\drivers".
  const std::u16string path = std::u16string(system, length < MAX_PATH ? length : 0) + u"\\drivers\\hvxfirek.sys";
  CModuleVersion version;
  if (!version.Load(path.c_str())) return Fennrock::FormatSystemMessage(GetLastError());
  const VS_FIXEDFILEINFO& fixed = version.GetFixedInfo();
  return plat::FormatW(u"%d.%d.%d.%d", HIWORD(fixed.dwFileVersionMS), LOWORD(fixed.dwFileVersionMS),
                       HIWORD(fixed.dwFileVersionLS), LOWORD(fixed.dwFileVersionLS));
}

}  // namespace

void CPTXCore::ReadPnpDelay(Fennrock::CRegKey& product) {
  DWORD delay = 0;
  // A missing value leaves `m_pnpDelay` as it is, without logging.
  if (!ReadProductDword(product, u"PnpDelay", delay)) return;
  CFireCore::Log(3, u"[PTXCore] PnpDelay read from registry: %d", delay);
  if (delay <= kMaxPnpDelay) m_pnpDelay = delay;
}

void CPTXCore::LogStart() {
  WCHAR wow64[MAX_PATH] = {};
  // The WOW64 directory query succeeds only on 64-bit Windows, which is how the bitness is chosen.
  const char16_t* bitness = GetSystemWow64DirectoryW(wow64, MAX_PATH) != 0 ? u"64" : u"32";
  CFireCore::Log(3, u"Starting PTXCore %d on OS %d SP%d %s-bit, Karvell:%s", kBuildNumber, m_osVersion,
                 static_cast<DWORD>(m_osInfo.wServicePackMajor), bitness, CoreDriverVersion());
}

// The settings lock is held throughout, including the registry threshold check and its save.
void CPTXCore::LoadSettingsAtStart(Fennrock::CRegKey& product, DWORD& sqLogLevel, DWORD& sqThreshold) {
  CSettingsGuard guard;
  LockSettings(guard, FALSE);
  // The old settings are released before the runtime file is opened again.
  m_pSettings.reset();
  m_pSettings = OpenRuntimeSettings(TRUE);
  AddDefaultApplications(std::u16string());
  RebuildSettingsCaches();
  sqLogLevel = m_pSettings->sqLogLevel;
  sqThreshold = m_pSettings->sqThreshold;

  DWORD threshold = 0;
  if (!ReadProductDword(product, u"SqThreshold", threshold)) return;
  // For example, 5 is logged and ignored. A value of 120 against a stored 100 replaces it, and
  // only the general part is saved.
  if (threshold < kMinSqThreshold || threshold > kMaxSqThreshold) {
    CFireCore::Log(4, u"[PTXCore] Solvique Threshold %d was ignored", threshold);
  } else if (threshold != sqThreshold) {
    CFireCore::Log(3, u"[PTXCore] Solvique Threshold %d will be overwritten by %d", sqThreshold, threshold);
    m_pSettings->sqThreshold = threshold;
    sqThreshold = threshold;
    m_pSettings->Save(PTX_SETTINGS_DIRTY_GENERAL, 0, FALSE);
  }
}

BOOL CPTXCore::ConfigureSolvique(Fennrock::CRegKey& product, DWORD sqLogLevel, DWORD sqThreshold) {
  const std::u16string server = ProductString(product, u"SqServer", 0);
  const std::u16string serial = ProductString(product, u"SqSerial", kRegValueEnciphered);
  const std::u16string certificate = ProductString(product, u"SqClientCert", kRegValueEnciphered);
  const std::u16string key = ProductString(product, u"SqClientKey", kRegValueEnciphered);
  const std::u16string authority = ProductString(product, u"SqClientCA", kRegValueEnciphered);
  DWORD timeout = ProductDword(product, u"SqTimeout", 2);
  // A zero timeout is raised to 1.
  if (timeout == 0) timeout = 1;
  const DWORD maxFaults = ProductDword(product, u"SqMaxFault", 10);
  const DWORD holdTime = ProductDword(product, u"SqHoldTime", 3600);

  std::u16string hardwareId;
  if (const hvutil::HvGetHardwareIDFn getHardwareId = m_hvUtil.HvGetHardwareID()) {
    WCHAR buffer[kHardwareIdCapacity] = {};
    const DWORD result = getHardwareId(buffer, kHardwareIdCapacity, kHardwareIdFlags);
    if (result == 0) {
      // The last character is forced to 0 in case the call filled the buffer without a terminator.
      buffer[kHardwareIdCapacity - 1] = 0;
      hardwareId = buffer;
      // `m_hardwareId` is written only under `m_hardwareIdLock`, while the local copy is used
      // below.
      Fennrock::CSectionLock lock(m_hardwareIdLock.Get());
      m_hardwareId = hardwareId;
    } else {
      CFireCore::Log(4, u"[PTXCore] HvUtil failed to get hardware id with error %d", result);
    }
  } else {
    // A missing function is logged with ERROR_FUNCTION_NOT_CALLED, and the hardware id stays
    // empty.
    CFireCore::Log(4, u"[PTXCore] HvUtil failed to get hardware id with error %d",
                   static_cast<DWORD>(ERROR_FUNCTION_NOT_CALLED));
  }
  CFireCore::Log(3,
                 u"[PTXCore] Config Solvique with Threshold = %d, deviceid = \"%s\" server = \"%s\", timeout = %d(s), "
                 u"max fault count = %d, hold time = %d",
                 sqThreshold, hardwareId, server, timeout, maxFaults, holdTime);
  // All strings are passed as ANSI. An empty hardware id or unreadable value goes through as an
  // empty string.
  Solvique().SetConfig(Ansi(hardwareId).c_str(), Ansi(server).c_str(), Ansi(serial).c_str(),
                       Ansi(certificate).c_str(), Ansi(key).c_str(), Ansi(authority).c_str(), timeout, maxFaults,
                       holdTime, sqLogLevel != 0 ? TRUE : FALSE);
  Solvique().SetThreshold(static_cast<int>(sqThreshold));
  // The configuration and threshold are set before Start, which takes the shared stop event.
  const BOOL specialAddresses = Solvique().LoadSpecialAddresses();
  Solvique().Start(m_hThreadsStopEvent.get());
  return specialAddresses;
}

// All four workers wait on the same stop event, which StartUp resets before they start.
void CPTXCore::StartWorkerThreads() {
  const HANDLE stop = m_hThreadsStopEvent.get();
  m_appEvents.Start(stop);
  m_alerter.Start(stop);
  m_networkMonitor.Start(stop);
  m_networkEvents.Start(stop);
}

void CPTXCore::StartUp(LoopState& state) {
  m_timeStartOrResume = SolviqueNow();
  CQXAPIHelper::Init();
  // The stop event must be reset before Solvique and the workers start, or they would see a stale
  // stop.
  ResetEvent(m_hThreadsStopEvent.get());
  Fennrock::CRegKey product;
  product.Open(HKEY_LOCAL_MACHINE, kPtxProductKey, KEY_READ);
  ReadPnpDelay(product);
  LogStart();

  DWORD sqLogLevel = 0;
  DWORD sqThreshold = 100;
  // The runtime settings must exist before the post-scan merge, which dereferences the locked
  // settings.
  LoadSettingsAtStart(product, sqLogLevel, sqThreshold);
  MergePostScanSettings();
  FixLinkLocalRules();
  m_programFolders.EnsureLoaded();
  m_solviqueRuleDescription = LoadLocalizedString(kSolviqueRuleDescriptionId);
  CFireCore::Log(3, u"[PTXCore] HvUtil initialized, returned result: %d", m_hvUtil.Load());
  // The result of loading the special addresses becomes the pending rebuild flag.
  state.pendingRebuild = ConfigureSolvique(product, sqLogLevel, sqThreshold);
  // The product key is closed once its last value has been read.
  product.Close();
  StartWorkerThreads();

  // If the timer cannot be queued, the handle is nulled and start-up goes on without the IP rule
  // check.
  if (!CreateTimerQueueTimer(&state.ipCheckTimer, nullptr, &CPTXCore::OnIpCheckTimer, this, kIpCheckFirstDueMs,
                             kIpCheckPeriodMs, WT_EXECUTEDEFAULT)) {
    const DWORD error = GetLastError();
    state.ipCheckTimer = nullptr;
    CFireCore::Log(4, u"Failed to queue timer event for Sq IP rule check: 0x%x %s", error,
                   Fennrock::FormatSystemMessage(error));
  }

  state.firstPass = TRUE;
  state.timeout = kCoreAbsentTimeoutMs;
  // The Windows Firewall registration is checked once at start: by the first push when
  // the core is bound and takes one, else on its own.
  const bool checkedByPush = CFireCore::Init() && OnCoreBound(state, TRUE);
  if (!checkedByPush) CheckWindowsFirewallRegistrationOnCopy();
  UpdateHipsContent();

  state.hipsDelayTimer.reset(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due{};
  // The due time is negative, meaning relative, in 100 ns units, so milliseconds are multiplied by
  // 10,000. An early boot gets the after-boot delay.
  due.QuadPart = -10'000LL * (GetTickCount64() <= kEarlyBootMs ? kHipsDelayAfterBootMs : kHipsDelayMs);
  SetWaitableTimer(state.hipsDelayTimer.get(), &due, 0, nullptr, nullptr, FALSE);

  // The connected-standby monitor starts only when HvUtil provides the function, and it fills both
  // events and the result through pointers.
  if (const hvutil::HvBeginCSMonitorFn begin = m_hvUtil.HvBeginCSMonitor()) {
    begin(&m_hCsEnterEvent, &m_hCsExitEvent, &m_csMonitorResult);
    // A null result is logged as "<null>".
    CFireCore::Log(3, u"[PTXCore] HvBeginCSMonitor returned \"%s\" with events %d and %d",
                   m_csMonitorResult != nullptr ? std::u16string(m_csMonitorResult) : std::u16string(u"<null>"),
                   HandleNumber(m_hCsEnterEvent), HandleNumber(m_hCsExitEvent));
  }
  RegisterForPowerNotifications();
}
