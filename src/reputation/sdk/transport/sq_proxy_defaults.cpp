/*
 * Builds the default Kerberos principal and proxy target from user, domain and proxy host; for
 * example, user "u" with domain "D" gives "u@D", and host "px" gives "http/px@D".
 */
#include "reputation/sdk/transport/sq_proxy_defaults.h"

namespace sqsdk {

// No user gives an empty principal whatever the domain; an empty domain gives the user alone with
// no "@".
std::string DefaultProxyPrincipal(const std::string& user, const std::string& domain) {
  if (user.empty()) return {};
  return domain.empty() ? user : user + "@" + domain;
}

std::string DefaultProxyTarget(const std::string& proxyHost, const std::string& domain) {
  if (proxyHost.empty()) return {};
  std::string target = "http/" + proxyHost;
  return domain.empty() ? target : target + "@" + domain;
}

}  // namespace sqsdk
