// The principal and target a proxy's Kerberos authentication uses when none is given.
#pragma once

#include <string>

namespace sqsdk {

// "user@domain", or the user alone without a domain; empty without a user.
std::string DefaultProxyPrincipal(const std::string& user, const std::string& domain);
// "http/<proxy host>@domain", or without "@domain"; empty without a proxy host.
std::string DefaultProxyTarget(const std::string& proxyHost, const std::string& domain);

}  // namespace sqsdk
