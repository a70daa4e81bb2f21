/*
 * Decides whether a peer certificate names the server the caller asked for. A name that parses as
 * an IPv4 or IPv6 literal is checked against the certificate's IP address entries. Any other name
 * must first pass the label check and is then matched as a host name, with partial-label wildcards
 * refused.
 */
#include <arpa/inet.h>

#include <openssl/x509v3.h>

#include "chain.h"

namespace sspi {
namespace {

// An empty label or a label that is only the wildcard names no host.
bool UsableHostName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('.', start);
    // An empty label refuses the name, so "a..b", ".a" and a trailing dot all fail.
    const std::string_view label(name.data() + start, (end == std::string::npos ? name.size() : end) - start);
    if (label.empty() || label == "*") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

bool ServerNameMatches(X509* certificate, const std::string& name) {
  if (IsAddressLiteral(name)) return X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
  if (!UsableHostName(name)) return false;
  return X509_check_host(certificate, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

}  // namespace sspi
