// The entry points of the connection-oriented packages (NTLM, Kerberos, Negotiate), which
// the package-independent entry points hand their calls to by package name or handle kind.
#pragma once

#include <sspi.h>
#include <sspi/token_packages.h>

#include <memory>

namespace sspi {

inline constexpr ULONG_PTR kTokenCredentialKind = 0x54435244;  // "TCRD"
inline constexpr ULONG_PTR kTokenContextKind = 0x54435458;     // "TCTX"

bool IsTokenPackage(const char* name);
inline bool IsTokenCredential(const SecHandle* handle) {
  return handle != nullptr && handle->dwUpper == kTokenCredentialKind;
}
inline bool IsTokenContext(const SecHandle* handle) {
  return handle != nullptr && handle->dwUpper == kTokenContextKind;
}

SECURITY_STATUS AcquireTokenCredentials(const char* principal, const char* package, ULONG credentialUse,
                                        const void* identity, PCredHandle credential);
SECURITY_STATUS FreeTokenCredentials(PCredHandle credential);
SECURITY_STATUS InitializeTokenContext(PCredHandle credential, PCtxtHandle context, const char* target, ULONG request,
                                       PSecBufferDesc input, PCtxtHandle newContext, PSecBufferDesc output,
                                       ULONG* attributes);
SECURITY_STATUS DeleteTokenContext(PCtxtHandle context);

// The GSSAPI packages by name; null for a name that is none of them.
std::shared_ptr<TokenPackage> MakeGssPackage(const std::string& name);

}  // namespace sspi
