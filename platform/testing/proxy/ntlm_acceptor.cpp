/*
 * Wraps a GSSAPI acceptor for tests. The constructor acquires an accepting credential for a
 * host-based service name, using a user key file. Each Step passes one client token to
 * gss_accept_sec_context, hands back any reply token, and reports whether the exchange continues,
 * succeeded or failed. The security context lives across Step calls and is dropped once an
 * exchange ends, so the next token starts a new one.
 */
#include <gssapi/gssapi_ext.h>
#include <ptxtest/ntlm_acceptor.h>
#include <win32/base/foreign_leaks.h>

namespace ptxtest {
namespace {

gss_OID_desc kNtlmMechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

}  // namespace

NtlmAcceptor::NtlmAcceptor(const std::filesystem::path& userFile, const std::string& service) {
  const plat::ForeignLeaksIgnored ignored;
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  gss_buffer_desc text{service.size(), const_cast<char*>(service.data())};
  // If the import fails, credential_ stays GSS_C_NO_CREDENTIAL and every later Step refuses.
  if (GSS_ERROR(gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &name))) return;
  const std::string file = userFile.string();
  gss_key_value_element_desc element{"ntlmssp_keyfile", file.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_OID_set_desc mechanisms{1, &kNtlmMechanism};
  gss_acquire_cred_from(&minor, name, GSS_C_INDEFINITE, &mechanisms, GSS_C_ACCEPT, &store, &credential_, nullptr,
                        nullptr);
  gss_release_name(&minor, &name);
}

NtlmAcceptor::~NtlmAcceptor() {
  OM_uint32 minor = 0;
  if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  if (credential_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential_);
}

NtlmAcceptor::Outcome NtlmAcceptor::Step(const std::vector<unsigned char>& token, std::vector<unsigned char>& reply) {
  reply.clear();
  if (credential_ == GSS_C_NO_CREDENTIAL || token.empty()) return Outcome::kRefused;
  OM_uint32 minor = 0;
  gss_buffer_desc in{token.size(), const_cast<unsigned char*>(token.data())};
  gss_buffer_desc out{0, nullptr};
  const plat::ForeignLeaksIgnored ignored;
  const OM_uint32 major = gss_accept_sec_context(&minor, &context_, credential_, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                                 nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  if (out.length != 0)
    reply.assign(static_cast<unsigned char*>(out.value), static_cast<unsigned char*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  if (major == GSS_S_CONTINUE_NEEDED) return Outcome::kContinue;
  // Any result other than continue ends the exchange. Deleting the context here lets the next
  // token begin afresh and leaves only the credential for the destructor.
  if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  return major == GSS_S_COMPLETE ? Outcome::kAccepted : Outcome::kRefused;
}

}  // namespace ptxtest
