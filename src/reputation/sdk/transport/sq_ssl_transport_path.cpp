// The way to the cloud server for a new connection: the proxy a proxy callback names, else the
// handle's own proxy, else (or when the proxy fails and the options allow it) directly.
#include <cstring>
#include <string>
#include <vector>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_proxy.h"
#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_net_resolve.h"
#include "reputation/sdk/transport/sq_proxy_defaults.h"
#include "reputation/sdk/transport/sq_ssl_transport.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Used for every direct connect, and for the proxy when the chosen timeout is 0.
constexpr std::uint32_t kConnectTimeoutMillis = 1000;
constexpr std::uint64_t kMinimumCallbackBuffer = 64;
// The most proxy addresses one lookup fills; more are not tried.
constexpr std::uint16_t kMaxProxyAddresses = 32;
// Names longer than this are refused as a tunnel destination; exactly 256 characters is accepted.
constexpr std::size_t kMaxDestinationHost = 256;

// The proxy a connection goes through, and whether one is used at all.
struct ProxyChoice {
  // Stays false unless the callback or the handle's own proxy settings are picked, which means a
  // direct connection.
  bool use = false;
  SqProxySettings proxy;
  std::uint32_t flags = 0;
  std::uint32_t timeoutMillis = kConnectTimeoutMillis;
};

// The buffers handed to a proxy callback, owned here.
class CallbackBuffers {
 public:
  // A size below 64 is raised to 64, e.g. a configured 10 gives six zero-filled 64-byte buffers,
  // each starting as an empty string.
  explicit CallbackBuffers(std::uint64_t size) : size_(size < kMinimumCallbackBuffer ? kMinimumCallbackBuffer : size) {
    for (auto& buffer : buffers_) buffer.assign(size_, '\0');
  }
  char* at(int index) { return buffers_[index].data(); }
  std::uint64_t size() const { return size_; }
  // Whether the callback kept the SDK's buffer, and its text.
  static std::string Text(const char* given) { return given != nullptr ? std::string(given) : std::string(); }

 private:
  std::uint64_t size_;
  std::vector<char> buffers_[6];
};

// Indices into the six callback buffers, one per text field of the callback data.
enum Buffer { kHost, kUser, kPassword, kDomain, kPrincipal, kTarget };

// Flags below 256 give a fixed default mask; otherwise bits 8 to 15 are the mask, with 0x80
// widened to 0x9B. E.g. flags 0x0300 give 0x03.
std::uint32_t SchemeMask(std::uint32_t proxyFlags) {
  if (proxyFlags < 256) return 0x1B;
  const std::uint32_t mask = (proxyFlags >> 8) & 0xFF;
  return mask == 0x80 ? 0x9B : mask;
}

// Either of the two callback slots being set makes the callback path apply.
bool AnyCallback(const SqNetworkConfig& network) {
  return network.proxyCallbacks[0] != nullptr || network.proxyCallbacks[1] != nullptr;
}

// Asks the proxy callback; false when the callback failed the attempt.
bool AskCallback(sq_handle* handle, ProxyChoice& choice) {
  const SqNetworkConfig& network = handle->network;
  // The second slot wins when both are set; only it supplies user, domain, principal, target and
  // timeout as separate fields.
  const bool second = network.proxyCallbacks[1] != nullptr;
  CallbackBuffers buffers(network.proxyCallbackBufferSize);
  SQ_HTTPProxyCallbackData data{};
  data.version = 1;
  data.server_host = network.serverHost;
  // The first of the two server addresses with a nonzero family is offered; the field stays null
  // when neither is known.
  for (std::uint16_t i = 0; i < 2 && data.server_address == nullptr; ++i)
    if (network.serverAddresses[i].family != 0) data.server_address = &network.serverAddresses[i];
  data.context = network.proxyCallbackContext;
  data.proxy_host = buffers.at(kHost);
  data.user = buffers.at(kUser);
  data.password = buffers.at(kPassword);
  data.domain = buffers.at(kDomain);
  data.principal = buffers.at(kPrincipal);
  data.target = buffers.at(kTarget);
  // All six buffers report the same size, at least kMinimumCallbackBuffer.
  data.proxy_host_size = data.user_size = data.password_size = data.domain_size = data.principal_size =
      data.target_size = buffers.size();
  data.reserved = 160;
  data.proxy_flags = network.proxyAuthentication;
  data.proxy_timeout_ms = network.proxyTimeoutMillis;
  const SQ_HTTPProxyCallback callback = second ? network.proxyCallbacks[1] : network.proxyCallbacks[0];
  // A callback returning 0 ends the whole attempt: OpenServerPath returns 0 with no fallback.
  if (callback(handle, &data) == 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "error was returned from http proxy settings callback");
    return false;
  }
  // True only when the callback pointed every field away from the SDK's buffers; with proxy_use 1
  // that is refused as invalid.
  const bool allReplaced = data.proxy_host != buffers.at(kHost) && data.user != buffers.at(kUser) &&
                           data.password != buffers.at(kPassword) && data.domain != buffers.at(kDomain) &&
                           data.principal != buffers.at(kPrincipal) && data.target != buffers.at(kTarget);
  const std::string host = CallbackBuffers::Text(data.proxy_host);
  // Invalid settings are traced but still return true, so the attempt continues as if the callback
  // chose no proxy: the handle's proxy or a direct connection.
  if (data.proxy_use > 1 || (data.proxy_use == 1 && (allReplaced || host.empty() || data.proxy_port == 0))) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "http proxy callback returned invalid settings");
    return true;
  }
  // proxy_use 0 leaves choice.use false; the handle's own proxy may still be picked by the caller.
  if (data.proxy_use == 0) return true;
  choice.use = true;
  choice.proxy.host = host;
  choice.proxy.port = data.proxy_port;
  // The password and flags come from both callback kinds.
  choice.proxy.password = CallbackBuffers::Text(data.password);
  choice.flags = data.proxy_flags;
  if (second) {
    choice.proxy.user = CallbackBuffers::Text(data.user);
    choice.proxy.domain = CallbackBuffers::Text(data.domain);
    choice.proxy.principal = CallbackBuffers::Text(data.principal);
    choice.proxy.target = CallbackBuffers::Text(data.target);
    choice.timeoutMillis = data.proxy_timeout_ms;
  } else {
    // The first callback kind packs user and domain as "name@realm", split at the first '@'; e.g.
    // "name@realm" gives user "name" and domain "realm", while text with no '@' is all user and
    // leaves the domain empty.
    const std::string user = CallbackBuffers::Text(data.user);
    const std::size_t at = user.find('@');
    choice.proxy.user = user.substr(0, at);
    if (at != std::string::npos) choice.proxy.domain = user.substr(at + 1);
  }
  // Missing principal and target are built from the other fields, so the proxy library always
  // receives both.
  if (choice.proxy.principal.empty())
    choice.proxy.principal = DefaultProxyPrincipal(choice.proxy.user, choice.proxy.domain);
  if (choice.proxy.target.empty()) choice.proxy.target = DefaultProxyTarget(choice.proxy.host, choice.proxy.domain);
  return true;
}

// Empty fields reach the proxy library as null rather than as empty strings.
const char* Text(const std::string& value) { return value.empty() ? nullptr : value.c_str(); }

// The tunnel through the proxy to `destination`, handed to the TLS connection: 1 or 0.
int SetupProxy(sq_handle* handle, const std::string& destination, Drel_SSL* ssl, const ProxyChoice& choice) {
  const SqNetworkConfig& network = handle->network;
  Drel_Addr proxies[kMaxProxyAddresses] = {};
  std::uint16_t count = 0;
  std::int32_t error = 0;
  // Both a failed lookup and one with no addresses end the attempt with 0.
  if (Drel_Resolve(choice.proxy.host.c_str(), DREL_AF_UNSPEC, proxies, kMaxProxyAddresses, &count, &error) !=
          DREL_RESOLVE_FOUND ||
      count == 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Failed to look up proxy host: '%s': error %d",
             choice.proxy.host.c_str(), error);
    return 0;
  }
  // Every resolved address gets the proxy's port before connecting.
  for (std::uint16_t i = 0; i < count; ++i) Drel_AddrSetPort(&proxies[i], choice.proxy.port);
  Drel_Socket socket{};
  // The socket is marked invalid so it only becomes live if the proxy connect sets it.
  Drel_SocketInvalidate(&socket);
  Drel_SocketAuthData* auth = nullptr;
  int status = 0;
  // A callback timeout of 0 falls back to 1000 ms.
  const std::uint32_t timeout = choice.timeoutMillis != 0 ? choice.timeoutMillis : kConnectTimeoutMillis;
  const int result = Drel_HttpProxyConnect(&socket, &auth, proxies, count, Text(choice.proxy.user),
                                           Text(choice.proxy.domain), Text(choice.proxy.password),
                                           Text(choice.proxy.principal), Text(choice.proxy.target),
                                           destination.c_str(), network.serverPort, timeout,
                                           SchemeMask(choice.flags), &status, network.impersonationToken);
  int ok = 0;
  // Only a status of 200 reaches the success branch; a negative status on failure is traced as a
  // connection error, any other status as the proxy's HTTP reply.
  if (result != 1 && status < 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Could not connect to HTTP proxy %s:%hu, error=%d",
             choice.proxy.host.c_str(), choice.proxy.port, status);
  } else if (status != 200) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport,
             "Could not connect to host %s:%hu via HTTP proxy %s:%hu; HTTP status code = %d", destination.c_str(),
             network.serverPort, choice.proxy.host.c_str(), choice.proxy.port, status);
  } else {
    const bool authenticated = !choice.proxy.user.empty();
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "Connected to proxy %s authentication; username: %s, domain: %s",
             authenticated ? "through" : "without", authenticated ? choice.proxy.user.c_str() : "(NULL/empty)",
             choice.proxy.domain.empty() ? "(NULL/empty)" : choice.proxy.domain.c_str());
    // The TLS layer checks the server under its configured name, not the tunnel's address.
    if (Drel_SSL_UseSocket(ssl, socket, network.serverHost, nullptr) == 1) {
      ok = 1;
    } else {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Could not set socket for SSL connection");
      // The tunnel's socket was not taken by the TLS layer, so it is closed here.
      if (Drel_SocketClose(&socket) != 1)
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Drel_SocketClose() failed in _setup_proxy()");
    }
  }
  // The authentication data is freed on every path once the proxy connect has run, success or not.
  if (auth != nullptr && Drel_SocketAuthDataDestroy(&auth) != 1)
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Drel_SocketAuthDataDestroy() failed in _setup_proxy()");
  return ok;
}

// The address the tunnel leads to: the first known server address, else the server's name.
bool Destination(sq_handle* handle, std::string& out) {
  const SqNetworkConfig& network = handle->network;
  // The first address with a nonzero family is used, in text form; a conversion failure ends the
  // attempt rather than trying the next.
  for (const Drel_Addr& address : network.serverAddresses) {
    if (address.family == 0) continue;
    char text[64] = {};
    if (Drel_AddrToString(&address, text, sizeof text) == 0) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "cannot retrieve resolved host ip");
      return false;
    }
    out = text;
    return true;
  }
  if (std::strlen(network.serverHost) > kMaxDestinationHost) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "host name too long");
    return false;
  }
  out = network.serverHost;
  return true;
}

int ConnectDirectly(sq_handle* handle, Drel_SSL* ssl) {
  SqNetworkConfig& network = handle->network;
  // The server is resolved here only when no address is known yet, a callback is set and bit 0 of
  // proxyAuthentication is on; the results are stored in the handle, so later connections skip
  // this.
  if (network.serverAddressCount == 0 && AnyCallback(network) && (network.proxyAuthentication & 1u) != 0) {
    std::int32_t error = 0;
    if (!sq_network_resolve_server(network.serverHost, 3, network.serverAddresses, 2, network.serverPort,
                                   &network.serverAddressCount, &error)) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot resolve cloud server host name");
      return 0;
    }
  }
  // All known server addresses are offered, with serverHost as the name the TLS layer connects to.
  if (Drel_SSL_Connect(ssl, network.serverAddresses, network.serverAddressCount, network.serverHost,
                       kConnectTimeoutMillis) != 1) {
    const char* text = Drel_SSL_GetErrorMessage(ssl);
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Cannot connect to host. error: %s", text != nullptr ? text : "");
    return 0;
  }
  return 1;
}

}  // namespace

namespace sqsdk {

int OpenServerPath(sq_handle* handle, Drel_SSL* ssl) noexcept {
  // The string and vector work in the callback and destination steps can throw std::bad_alloc;
  // catching it keeps this noexcept function from terminating.
  try {
    const SqNetworkConfig& network = handle->network;
    ProxyChoice choice;
    // A failing callback stops the attempt here; an accepted but unused callback answer falls
    // through to the handle's proxy.
    if (AnyCallback(network) && !AskCallback(handle, choice)) return 0;
    // The handle's own proxy is used only when the callback chose none, and only with both a host
    // and a nonzero port.
    if (!choice.use && !network.proxy.host.empty() && network.proxy.port != 0) {
      choice.use = true;
      choice.proxy = network.proxy;
      choice.flags = network.proxyAuthentication;
      choice.timeoutMillis = network.proxyTimeoutMillis;
    }
    if (choice.use) {
      std::string destination;
      // A destination that cannot be formed ends with 0, even when direct fallback is allowed.
      if (!Destination(handle, destination)) return 0;
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "Configuring proxy with : %s", destination.c_str());
      if (SetupProxy(handle, destination, ssl, choice) == 1) return 1;
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "could not setup proxy (proxy host: %s  host: %s)",
               choice.proxy.host.c_str(), destination.c_str());
      // With no proxy chosen the connection always goes direct; after a failed proxy it does so
      // only with the fallback option set.
      if ((network.connectionOptions & SQ_NETLOOKUP_OPTION_DIRECT_FALLBACK) == 0) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport,
                 "Cannot setup http proxy and not instructed to try direct connection instead");
        return 0;
      }
    }
    return ConnectDirectly(handle, ssl);
  } catch (const std::bad_alloc&) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "could not initialize http proxy callback settings");
    return 0;
  }
}

}  // namespace sqsdk
