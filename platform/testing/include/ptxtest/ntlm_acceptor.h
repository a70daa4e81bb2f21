// The server's side of NTLM for tests (the loopback proxy's): gss-ntlmssp's acceptor, which
// checks the client's answer against a user file ("DOMAIN:USER:PASSWORD" lines).
#pragma once

#include <gssapi/gssapi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ptxtest {

class NtlmAcceptor {
 public:
  enum class Outcome { kContinue, kAccepted, kRefused };

  // `service` is the name clients target (the proxy's address text).
  NtlmAcceptor(const std::filesystem::path& userFile, const std::string& service);
  ~NtlmAcceptor();
  NtlmAcceptor(const NtlmAcceptor&) = delete;
  NtlmAcceptor& operator=(const NtlmAcceptor&) = delete;

  // Takes the client's token; kContinue with the challenge in `reply`.
  Outcome Step(const std::vector<unsigned char>& token, std::vector<unsigned char>& reply);

 private:
  gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

}  // namespace ptxtest
