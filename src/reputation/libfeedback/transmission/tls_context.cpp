/*
 * Builds the TLS client context from three Windows paths converted to host paths and requires peer
 * verification against the CA file. Each connection object it makes checks the server's
 * certificate against one name, either an IP address or a DNS name. A DNS name is also sent as the
 * server name indication.
 */
#include "reputation/libfeedback/transmission/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <win32/files/path.h>
#include <win32/text/codepage.h>

#include <cstdio>
#include <optional>

namespace feedback {
namespace {

std::optional<std::string> HostFile(const std::string& path) {
  // The ANSI path is widened, then mapped to a host path; nothing comes back when it has no host
  // counterpart.
  const auto host = plat::HostPathOf(plat::MultiByteToWide(path, CP_ACP));
  if (!host) return std::nullopt;
  return host->string();
}

bool IsAddressText(const std::string& name) {
  // The parse result itself is freed; only whether the text parses as an IPv4 or IPv6 address
  // matters.
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  if (address == nullptr) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

int Failed() {
  // Printing also empties the thread's OpenSSL error queue.
  ERR_print_errors_fp(stderr);
  return frc_SSL_SETUP;
}

}  // namespace

int BuildClientContext(const std::string& certificateFile, const std::string& keyFile, const std::string& caFile,
                       SslContextPtr& context) {
  const auto certificate = HostFile(certificateFile);
  const auto key = HostFile(keyFile);
  const auto ca = HostFile(caFile);
  // A path that cannot be converted fails without printing, since no TLS error exists yet.
  if (!certificate || !key || !ca) return frc_SSL_SETUP;
  SslContextPtr made(SSL_CTX_new(TLS_client_method()));
  if (made == nullptr) return Failed();
  // The checks stop at the first failure, and the key check runs only after both certificate and
  // key are loaded; `context` is assigned only on success.
  if (SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_file(made.get(), certificate->c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(made.get(), key->c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(made.get(), ca->c_str(), nullptr) != 1 || SSL_CTX_check_private_key(made.get()) != 1)
    return Failed();
  // With SSL_VERIFY_PEER, a client fails the handshake when the server's chain does not verify
  // against the loaded CA file.
  SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
  context = std::move(made);
  return frc_OK;
}

SslPtr NewServerConnection(SSL_CTX* context, const std::string& serverName) {
  if (serverName.empty()) return nullptr;  // no name would check none
  SslPtr connection(SSL_new(context));
  if (connection == nullptr) return nullptr;
  X509_VERIFY_PARAM* check = SSL_get0_param(connection.get());
  if (IsAddressText(serverName)) {
    // Address names get an IP check and no server name indication, which cannot carry an address.
    if (X509_VERIFY_PARAM_set1_ip_asc(check, serverName.c_str()) != 1) return nullptr;
  } else {
    // Rules out wildcards inside a label, such as "w*.example.com".
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(check, serverName.c_str(), 0) != 1 ||
        SSL_set_tlsext_host_name(connection.get(), serverName.c_str()) != 1)
      return nullptr;
  }
  return connection;
}

}  // namespace feedback
