// Operations of the engine that the main loop and the service call and that are built with
// their own parts (the default applications, the permission changes outside sources ask
// for). Until then they do nothing.
#include "engine/core/ptx_core.h"

HRESULT CPTXCore::AddDefaultApplications(const std::u16string&) { return S_OK; }
void CPTXCore::UpdateApplicationPermission(LPCWSTR, LONG, LONG, LPCWSTR) {}
