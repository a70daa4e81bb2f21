// NTLM (gss-ntlmssp), Kerberos (MIT krb5) and Negotiate (SPNEGO) over GSSAPI.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <win32/base/foreign_leaks.h>
#include <win32/files/machine.h>

#include <string>

#include "token_api.h"

namespace sspi {
namespace {

// Mechanism OIDs for NTLM and SPNEGO, held as encoded bytes; Kerberos uses the library's
// gss_mech_krb5. UserName compares the addresses of these objects, not their contents.
gss_OID_desc kNtlmMechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc kSpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// Owns one imported GSS name and releases it on destruction. Copying is deleted, so the name is
// released only once.
class Name {
 public:
  Name() = default;
  ~Name() {
    OM_uint32 minor = 0;
    if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
  }
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;
  // gss_import_name takes a non-const buffer but only reads the text. The caller checks the
  // returned major status with GSS_ERROR.
  OM_uint32 Import(const std::string& text, gss_OID type) {
    OM_uint32 minor = 0;
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    return gss_import_name(&minor, &buffer, type, &name_);
  }
  gss_name_t get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

// Complete and continue-needed map directly. Any other status is classed by its routine error,
// which ignores supplementary bits, and codes not listed become SEC_E_NO_AUTHENTICATING_AUTHORITY.
SECURITY_STATUS StatusOf(OM_uint32 major) {
  if (major == GSS_S_COMPLETE) return SEC_E_OK;
  if (major == GSS_S_CONTINUE_NEEDED) return SEC_I_CONTINUE_NEEDED;
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_DEFECTIVE_CREDENTIAL:
      return SEC_E_NO_CREDENTIALS;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
    case GSS_S_OLD_TOKEN:
    case GSS_S_DUPLICATE_TOKEN:
      return SEC_E_INVALID_TOKEN;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return SEC_E_TARGET_UNKNOWN;
    case GSS_S_BAD_MECH:
      return SEC_E_SECPKG_NOT_FOUND;
    default:
      return SEC_E_NO_AUTHENTICATING_AUTHORITY;
  }
}

// The host-based service a target names: "service/host[@REALM]" is "service@host".
std::string ServiceName(const std::string& target) {
  // A target with no slash, or one that starts with a slash, is used unchanged. Example:
  // "HTTP/host@REALM" has slash 4 and @ at 9, so substr(5, 9-4-1=4) gives "HTTP@host". With no @,
  // substr with npos keeps the rest of the string.
  const std::size_t slash = target.find('/');
  if (slash == std::string::npos || slash == 0) return target;
  const std::size_t at = target.find('@', slash);
  return target.substr(0, slash) + '@' + target.substr(slash + 1, at == std::string::npos ? at : at - slash - 1);
}

// Only these request bits reach GSSAPI; other ISC_REQ flags are dropped. Asking for
// confidentiality also asks for integrity.
OM_uint32 GssFlags(ULONG request) {
  OM_uint32 flags = 0;
  if ((request & ISC_REQ_DELEGATE) != 0) flags |= GSS_C_DELEG_FLAG;
  if ((request & ISC_REQ_MUTUAL_AUTH) != 0) flags |= GSS_C_MUTUAL_FLAG;
  if ((request & ISC_REQ_REPLAY_DETECT) != 0) flags |= GSS_C_REPLAY_FLAG;
  if ((request & ISC_REQ_SEQUENCE_DETECT) != 0) flags |= GSS_C_SEQUENCE_FLAG;
  if ((request & ISC_REQ_CONFIDENTIALITY) != 0) flags |= GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
  return flags;
}

class GssCredential;

// One GSS context in progress. Its shared credential keeps the GSS credential alive for as long as
// any context made from it exists.
class GssContext final : public TokenContext {
 public:
  GssContext(std::shared_ptr<const GssCredential> credential, gss_OID mechanism, OM_uint32 flags)
      : credential_(std::move(credential)), mechanism_(mechanism), flags_(flags) {}
  ~GssContext() override {
    OM_uint32 minor = 0;
    // context_ stays GSS_C_NO_CONTEXT until the first Step, so a context that was never stepped
    // deletes nothing.
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  }
  Name& target() { return target_; }
  TokenStep Step(std::span<const BYTE> input) override;

 private:
  std::shared_ptr<const GssCredential> credential_;
  gss_OID mechanism_;
  OM_uint32 flags_;
  Name target_;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

class GssCredential final : public TokenCredential, public std::enable_shared_from_this<GssCredential> {
 public:
  GssCredential(gss_cred_id_t credential, gss_OID mechanism) : credential_(credential), mechanism_(mechanism) {}
  ~GssCredential() override {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &credential_);
  }
  gss_cred_id_t get() const { return credential_; }

  std::unique_ptr<TokenContext> NewContext(const char* target, ULONG request, SECURITY_STATUS& status) override {
    // shared_from_this requires the credential to be owned by a shared_ptr, which Acquire's
    // make_shared provides.
    auto context = std::make_unique<GssContext>(shared_from_this(), mechanism_, GssFlags(request));
    // A target name that cannot be imported fails the context at once, before any token is made.
    const OM_uint32 major = context->target().Import(ServiceName(target), GSS_C_NT_HOSTBASED_SERVICE);
    if (GSS_ERROR(major)) {
      status = SEC_E_TARGET_UNKNOWN;
      return nullptr;
    }
    return context;
  }

 private:
  gss_cred_id_t credential_;
  gss_OID mechanism_;
};

// Each call passes the server's token, or no buffer when the input is empty, to
// gss_init_sec_context. That call creates context_ on the first step and advances it afterwards.
// Any output token is copied out and the library's buffer is released.
TokenStep GssContext::Step(std::span<const BYTE> input) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{input.size(), const_cast<BYTE*>(input.data())};
  gss_buffer_desc out{0, nullptr};
  const plat::ForeignLeaksIgnored ignored;
  const OM_uint32 major = gss_init_sec_context(&minor, credential_->get(), &context_, target_.get(), mechanism_, flags_,
                                               0, GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &in,
                                               nullptr, &out, nullptr, nullptr);
  TokenStep step;
  // The status is set even when a token is produced, so the caller gets SEC_I_CONTINUE_NEEDED
  // together with the token to send.
  step.status = StatusOf(major);
  if (out.length != 0) step.token.assign(static_cast<BYTE*>(out.value), static_cast<BYTE*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  return step;
}

class GssPackage final : public TokenPackage {
 public:
  explicit GssPackage(gss_OID mechanism) : mechanism_(mechanism) {}

  // With an identity, credentials come from the user name and password. Without one, they come
  // from a fixed store under the machine root: an NTLM key file, or a Kerberos credential cache
  // for Kerberos.
  std::shared_ptr<TokenCredential> Acquire(const char* principal, const TokenIdentity* identity,
                                           SECURITY_STATUS& status) override {
    const plat::ForeignLeaksIgnored ignored;
    // Credentials are limited to this package's single mechanism.
    gss_OID_set_desc mechanisms{1, mechanism_};
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    OM_uint32 minor = 0;
    OM_uint32 major = GSS_S_FAILURE;
    Name name;
    if (identity != nullptr) {
      if (GSS_ERROR(name.Import(UserName(principal, *identity), GSS_C_NT_USER_NAME))) {
        status = SEC_E_UNKNOWN_CREDENTIALS;
        return nullptr;
      }
      gss_buffer_desc password{identity->password.size(), const_cast<char*>(identity->password.data())};
      major = gss_acquire_cred_with_password(&minor, name.get(), &password, GSS_C_INDEFINITE, &mechanisms,
                                             GSS_C_INITIATE, &credential, nullptr, nullptr);
    } else {
      // The machine root's default user.
      const std::string platform = (plat::MachineRoot() / "platform").string();
      // Every mechanism other than Kerberos takes the NTLM path, SPNEGO included.
      const bool ntlm = mechanism_ != gss_mech_krb5;
      const std::string user =
          ntlm ? plat::MachineSetting("user_name", "User") : std::string(principal ? principal : "");
      // An empty user leaves the name as GSS_C_NO_NAME, so credentials are acquired with no
      // desired name.
      if (!user.empty() && GSS_ERROR(name.Import(user, GSS_C_NT_USER_NAME))) {
        status = SEC_E_UNKNOWN_CREDENTIALS;
        return nullptr;
      }
      // The Kerberos store is named as a FILE: credential cache; the NTLM key file is a plain
      // path.
      const std::string file = ntlm ? platform + "/ntlm_users" : "FILE:" + platform + "/krb5cc";
      gss_key_value_element_desc element{ntlm ? "ntlmssp_keyfile" : "ccache", file.c_str()};
      gss_key_value_set_desc store{1, &element};
      major = gss_acquire_cred_from(&minor, name.get(), GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE, &store,
                                    &credential, nullptr, nullptr);
    }
    // Any error from either acquisition is reported as SEC_E_NO_CREDENTIALS.
    if (GSS_ERROR(major)) {
      status = SEC_E_NO_CREDENTIALS;
      return nullptr;
    }
    // From here the new object owns credential and releases it in its destructor.
    return std::make_shared<GssCredential>(credential, mechanism_);
  }

 private:
  // NTLM's "DOMAIN\user"; Kerberos's principal, else "user@DOMAIN".
  std::string UserName(const char* principal, const TokenIdentity& identity) const {
    if (mechanism_ == &kNtlmMechanism)
      return identity.domain.empty() ? identity.user : identity.domain + '\\' + identity.user;
    if (principal != nullptr) return principal;
    return identity.domain.empty() ? identity.user : identity.user + '@' + identity.domain;
  }

  const gss_OID mechanism_;
};

}  // namespace

// Maps an SSPI package name to its mechanism; an unknown name yields null.
std::shared_ptr<TokenPackage> MakeGssPackage(const std::string& name) {
  if (name == NTLMSP_NAME_A) return std::make_shared<GssPackage>(&kNtlmMechanism);
  if (name == MICROSOFT_KERBEROS_NAME_A) return std::make_shared<GssPackage>(gss_mech_krb5);
  if (name == NEGOSSP_NAME_A) return std::make_shared<GssPackage>(&kSpnegoMechanism);
  return nullptr;
}

}  // namespace sspi
