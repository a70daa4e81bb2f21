// The connection-oriented security packages "NTLM", "Kerberos" and "Negotiate" (SPNEGO),
// over GSSAPI (MIT Kerberos, with gss-ntlmssp for NTLM).
//
// Credentials: from a SEC_WINNT_AUTH_IDENTITY_A (ANSI) when one is given (NTLM takes
// "DOMAIN\user" and the password; Kerberos the principal name given, else "user@DOMAIN",
// and the password, which needs a reachable KDC); else those of the logon token the calling
// thread impersonates (LogonUserA, ImpersonateLoggedOnUser); else the machine root's default
// user: for NTLM the machine's user (machine.conf "user_name") in the user file
// "platform/ntlm_users" ("DOMAIN:USER:PASSWORD" lines; Negotiate too), for Kerberos the
// credential cache "platform/krb5cc" of the machine root (of the principal when one is given).
//
// Targets: "service/host[@REALM]" names the host-based service "service@host"; any other
// text names the host-based service of that text (NTLM's target is the peer's address
// text). Contexts take the peer's token in a SECBUFFER_TOKEN input buffer and give theirs
// in one output buffer; the whole input is always consumed.
//
// Tests may put a package of their own in place of one of these (ScopedTokenPackage).
#pragma once

#include <sspi.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#define NTLMSP_NAME_A "NTLM"
#define MICROSOFT_KERBEROS_NAME_A "Kerberos"
#define NEGOSSP_NAME_A "Negotiate"

namespace sspi {

struct TokenStep {
  SECURITY_STATUS status = SEC_E_OK;  // SEC_E_OK, SEC_I_CONTINUE_NEEDED or a failure
  std::vector<BYTE> token;            // to send to the peer
};

class TokenContext {
 public:
  virtual ~TokenContext() = default;
  // Takes the peer's token (empty on the first step) and gives the next one.
  virtual TokenStep Step(std::span<const BYTE> input) = 0;
};

class TokenCredential {
 public:
  virtual ~TokenCredential() = default;
  // A context for the target with the context request flags (ISC_REQ_...); null (and the
  // status) when none can be made.
  virtual std::unique_ptr<TokenContext> NewContext(const char* target, ULONG request, SECURITY_STATUS& status) = 0;
};

// The identity a credential is asked for; the password is zeroed when it goes.
struct TokenIdentity {
  std::string user;
  std::string domain;
  std::string password;
  ~TokenIdentity();
};

class TokenPackage {
 public:
  virtual ~TokenPackage() = default;
  // Outbound credentials for the principal (may be null) and the identity (null: the
  // default user); null and the status when none can be had.
  virtual std::shared_ptr<TokenCredential> Acquire(const char* principal, const TokenIdentity* identity,
                                                   SECURITY_STATUS& status) = 0;
};

// Puts `package` in the place of the named one for the process while the object lives.
class ScopedTokenPackage {
 public:
  ScopedTokenPackage(std::string name, std::shared_ptr<TokenPackage> package);
  ~ScopedTokenPackage();
  ScopedTokenPackage(const ScopedTokenPackage&) = delete;
  ScopedTokenPackage& operator=(const ScopedTokenPackage&) = delete;

 private:
  std::string name_;
  std::shared_ptr<TokenPackage> previous_;
};

}  // namespace sspi
