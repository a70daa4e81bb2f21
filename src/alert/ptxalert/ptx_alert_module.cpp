/*
 * Defines the alert program's ATL module instance and registers the alert server and
 * network-diagnostics helper classes with ATL's object map. WinMain wraps ATL's command-line
 * parsing and run in COM initialisation. PreMessageLoop and PostMessageLoop start and stop the
 * alert manager's session monitor around the message loop. The presenter reference functions lock
 * and unlock the same module count that COM clients hold, so alerts still on screen keep the
 * process running.
 */
#include "alert/ptxalert/ptx_alert_module.h"

#include "alert/alerts/alert_manager.h"
#include "alert/diagnostics/nd_helper.h"
#include "alert/server/qarn_alter.h"
#include "idl/ptx_alert.h"
#include "shared/util/service_ut_helper.h"

#include <windows.h>

CPtxAlertModule _AtlModule;

OBJECT_ENTRY_AUTO(CLSID_QarnAlter, CQarnAlter)
OBJECT_ENTRY_AUTO(CLSID_PtxNdHelper, CPtxNdHelper)

namespace {

constexpr char16_t kTypeLibraryKey[] = u"TypeLib\\{ABDB0843-9FE6-4444-AF22-9BEAC2453CA1}";

}  // namespace

void CPtxAlertModule::InitLibId() { ::ATL::CAtlModule::m_libid = LIBID_PtxAlertLib; }

HRESULT CPtxAlertModule::UpdateRegistryAppId(BOOL doRegister) {
  ::ATL::_ATL_REGMAP_ENTRY entries[] = {{u"APPID", kPtxAlertAppId}, {nullptr, nullptr}};
  return ::ATL::_pAtlModule->UpdateRegistryFromResource(kPtxAlertAppIdScript, doRegister, entries);
}

int CPtxAlertModule::WinMain(int showCommand, LPCWSTR commandLine) {
  HRESULT hr = CoInitialize(nullptr);
  const bool initialized = SUCCEEDED(hr);
  // A process whose main thread the runtime of managed code joined to the other apartment
  // carries on in it.
  if (FAILED(hr) && !(hr == RPC_E_CHANGED_MODE && GetModuleHandleW(u"Mscoree.dll") != nullptr)) return hr;
  m_bComInitialized = initialized;
  if (ParseCommandLine(commandLine, &hr)) hr = Run(showCommand);
  // Only a successful CoInitialize is undone; the managed-code case that carried on after
  // RPC_E_CHANGED_MODE has nothing to balance.
  if (initialized) CoUninitialize();
  m_bComInitialized = false;
  return hr;
}

HRESULT CPtxAlertModule::PreMessageLoop(int showCommand) {
  auto& monitor = CAlertManager::GetInstance().m_wtsMonitor;
  // Stopping first means a monitor left running is restarted instead of being started a second
  // time.
  monitor.Stop();
  monitor.Start();
  if (!CPTXServiceUTHelper::IsEnabled()) CPTXServiceUTHelper::Initialize();
  return CAtlExeModuleT::PreMessageLoop(showCommand);
}

HRESULT CPtxAlertModule::PostMessageLoop() {
  CAlertManager::GetInstance().m_wtsMonitor.Stop();
  return CAtlExeModuleT::PostMessageLoop();
}

void CPtxAlertModule::RemoveTypeLibraryAndAppId() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kTypeLibraryKey);
  UpdateRegistryAppId(FALSE);
}

ULONG CPtxAlertModule::AddPresenterReference() { return static_cast<ULONG>(_AtlModule.Lock()); }
ULONG CPtxAlertModule::ReleasePresenterReference() { return static_cast<ULONG>(_AtlModule.Unlock()); }
