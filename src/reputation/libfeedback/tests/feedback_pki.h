// Certificates of the feedback tests, issued at run time by an authority of their own, and the
// PEM files a test writes on its machine root.
#pragma once

#include <ptxtest/test_pki.h>

#include <filesystem>
#include <string>

namespace feedbacktest {

class FeedbackPki {
 public:
  static const FeedbackPki& Get();

  const ptxtest::TlsIdentity& Ca() const { return ca_; }  // "Feedback Test CA"
  // "localhost" and 127.0.0.1, issued by Ca().
  const ptxtest::TlsIdentity& Server() const { return server_; }
  // "feedback.elsewhere.test" only, issued by Ca().
  const ptxtest::TlsIdentity& ServerElsewhere() const { return serverElsewhere_; }
  // Server()'s names, issued by an authority nobody trusts.
  const ptxtest::TlsIdentity& ServerOfOtherCa() const { return serverOfOtherCa_; }
  // "Feedback Test Client", issued by Ca().
  const ptxtest::TlsIdentity& Client() const { return client_; }
  // Another client, whose key matches no other certificate.
  const ptxtest::TlsIdentity& OtherClient() const { return otherClient_; }

 private:
  FeedbackPki();

  ptxtest::TlsIdentity ca_, otherCa_, server_, serverElsewhere_, serverOfOtherCa_, client_, otherClient_;
};

// Windows paths (C:\ProgramData\Feedback\...) of the client's certificate, its key and the CA
// file, written on the machine root at `root`.
struct CertificateFiles {
  std::string certificate;
  std::string key;
  std::string ca;
};
// `keyOf` gives the private key (a mismatching one, say); by default the client's own.
CertificateFiles WriteCertificateFiles(const std::filesystem::path& root, const ptxtest::TlsIdentity* keyOf = nullptr);

}  // namespace feedbacktest
