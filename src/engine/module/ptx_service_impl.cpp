/*
 * Implements the service's COM methods by forwarding each one to the module or to the current
 * engine. The engine is fetched anew on each call as a shared pointer. Most engine methods return
 * S_OK and do nothing when no engine exists, while a few return E_FAIL or
 * CO_E_SERVER_EXEC_FAILURE. Settings of types 1 and 2, traffic statistics and program information
 * are served without the engine. The test-harness setter stops the engine, swaps the harness and
 * component binding, and starts it again. Work done off the calling thread gets a heap-owned copy
 * of what it needs, which it frees itself.
 */
#include "engine/module/ptx_service_impl.h"

#include "engine/module/service_arrays.h"
#include "engine/service/component_binding.h"
#include "shared/util/service_ut_helper.h"
#include "engine/suite/traffic_stat.h"
#include "reputation/dns_feedback.h"
#include "reputation/qxapi_helper.h"
#include "shared/util/application_info.h"
#include "shared/crypto/file_digest.h"
#include "shared/crypto/md5_digest.h"
#include "shared/image/temp_image.h"
#include "shared/util/hex_bytes.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/test_automation_mode.h"

#include <atlsafe.h>
#include <win32/text/casefold.h>

#include <memory>
#include <string>

namespace {

// The engine, or null before the first start.
std::shared_ptr<CPTXSvcCore> Engine() {
  // The module can be gone; the returned shared pointer keeps the engine alive through the
  // caller's call even if the service is restarted meanwhile.
  CPtxEvtModule* module = CPtxEvtModule::Get();
  return module != nullptr ? module->GetSvcCore() : nullptr;
}

// The modes of the harness: which simulators the engine binds.
constexpr LONG kModeFireCoreSimulator0 = 1;
constexpr LONG kModeHipsSimulator = 2;
constexpr LONG kModeFireCoreSimulator1 = 4;

// The binding for the next start: a harness's mode changes the component it names and
// keeps the other's; no harness, or another mode, binds the real components.
PtxComponentBinding BindingFor(IPTXServiceUT* harness) {
  LONG mode = 0;
  if (harness == nullptr || FAILED(harness->GetMode(&mode))) return {};
  // The mode starts from the current binding: with the HIPS simulator already bound, mode 4 keeps
  // it and sets the firewall core simulator to mode 1.
  PtxComponentBinding binding = GetComponentBinding();
  switch (mode) {
    case kModeFireCoreSimulator0:
      binding.fireCoreSimulatorMode = 0;
      return binding;
    case kModeFireCoreSimulator1:
      binding.fireCoreSimulatorMode = 1;
      return binding;
    case kModeHipsSimulator:
      binding.hipsSimulator = TRUE;
      return binding;
    // Modes are matched exactly, so a combined value such as 3 falls here and binds the real
    // components.
    default:
      return {};
  }
}

// The reputation IP rules' check on a pool thread; the engine is kept alive meanwhile.
DWORD WINAPI CheckSolviqueIPRulesWork(LPVOID context) {
  // The unique_ptr takes over the heap copy queued by CheckSolviqueIPRules, so the engine
  // reference is dropped when the check returns.
  const std::unique_ptr<std::shared_ptr<CPTXSvcCore>> engine(static_cast<std::shared_ptr<CPTXSvcCore>*>(context));
  (*engine)->CheckSolviqueIPRules();
  return 0;
}

}  // namespace

// ---- IPTXService ---------------------------------------------------------------------

STDMETHODIMP CPTXServiceImpl::ReloadSettings(BOOL checkNetworks, DWORD cookie) {
  if (const auto engine = Engine()) {
    // The cookie is passed on to the reload, and the network check is requested only after the
    // reload has run.
    engine->ReloadSettingsAndNotify(cookie);
    if (checkNetworks) engine->RequestNetworkCheck();
  }
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::SetReenableTime(LONG minutes) {
  if (const auto engine = Engine()) engine->UtilThread().SetReenableTime(minutes);
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::RemoveQXPermission(BSTR path, LONG, BOOL remove) {
  // The LONG argument is unused; with remove FALSE nothing happens and S_OK is returned.
  return remove ? CQXAPIHelper::RemovePermission(path) : S_OK;
}

STDMETHODIMP CPTXServiceImpl::Advise(IPTXServiceEvent* sink, DWORD* cookie) {
  CPtxEvtModule* module = CPtxEvtModule::Get();
  return module != nullptr ? module->Advise(sink, cookie) : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::Unadvise(DWORD cookie) {
  CPtxEvtModule* module = CPtxEvtModule::Get();
  return module != nullptr ? module->Unadvise(cookie) : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::GetAllTrafficStat(ULONGLONG* t0a, ULONGLONG* t0b, ULONGLONG* t1a, ULONGLONG* t1b,
                                                ULONGLONG* t2a, ULONGLONG* t2b, ULONGLONG* t3a, ULONGLONG* t3b,
                                                ULONGLONG* t4a, ULONGLONG* t4b, ULONGLONG* t5a, ULONGLONG* t5b,
                                                ULONGLONG* t6a, ULONGLONG* t6b, ULONGLONG* t7a, ULONGLONG* t7b,
                                                ULONGLONG* t8a, ULONGLONG* t8b, VARIANT* paths, VARIANT* app1a,
                                                VARIANT* app1b, VARIANT* app2a, VARIANT* app2b, VARIANT* s1a,
                                                VARIANT* s1b, VARIANT* s2a, VARIANT* s2b) {
  // Each of the 18 totals and 9 arrays must be non-null, and this is checked before any statistics
  // are read.
  ULONGLONG* const totals[18] = {t0a, t0b, t1a, t1b, t2a, t2b, t3a, t3b, t4a,
                                 t4b, t5a, t5b, t6a, t6b, t7a, t7b, t8a, t8b};
  VARIANT* const arrays[9] = {paths, app1a, app1b, app2a, app2b, s1a, s1b, s2a, s2b};
  for (ULONGLONG* total : totals) {
    if (total == nullptr) return E_POINTER;
  }
  for (VARIANT* array : arrays) {
    if (array == nullptr) return E_POINTER;
  }
  CTrafficStatData data;
  // The statistics come from the process-wide traffic singleton, so this works without an engine.
  if (!CTrafficStat::GetInstance().GetAllTrafficStat(data)) return E_FAIL;
  return TrafficStatToVariants(data, totals, arrays);
}

STDMETHODIMP CPTXServiceImpl::GetActiveConnections(VARIANT* processes, VARIANT* ports, VARIANT* addresses,
                                                   VARIANT* localPorts) {
  VARIANT* const arrays[4] = {processes, ports, addresses, localPorts};
  for (VARIANT* array : arrays) {
    if (array == nullptr) return E_POINTER;
  }
  std::vector<FireCoreConnectionInfo> connections;
  // Without an engine, the empty list still goes to the conversion.
  if (const auto engine = Engine()) engine->GetConnections(connections, TRUE);
  return ConnectionsToVariants(connections, arrays);
}

// ---- IPTXService2 --------------------------------------------------------------------

STDMETHODIMP CPTXServiceImpl::GetSettings(LONG type, BSTR* xml) {
  if (xml == nullptr) return E_POINTER;
  *xml = nullptr;
  // Types 1 and 2 are served by a local settings object without the engine, and only type 2 is
  // read from storage before its XML is taken; any other type asks the engine.
  if (type == 1 || type == 2) {
    std::unique_ptr<CPTXSettings> settings;
    try {
      settings = std::make_unique<CPTXSettings>(FALSE, static_cast<DWORD>(type), type == 1 ? TRUE : FALSE);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (type == 2) {
      const HRESULT read = settings->Read();
      if (FAILED(read)) return read;
    }
    const BSTR text = settings->GetXml();
    *xml = SysAllocStringLen(text, SysStringLen(text));
    return *xml == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  const auto engine = Engine();
  // With no engine this returns CO_E_SERVER_EXEC_FAILURE, unlike the E_FAIL of the other methods.
  return engine != nullptr ? engine->GetSettingsXml(xml) : CO_E_SERVER_EXEC_FAILURE;
}

STDMETHODIMP CPTXServiceImpl::SetSettings(LONG type, BSTR xml, LONG cookie) {
  if (type == 1 || type == 2) {
    std::unique_ptr<CPTXSettings> settings;
    try {
      // The XML goes into a settings object of the given type, and any throw from allocation or
      // construction becomes E_OUTOFMEMORY.
      settings = std::make_unique<CPTXSettings>(xml, static_cast<DWORD>(type));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return settings->Save(PTX_SETTINGS_DIRTY_ALL, 0, FALSE);
  }
  const auto engine = Engine();
  return engine != nullptr ? engine->SetSettings(xml, static_cast<DWORD>(cookie)) : CO_E_SERVER_EXEC_FAILURE;
}

STDMETHODIMP CPTXServiceImpl::MergeScanResults() {
  if (const auto engine = Engine()) engine->RequestPostScanMerge();
  return S_OK;
}

// ---- IPTXService3 --------------------------------------------------------------------

STDMETHODIMP CPTXServiceImpl::RestoreDefaults(BSTR defaultBrowserPath) {
  if (const auto engine = Engine()) {
    // A null path is passed on as an empty string.
    engine->RequestResetDefaults(defaultBrowserPath != nullptr ? std::u16string(defaultBrowserPath) : u"");
  }
  return S_OK;
}

// ---- IPTXService4 --------------------------------------------------------------------

STDMETHODIMP CPTXServiceImpl::ResetSolviqueCache() {
  if (const auto engine = Engine()) {
    engine->Solvique().ClearCache(TRUE);
    engine->MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  }
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::SaveSolviqueCache() {
  const auto engine = Engine();
  return engine != nullptr ? engine->Solvique().Save() : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::CheckSolviqueIPRules() {
  if (auto engine = Engine()) {
    auto context = std::make_unique<std::shared_ptr<CPTXSvcCore>>(std::move(engine));
    // When queueing fails, the unique_ptr still owns the copy and frees it, dropping the extra
    // engine reference; S_OK is returned either way.
    if (QueueUserWorkItem(&CheckSolviqueIPRulesWork, context.get(), 0)) context.release();  // the work item owns it
  }
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::SendDnsFeedback() {
  if (const auto engine = Engine()) {
    // The hardware id is copied to the heap for the new thread, and if CreateThread fails the
    // unique_ptr frees it.
    auto serial = std::make_unique<std::u16string>(engine->GetHardwareId());
    const HANDLE thread = CreateThread(nullptr, 0, &FeedBackDNSCacheThreadProc, serial.get(), 0, nullptr);
    if (thread != nullptr) {
      serial.release();  // the thread frees it
      CloseHandle(thread);
    }
  }
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::EmptyQXCache() {
  const auto engine = Engine();
  return engine != nullptr ? engine->EmptyQXCache() : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::SetTestInterface(IPTXServiceUT* harness) {
  // Outside automated test mode the call is refused before the engine is touched.
  if (!IsAutomatedTestMode()) return E_ACCESSDENIED;
  const auto engine = Engine();
  if (engine == nullptr) return E_FAIL;
  // The engine stops before the harness and binding change, so that its next start binds the
  // simulators the new harness's mode names; 1 is the value StartService passes when a re-enable
  // is due.
  engine->Stop();
  CPTXServiceUTHelper::SetTestInterface(harness);
  SetComponentBinding(BindingFor(harness));
  engine->Start(1);
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::GetTestInterface(IPTXServiceUT** harness) {
  // The out-parameter is cleared first, so it is null even when access is refused.
  if (harness != nullptr) *harness = nullptr;
  if (!IsAutomatedTestMode()) return E_ACCESSDENIED;
  return CPTXServiceUTHelper::GetTestInterface(harness);
}

// ---- IPTXService5, 6, 7, IPTXPublic ----------------------------------------------------

STDMETHODIMP CPTXServiceImpl::UpdateHipsContent() {
  const auto engine = Engine();
  return engine != nullptr ? engine->UpdateHipsContent() : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::SyncWindowsFirewallRules() {
  const auto engine = Engine();
  // The engine's Win32 code is turned into an HRESULT, and 0 gives S_OK.
  return engine != nullptr ? HRESULT_FROM_WIN32(engine->SyncWindowsFirewallRules(TRUE)) : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::CheckExpirations() {
  if (const auto engine = Engine()) engine->UtilThread().CheckExpirations();
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::SubmitDnsFeedback() {
  if (const auto engine = Engine()) engine->UtilThread().SubmitDnsFeedback(0x8000);
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::MergeOemSettings() {
  if (const auto engine = Engine()) engine->MergeOemSettings();
  return S_OK;
}

STDMETHODIMP CPTXServiceImpl::UpdateApplicationPermission(BSTR path, LONG command, LONG permission, BSTR source) {
  if (const auto engine = Engine()) engine->UpdateApplicationPermission(path, command, permission, source);
  return S_OK;
}

// ---- IPTXServiceControl ----------------------------------------------------------------

STDMETHODIMP CPTXServiceImpl::Start() {
  CPtxEvtModule* module = CPtxEvtModule::Get();
  // Start and Stop go to the module, which makes or stops the engine, and E_FAIL is returned when
  // no module exists.
  return module != nullptr ? module->StartService() : E_FAIL;
}

STDMETHODIMP CPTXServiceImpl::Stop() {
  CPtxEvtModule* module = CPtxEvtModule::Get();
  return module != nullptr ? module->StopService() : E_FAIL;
}

// ---- IPTXService4: a program's information ---------------------------------------------

namespace {

constexpr LONG kInfoElements = 5;

// The path of the program's icon bitmap, "app_<MD5 of its lower-case path>.bmp", drawn
// unless it exists: one file per program, however often it is asked for. Empty when the
// bitmap cannot be had.
std::u16string IconBitmapPath(const CApplicationInfo& application) {
  // No icon, a failed digest or a failed drawing each give an empty path.
  if (application.GetIcon() == nullptr) return {};
  const std::u16string lowered = plat::ToLower(application.GetPath());
  Fennrock::Md5Digest digest{};
  // The digest covers the UTF-16 bytes of the lower-cased path, two per character, so paths that
  // differ only in case share one bitmap.
  if (!Fennrock::ComputeMd5(lowered.data(), lowered.size() * sizeof(char16_t), digest)) return {};
  CTempImage image(u"app", FALSE);
  // The digest in hex becomes the file's name part after the app prefix.
  return image.CreateFromIcon(application.GetIcon(), HexText(digest.data(), digest.size()).c_str()) ? image.GetPath()
                                                                                                     : std::u16string();
}

}  // namespace

STDMETHODIMP CPTXServiceImpl::GetApplicationInfo(BSTR path, BOOL withIcon, VARIANT* info) {
  if (info == nullptr) return E_POINTER;
  // Read here only: the service is the one that would be asked otherwise.
  CApplicationInfo application;
  // A null path is loaded as an empty one, and any load failure is reported as file not found.
  if (!application.Load(path != nullptr ? path : u"", withIcon != FALSE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ATL::CComSafeArray<VARIANT> elements;
  if (FAILED(elements.Create(static_cast<ULONG>(kInfoElements)))) return E_OUTOFMEMORY;
  // The five elements are, in order, the path, the company, the description, the file's MD5 in
  // hex, and the icon bitmap path, which is empty unless withIcon is set.
  const std::u16string texts[] = {application.GetPath(), application.GetCompany(), application.GetDescription(),
                                  GetFileMd5Hex(application.GetPath().c_str()),
                                  withIcon ? IconBitmapPath(application) : std::u16string()};
  for (LONG index = 0; index < kInfoElements; ++index) {
    ATL::CComVariant text(texts[index].c_str());
    // A CComVariant that is not VT_BSTR means the string could not be allocated.
    if (text.vt != VT_BSTR || FAILED(elements.SetAt(index, text))) return E_OUTOFMEMORY;
  }
  // Detach hands the array's ownership to the caller, who frees it with the VARIANT.
  VariantInit(info);
  info->vt = VT_ARRAY | VT_VARIANT;
  info->parray = elements.Detach();
  return S_OK;
}
