// The security functions of advapi32, looked up by name in the system folder's library
// so that a system without them is told apart.
#pragma once

#include <aclapi.h>
#include <windows.h>

#include <array>

namespace Fennrock::internal {

class CSecurityApi {
 public:
  // Takes whether the system is of the NT family.
  CSecurityApi();
  ~CSecurityApi();
  CSecurityApi(const CSecurityApi&) = delete;
  CSecurityApi& operator=(const CSecurityApi&) = delete;

  bool IsNT() const { return m_isNT; }

  // Loads advapi32 from the system folder (once) and looks its 26 functions up; true only
  // when the library and all of them are there.
  bool Resolve();

  // Each calls the function of that name when it is there and the system is NT; else
  // fails with 0 (FALSE, null) or, for the calls that return error codes, 1.
  DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl);
  LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes);
  LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
  BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
  BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);
  BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted);
  BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD subAuthority0,
                                DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3, DWORD subAuthority4,
                                DWORD subAuthority5, DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
  PVOID FreeSid(PSID sid);

  // The functions in the order they are looked up.
  enum Function {
    kSetEntriesInAclW,
    kGetFileSecurityW,
    kSetFileSecurityW,
    kLookupAccountSidW,
    kGetExplicitEntriesFromAclW,
    kRegGetKeySecurity,
    kRegSetKeySecurity,
    kInitializeSecurityDescriptor,
    kSetSecurityDescriptorDacl,
    kGetSecurityDescriptorDacl,
    kAllocateAndInitializeSid,
    kFreeSid,
    kOpenThreadToken,
    kGetTokenInformation,
    kInitializeAcl,
    kInitializeSid,
    kGetSidSubAuthority,
    kAddAccessAllowedAce,
    kGetSecurityInfo,
    kSetSecurityInfo,
    kQueryServiceStatusEx,
    kGetAce,
    kDeleteAce,
    kEqualSid,
    kGetAclInformation,
    kSetSecurityDescriptorControl,
    kFunctionCount
  };

 private:
  // Calls function `which` as `Signature` when it is there and the system is NT, else
  // returns `failure`.
  template <class Signature, class Result, class... Args>
  Result Call(Function which, Result failure, Args... args) {
    if (!m_isNT || m_functions[which] == nullptr) return failure;
    return reinterpret_cast<Signature*>(m_functions[which])(args...);
  }

  HMODULE m_module = nullptr;
  CRITICAL_SECTION m_lock;
  bool m_isNT = false;
  std::array<FARPROC, kFunctionCount> m_functions{};
};

}  // namespace Fennrock::internal
