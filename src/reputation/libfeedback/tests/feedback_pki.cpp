/*
 * Issues the tests' certificates once per process and writes the client's PEM files onto a test's
 * machine root. FeedbackPki::Get builds a function-local static on first use, so both authorities
 * and every leaf they issue are shared by all tests. WriteCertificateFiles writes the client
 * certificate, a chosen private key and the CA certificate into C/ProgramData/Feedback under the
 * root. It then returns the Windows paths by which the library reaches those files.
 */
#include "reputation/libfeedback/tests/feedback_pki.h"

#include <fstream>
#include <stdexcept>

namespace feedbacktest {
namespace {

using ptxtest::CertificateRole;
using ptxtest::CertificateSpec;
using ptxtest::IssueCertificate;
using ptxtest::TlsIdentity;

CertificateSpec Authority(const std::string& name) {
  CertificateSpec spec;
  spec.commonName = name;
  spec.role = CertificateRole::kAuthority;
  return spec;
}

// No role is set here, so server specs keep CertificateSpec's default role, unlike the authority
// and client specs.
CertificateSpec ServerFor(std::vector<std::string> dnsNames, std::vector<std::string> addresses) {
  CertificateSpec spec;
  spec.commonName = "Feedback Test Server";
  spec.dnsNames = std::move(dnsNames);
  spec.ipAddresses = std::move(addresses);
  return spec;
}

CertificateSpec ClientNamed(const std::string& name) {
  CertificateSpec spec;
  spec.commonName = name;
  spec.role = CertificateRole::kClient;
  return spec;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // trunc lets a rewrite, say a mismatched key and then the right one, replace the old text;
  // checking the stream after the write throws on either an open or a write failure.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

const FeedbackPki& FeedbackPki::Get() {
  // A static local is initialized once, even when the first calls come at the same time; every
  // test then gets the same certificates.
  static const FeedbackPki pki;
  return pki;
}

// Members are initialized in declaration order, so ca_ and otherCa_ exist before the leaves that
// pass their addresses as issuer.
FeedbackPki::FeedbackPki()
    : ca_(IssueCertificate(Authority("Feedback Test CA"), nullptr)),
      otherCa_(IssueCertificate(Authority("Feedback Other CA"), nullptr)),
      server_(IssueCertificate(ServerFor({"localhost"}, {"127.0.0.1"}), &ca_)),
      serverElsewhere_(IssueCertificate(ServerFor({"feedback.elsewhere.test"}, {}), &ca_)),
      serverOfOtherCa_(IssueCertificate(ServerFor({"localhost"}, {"127.0.0.1"}), &otherCa_)),
      client_(IssueCertificate(ClientNamed("Feedback Test Client"), &ca_)),
      otherClient_(IssueCertificate(ClientNamed("Feedback Other Client"), &ca_)) {}

CertificateFiles WriteCertificateFiles(const std::filesystem::path& root, const TlsIdentity* keyOf) {
  const FeedbackPki& pki = FeedbackPki::Get();
  const std::filesystem::path folder = root / "C" / "ProgramData" / "Feedback";
  std::filesystem::create_directories(folder);
  WriteFile(folder / "client.crt", pki.Client().CertificatePem());
  // Only the key varies: the certificate stays the client's, so passing OtherClient gives a key
  // that does not match it.
  WriteFile(folder / "client.key", (keyOf != nullptr ? *keyOf : pki.Client()).PrivateKeyPem());
  WriteFile(folder / "ca.crt", pki.Ca().CertificatePem());
  // These are the paths the library sees; `folder` is where the same files lie on the host, under
  // `root`.
  return {"C:\\ProgramData\\Feedback\\client.crt", "C:\\ProgramData\\Feedback\\client.key",
          "C:\\ProgramData\\Feedback\\ca.crt"};
}

}  // namespace feedbacktest
