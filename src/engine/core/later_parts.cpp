// Operations of the engine that the main loop and the push call and that are built with
// their own parts (reputation IP rules, network-adapter rules, merges and reset, the
// Windows Firewall registration and synchronisation, the content and settings of
// host-intrusion prevention). Until then they do nothing.
#include "engine/core/ptx_core.h"

void CPTXCore::AddSolviqueIPRule(CHvxAppEvent*) {}
HRESULT CPTXCore::ApplySolviqueAccessLevel(CHvxAppEvent*) { return E_NOTIMPL; }
void CPTXCore::CheckSolviqueIPRules() {}
void CPTXCore::FixLinkLocalRules() {}
void CPTXCore::MergePostScanSettings() {}
void CPTXCore::MergeOemSettings() {}
void CPTXCore::ResetDefaults() {}
void CPTXCore::CheckWindowsFirewallRegistration(CPTXSettings&) {}
DWORD CPTXCore::SyncWindowsFirewallRules(BOOL) { return 0; }
HRESULT CPTXCore::UpdateHipsContent() { return S_OK; }
HRESULT CPTXCore::ReadHipsSettings() { return S_OK; }
void CPTXCore::ApplyHipsSettings() {}
