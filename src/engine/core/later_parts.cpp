// Operations of the engine that the main loop and the push call and that are built with
// their own parts (default applications, reputation IP rules, network-adapter rules,
// merges and reset, the Windows Firewall registration and synchronisation, the content and
// settings of host-intrusion prevention, the permission changes outside sources ask for). Until then they do nothing.
#include "engine/core/ptx_core.h"

HRESULT CPTXCore::AddDefaultApplications(const std::u16string&) { return S_OK; }
void CPTXCore::CheckSolviqueIPRules() {}
void CPTXCore::UpdateApplicationPermission(LPCWSTR, LONG, LONG, LPCWSTR) {}
