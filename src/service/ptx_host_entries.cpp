/*
 * Entry points for the two hosts. HvServiceMain prepares the module for a control-manager run and
 * calls its ServiceMain. CHvWexaFirewall runs the module inside the Wexa host and passes controls
 * to it. PtxHvDllGetClassObject hands out the one static service factory. Each entry sets the ETW
 * log identity before it logs.
 */
#include "service/ptx_host_entries.h"

#include "shared/logging/logging.h"

#include <strsafe.h>

namespace {

// Casts ATL's current module to CPTXModule; every entry below works through it.
CPTXModule& Module() { return *static_cast<CPTXModule*>(ATL::_pAtlModule); }

void SetLoggingIdentity() {
  ETWLogging::SetLogIdentity(nullptr, u"PTX", ATL::_AtlBaseModule.GetModuleInstance(), nullptr, 0);
}

Wexa::CSimpleServiceFactory<CHvWexaFirewall> gFactory;

}  // namespace

STDMETHODIMP CPTXSubSystem::HvServiceMain(DWORD argc, LPWSTR* argv, DWORD* returnValue) {
  CPTXModule& module = Module();
  // A missing argument list or first argument gives an empty service name.
  const LPCWSTR name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : u"";
  StringCchCopyW(module.GetServiceName(), CPTXModule::kServiceNameLength, name);  // cut to the buffer
  module.SetHostStatusObject(nullptr);
  // The service name and flags are set before the module registers and reports running.
  module.SetIsService(TRUE);
  module.RegisterAndReportRunning();
  SetLoggingIdentity();
  ETW_LOG(3, u"PTXSubSystem.cpp", u"CPTXSubSystem::HvServiceMain", u"-----> CPTXSubSystem::HvServiceMain entered");
  DWORD exitCode = 0;
  const HRESULT hr = module.ServiceMain(argc, argv, &exitCode);
  if (returnValue != nullptr) *returnValue = exitCode;
  ETW_LOG(3, u"PTXSubSystem.cpp", u"CPTXSubSystem::HvServiceMain",
          u"<----- CPTXSubSystem::HvServiceMain returned 0x%x, dwRetVal = %d", hr, exitCode);
  // S_OK whatever hr is; hr goes only to the log, and the exit code goes to the caller.
  return S_OK;
}

void CHvWexaFirewall::ServiceMain(DWORD argc, LPWSTR* argv) {
  SetLoggingIdentity();
  ETW_LOG(3, u"WexaFirewall.cpp", u"CHvWexaFirewall::ServiceMain", u"-----> CHvWexaFirewall::ServiceMain entered");
  Module().RunInModuleHost(HostContext(), argc, argv);
  ETW_LOG(3, u"WexaFirewall.cpp", u"CHvWexaFirewall::ServiceMain", u"<----- CHvWexaFirewall::HvServiceMain returned");
}

DWORD CHvWexaFirewall::Handler(DWORD control, DWORD eventType, void* eventData) {
  Module().HandleControl(control, eventType, eventData);
  return NO_ERROR;
}

DWORD PtxHvDllGetClassObject(LPCWSTR name, void** object) {
  return HvxGetServiceFactory(name, object, gFactory);
}
