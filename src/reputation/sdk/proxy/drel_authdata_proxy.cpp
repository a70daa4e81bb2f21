// NTLM and Kerberos credentials for the proxy exchange's handshake.
#include <cstdlib>
#include <cstring>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/proxy/drel_proxy.h"

namespace {

// Package names passed to AcquireCredentialsHandleA through the record's packageName; Kerberos is
// chosen for kind 3 and NTLM for every other kind.
constexpr char kNtlmPackage[] = "NTLM";
constexpr char kKerberosPackage[] = "Kerberos";

// True only for a non-null, non-empty text, so null and "" are treated alike for the host, user,
// domain, principal and target.
bool IsGivenText(const char* text) { return text != nullptr && *text != '\0'; }

// A C copy of the text (an empty one for null); false when memory is short.
bool Copy(const char* text, char*& out) {
  // One extra byte is allocated so that a null text still yields a terminated empty copy; for
  // example, a null password becomes a one-byte "" allocation.
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  out = static_cast<char*>(std::malloc(length + 1));
  if (out == nullptr) return false;
  if (length != 0) std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// Each copy is stored in the identity as soon as it is made, so after a failed later copy the
// earlier texts are already in the record's package data for the cleanup to release. The domain
// stays null with length 0 (from the zero-filled allocation) when it is not given.
bool FillIdentity(SEC_WINNT_AUTH_IDENTITY_A& identity, const char* user, const char* domain, const char* password) {
  char* copy = nullptr;
  if (!Copy(user, copy)) return false;
  identity.User = reinterpret_cast<unsigned char*>(copy);
  identity.UserLength = static_cast<ULONG>(std::strlen(copy));
  if (IsGivenText(domain)) {
    if (!Copy(domain, copy)) return false;
    identity.Domain = reinterpret_cast<unsigned char*>(copy);
    identity.DomainLength = static_cast<ULONG>(std::strlen(copy));
  }
  if (!Copy(password, copy)) return false;
  identity.Password = reinterpret_cast<unsigned char*>(copy);
  identity.PasswordLength = static_cast<ULONG>(std::strlen(copy));
  // The lengths above are byte counts of the char copies, which matches the ANSI form of the
  // identity.
  identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
  return true;
}

// The set-up both packages share; the Kerberos principal and target only for kind 3.
int SetUp(Drel_SocketAuthData* record, uint32_t kind, const char* tunnel_host, uint32_t tunnel_port,
          uint32_t timeout_ms, const char* user, const char* domain, const char* password, const char* principal,
          const char* target, uint32_t request_flags) {
  // These checks fail before the common set-up, so the record is left untouched and no cleanup
  // runs.
  if (record == nullptr || !IsGivenText(tunnel_host) || tunnel_port == 0) return 0;
  const bool kerberos = kind == kDrelAuthKerberos;
  // Package data is allocated only for a non-empty user. Otherwise packageData stays null and
  // AcquireCredentialsHandleA receives no identity, which means the package's default credentials.
  if (!authdata_setup_common(record, kind, kerberos ? kKerberosPackage : kNtlmPackage, timeout_ms, request_flags,
                             IsGivenText(user) ? sizeof(SEC_WINNT_AUTH_IDENTITY_A) : 0,
                             kerberos ? authdata_proxy_kerberos_before_send : authdata_proxy_ntlm_before_send,
                             authdata_proxy_after_receive))
    return 0;
  // Every failure from here on leads to the single cleanup path below.
  const bool ready = [&] {
    if (!Copy(tunnel_host, record->tunnelHost)) return false;
    record->tunnelPort = tunnel_port;
    auto* identity = static_cast<SEC_WINNT_AUTH_IDENTITY_A*>(record->packageData);
    if (identity != nullptr && !FillIdentity(*identity, user, domain, password)) return false;
    // The principal stays null for NTLM or when none is given, and that null is what
    // AcquireCredentialsHandleA receives.
    if (kerberos && IsGivenText(principal) && !Copy(principal, record->kerberosPrincipal)) return false;
    // The handshake uses kerberosTarget as the context's target name for kind 3.
    if (kerberos && IsGivenText(target) && !Copy(target, record->kerberosTarget)) return false;
    if (AcquireCredentialsHandleA(record->kerberosPrincipal, record->packageName, record->credentialUse, nullptr,
                                  identity, nullptr, nullptr, &record->credentials, nullptr) != SEC_E_OK)
      return false;
    // credentialsHeld marks the handle for the cleanup to free.
    record->credentialsHeld = 1;
    return true;
  }();
  if (ready) return 1;
  // No socket is passed because no context has been created yet.
  authdata_cleanup(record, nullptr);
  return 0;
}

}  // namespace

extern "C" {

int authdata_setup_ntlm(Drel_SocketAuthData* record, const char* tunnel_host, uint32_t tunnel_port, uint32_t timeout_ms,
                        const char* user, const char* domain, const char* password, uint32_t request_flags) noexcept {
  return SetUp(record, kDrelAuthNtlm, tunnel_host, tunnel_port, timeout_ms, user, domain, password, nullptr, nullptr,
               request_flags);
}

int authdata_setup_kerberos(Drel_SocketAuthData* record, const char* tunnel_host, uint32_t tunnel_port,
                            uint32_t timeout_ms, const char* user, const char* domain, const char* password,
                            const char* principal, const char* target, uint32_t request_flags) noexcept {
  return SetUp(record, kDrelAuthKerberos, tunnel_host, tunnel_port, timeout_ms, user, domain, password, principal,
               target, request_flags);
}

}  // extern "C"
