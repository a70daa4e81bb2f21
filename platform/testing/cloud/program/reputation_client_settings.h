// What points a machine root's reputation client at the cloud double: the values the
// maker's installer would write for a cloud of its own. The client's SDK always speaks to
// port 443 of its server, so the double is also the HTTP proxy of the suite's updater,
// which the client uses: every connection reaches the double with a CONNECT request for
// that server, whatever port the double listens on.
#pragma once

#include <cstdint>
#include <string>

namespace loopbackcloud {

struct ReputationClientSettings {
  std::string server;     // the cloud's host name, as its certificate names it
  std::string authority;  // the PEM certificate the client trusts for it
  std::uint16_t proxyPort = 0;
};

// HKLM "SOFTWARE\Halvex\PTX" "SqServer" (the server) and "SqClientCA" (the authority, an
// enciphered string value), HKLM "Software\Halvex\Vesc\Update\WinHTTP" "ProxyServerList"
// ("127.0.0.1:<port>"). The reputation client reads them when the engine starts, the proxy
// when it starts its SDK. Empty, or what could not be written.
std::string WriteReputationClientSettings(const ReputationClientSettings& settings);

// Removes the proxy again while it still names `proxyPort` (nobody listens there once the
// double ends).
void RemoveProxySetting(std::uint16_t proxyPort);

}  // namespace loopbackcloud
