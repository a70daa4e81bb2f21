// advapi32: the security calls, the key-security and key-deletion calls of the registry,
// and the service status query.
#include <win32/security/access_control.h>
#include <win32/kernel/lasterror.h>
#include <win32/modules/module.h>
#include <win32/registry/registry.h>
#include <win32/security/security.h>
#include <winsvc.h>
#include <winerror.h>

#include "modules/system_modules.h"

namespace plat::detail {
namespace {

// Pairs an export name with a function's address as a void*, so functions of any signature can go
// into one list.
template <class Function>
std::pair<std::string, void*> Export(const char* name, Function* function) {
  return {name, reinterpret_cast<void*>(function)};
}

}  // namespace

// Registers advapi32 under its System32 path with name and address pairs. Each pair's name is the
// name of the function it points to, so a function added here needs a declaration visible through
// the included headers.
void RegisterAdvapi32() {
  RegisterSystemModule(u"C:\\Windows\\System32\\advapi32.dll",
                       {
                           Export("SetEntriesInAclW", &SetEntriesInAclW),
                           Export("GetFileSecurityW", &GetFileSecurityW),
                           Export("SetFileSecurityW", &SetFileSecurityW),
                           Export("LookupAccountSidW", &LookupAccountSidW),
                           Export("GetExplicitEntriesFromAclW", &GetExplicitEntriesFromAclW),
                           Export("RegGetKeySecurity", &RegGetKeySecurity),
                           Export("RegSetKeySecurity", &RegSetKeySecurity),
                           Export("InitializeSecurityDescriptor", &InitializeSecurityDescriptor),
                           Export("SetSecurityDescriptorDacl", &SetSecurityDescriptorDacl),
                           Export("GetSecurityDescriptorDacl", &GetSecurityDescriptorDacl),
                           Export("AllocateAndInitializeSid", &AllocateAndInitializeSid),
                           Export("FreeSid", &FreeSid),
                           Export("OpenThreadToken", &OpenThreadToken),
                           Export("GetTokenInformation", &GetTokenInformation),
                           Export("InitializeAcl", &InitializeAcl),
                           Export("InitializeSid", &InitializeSid),
                           Export("GetSidSubAuthority", &GetSidSubAuthority),
                           Export("AddAccessAllowedAce", &AddAccessAllowedAce),
                           Export("GetSecurityInfo", &GetSecurityInfo),
                           Export("SetSecurityInfo", &SetSecurityInfo),
                           Export("QueryServiceStatusEx", &QueryServiceStatusEx),
                           Export("GetAce", &GetAce),
                           Export("DeleteAce", &DeleteAce),
                           Export("EqualSid", &EqualSid),
                           Export("GetAclInformation", &GetAclInformation),
                           Export("SetSecurityDescriptorControl", &SetSecurityDescriptorControl),
                           Export("GetSecurityDescriptorControl", &GetSecurityDescriptorControl),
                           Export("IsValidSecurityDescriptor", &IsValidSecurityDescriptor),
                           Export("GetSecurityDescriptorLength", &GetSecurityDescriptorLength),
                           Export("MakeSelfRelativeSD", &MakeSelfRelativeSD),
                           Export("RegDeleteKeyExW", &RegDeleteKeyExW),
                       });
}

}  // namespace plat::detail
