// SQ_NetLookupConfigureHTTPProxy: the handle's own HTTP proxy.
#include <new>
#include <string>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_proxy_defaults.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

extern "C" {

int SQ_NetLookupConfigureHTTPProxy(sq_handle* handle, const char* host, uint16_t port, const char* user,
                                   const char* password) noexcept {
  if (!IsLiveHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%s, %u, %s)", host != nullptr ? host : "(null)",
                 static_cast<unsigned>(port), user != nullptr ? user : "(null)");
  SqProxySettings& proxy = handle->network.proxy;
  // Every proxy field is reset first, so a field not given ends empty. A null host leaves no proxy
  // host, which name resolution reads as no proxy.
  proxy = SqProxySettings{};
  try {
    if (host != nullptr) proxy.host = host;
    proxy.port = port;
    if (user != nullptr) {
      const std::string text = user;
      const std::size_t at = text.find('@');
      // A user starting with '@' is refused and leaves the proxy cleared. "alice@corp" splits into
      // user alice and domain corp, while "bob" keeps an empty domain.
      if (at == 0) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "Invalid proxy user: %s", user);
        proxy = SqProxySettings{};
        return TraceExit(handle, kAreaTransport, __func__, -1);
      }
      proxy.user = text.substr(0, at);
      if (at != std::string::npos) proxy.domain = text.substr(at + 1);
    }
    if (password != nullptr) proxy.password = password;
    // Principal and target are always derived here from the split user, the domain and the host.
    proxy.principal = DefaultProxyPrincipal(proxy.user, proxy.domain);
    proxy.target = DefaultProxyTarget(proxy.host, proxy.domain);
  } catch (const std::bad_alloc&) {
    // Running out of memory also leaves the proxy cleared rather than half set.
    proxy = SqProxySettings{};
    return TraceFailure(handle, kAreaTransport, __func__, "Unable to alloc memory for proxy settings", -1);
  }
  return TraceExit(handle, kAreaTransport, __func__, 1);
}

}  // extern "C"
