/*
 * Loads advapi32 once under a lock and looks up a fixed list of its security functions by name,
 * storing each address in the slot its enum value names. The forwarding methods then call through
 * those addresses with the private Call template. Call returns a fixed failure value instead
 * whenever the system is not of the NT family or the slot is still null. Resolve must run before
 * any call can succeed; until then every slot is null and each wrapper only returns its failure
 * value.
 */
#include "shared/os/security_api.h"

#include "shared/os/dll_wrapper.h"
#include "shared/os/os_info.h"

#include <algorithm>

namespace Fennrock::internal {
namespace {

// Spin count for the critical section that serializes Resolve.
constexpr DWORD kSpinCount = 4000;
// The failure of the calls that return an error code.
constexpr DWORD kUnavailable = 1;

// Entry i is the name looked up for slot i, so this order must match the Function enum; a shifted
// entry would cast another function's address to the wrong signature.
constexpr const char* kNames[CSecurityApi::kFunctionCount] = {
    "SetEntriesInAclW",
    "GetFileSecurityW",
    "SetFileSecurityW",
    "LookupAccountSidW",
    "GetExplicitEntriesFromAclW",
    "RegGetKeySecurity",
    "RegSetKeySecurity",
    "InitializeSecurityDescriptor",
    "SetSecurityDescriptorDacl",
    "GetSecurityDescriptorDacl",
    "AllocateAndInitializeSid",
    "FreeSid",
    "OpenThreadToken",
    "GetTokenInformation",
    "InitializeAcl",
    "InitializeSid",
    "GetSidSubAuthority",
    "AddAccessAllowedAce",
    "GetSecurityInfo",
    "SetSecurityInfo",
    "QueryServiceStatusEx",
    "GetAce",
    "DeleteAce",
    "EqualSid",
    "GetAclInformation",
    "SetSecurityDescriptorControl",
};

}  // namespace

// The NT check happens once, here; the module and every slot start null from their member
// initializers.
CSecurityApi::CSecurityApi() : m_isNT(OSInfoProxy<WinOSVersionAPI>().IsNT()) {
  InitializeCriticalSectionAndSpinCount(&m_lock, kSpinCount);
}

CSecurityApi::~CSecurityApi() {
  DeleteCriticalSection(&m_lock);
  // Only a library that Resolve actually loaded is released.
  if (m_module != nullptr) FreeLibrary(m_module);
}

bool CSecurityApi::Resolve() {
  EnterCriticalSection(&m_lock);
  // Only a first or previously failed load reaches this branch. After a successful load the
  // lookups are not repeated, so a library that lacks some names makes every later Resolve return
  // false as well.
  if (m_module == nullptr) {
    m_module = LoadSystemLibrary(u"advapi32.dll");
    if (m_module != nullptr)
      for (int i = 0; i < kFunctionCount; ++i) m_functions[i] = GetProcAddress(m_module, kNames[i]);
  }
  // Every slot counts, including those that no wrapper in this file calls.
  const bool complete = m_module != nullptr &&
                        std::all_of(m_functions.begin(), m_functions.end(), [](FARPROC f) { return f != nullptr; });
  LeaveCriticalSection(&m_lock);
  return complete;
}

DWORD CSecurityApi::SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) {
  // decltype of the SDK declaration supplies the exact function type for the cast, and the failure
  // value fixes Call's return type.
  return Call<decltype(::SetEntriesInAclW)>(kSetEntriesInAclW, kUnavailable, count, entries, oldAcl, newAcl);
}

LONG CSecurityApi::RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                     LPDWORD bytes) {
  // The cast makes Call deduce LONG rather than DWORD as its result type.
  return Call<decltype(::RegGetKeySecurity)>(kRegGetKeySecurity, static_cast<LONG>(kUnavailable), key, information,
                                             descriptor, bytes);
}

LONG CSecurityApi::RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  // An error code like the read: a missing function must not pass for success.
  return Call<decltype(::RegSetKeySecurity)>(kRegSetKeySecurity, static_cast<LONG>(kUnavailable), key, information,
                                             descriptor);
}

BOOL CSecurityApi::InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  return Call<decltype(::InitializeSecurityDescriptor)>(kInitializeSecurityDescriptor, FALSE, descriptor, revision);
}

BOOL CSecurityApi::SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  return Call<decltype(::SetSecurityDescriptorDacl)>(kSetSecurityDescriptorDacl, FALSE, descriptor, present, dacl,
                                                     defaulted);
}

BOOL CSecurityApi::GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                                             LPBOOL defaulted) {
  return Call<decltype(::GetSecurityDescriptorDacl)>(kGetSecurityDescriptorDacl, FALSE, descriptor, present, dacl,
                                                     defaulted);
}

BOOL CSecurityApi::AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD subAuthority0,
                                            DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3,
                                            DWORD subAuthority4, DWORD subAuthority5, DWORD subAuthority6,
                                            DWORD subAuthority7, PSID* sid) {
  return Call<decltype(::AllocateAndInitializeSid)>(kAllocateAndInitializeSid, FALSE, authority, count, subAuthority0,
                                                    subAuthority1, subAuthority2, subAuthority3, subAuthority4,
                                                    subAuthority5, subAuthority6, subAuthority7, sid);
}

// A bare nullptr would deduce std::nullptr_t, which cannot hold the PVOID the call returns.
PVOID CSecurityApi::FreeSid(PSID sid) { return Call<decltype(::FreeSid)>(kFreeSid, static_cast<PVOID>(nullptr), sid); }

}  // namespace Fennrock::internal
