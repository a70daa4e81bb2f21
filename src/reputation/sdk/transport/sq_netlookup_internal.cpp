// SQ_NetLookupConfigureInternal: the cloud server, the device id and the credentials.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/transport/sq_net_resolve.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/transport/sq_ssl_transport.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr std::uint16_t kDefaultPort = 443;
// The cloud service of this deployment, used when the caller names none.
constexpr char kDefaultCloudHost[] = "rep.cloud.solvique.com";

bool IsGivenField(const char* text, std::uint32_t length) { return text != nullptr && length > 0 && text[0] != '\0'; }

// A reconfiguration leaves a setting it does not change unwritten: ratings on other threads
// and the network manager's thread read the settings without a lock, and a handle may be
// reconfigured while it rates.

// Replaces `stored` with the first `length` characters of `text` when a text is given.
void ReplaceText(std::string& stored, const char* text, std::uint32_t length) {
  if (text == nullptr || length == 0) return;
  const std::string_view given(text, strnlen(text, length));
  if (stored != given) stored.assign(given);
}

template <std::size_t N>
void ReplaceText(char (&stored)[N], const char* text) {
  if (std::strncmp(stored, text, N - 1) != 0) Drel_StrNCpy(stored, text, N);
}

template <class T>
void Replace(T& stored, T value) {
  if (stored != value) stored = value;
}

}  // namespace

extern "C" {

int SQ_NetLookupConfigureInternal(sq_handle* handle, const char* device_id, const char* host, int32_t port,
                                  const char* client_certificate, uint32_t client_certificate_length,
                                  const char* client_key, uint32_t client_key_length, const char* ca_certificate,
                                  uint32_t ca_certificate_length) noexcept {
  if (!IsLiveHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%s, %s, %d)", device_id != nullptr ? device_id : "(null)",
                 host != nullptr ? host : "(null)", port);
  if (device_id == nullptr) return TraceFailure(handle, kAreaTransport, __func__, "device_id parameter is invalid", -1);
  const std::uint16_t serverPort = port <= 0 ? kDefaultPort : static_cast<std::uint16_t>(port);
  SqNetworkConfig& network = handle->network;

  int needed = 0;
  if (sq_network_hostname_resolution_needed(handle, &needed) == 0)
    return TraceFailure(handle, kAreaTransport, __func__,
                        "could not query whether cloud server hostname resolution required", -1);
  const char* server = host != nullptr ? host : kDefaultCloudHost;
  int result = 1;
  Drel_Addr addresses[2] = {};
  std::uint16_t addressCount = 0;
  if (needed != 0) {
    std::int32_t error = 0;
    if (!sq_network_resolve_server(server, 3, addresses, 2, serverPort, &addressCount, &error)) {
      if (error == 0)
        return TraceFailure(handle, kAreaTransport, __func__, "Cannot resolve cloud server host name", -1);
      SQ_TRACE(handle, SQ_LOG_WARNING, kAreaTransport, "Failed to look up host '%s': error %d", server, error);
      result = 2;
    }
  }

  ReplaceText(network.deviceId, device_id);
  if (!IsGivenField(client_certificate, client_certificate_length) && !IsGivenField(client_key, client_key_length) &&
      !IsGivenField(ca_certificate, ca_certificate_length))
    return TraceFailure(handle, kAreaTransport, __func__, "One or more NULL or empty certificates", -1);
  // The manager's thread reads the server and the credentials whenever it connects: they
  // change on that thread, between its passes.
  bool stored = true;
  const bool changed = sq_netmanager_change_settings(handle, [&] {
    if (needed != 0) {
      std::copy(std::begin(addresses), std::end(addresses), std::begin(network.serverAddresses));
      network.serverAddressCount = addressCount;
    }
    ReplaceText(network.serverHost, server);
    Replace(network.serverPort, serverPort);
    try {
      ReplaceText(network.clientCertificate, client_certificate, client_certificate_length);
      ReplaceText(network.privateKey, client_key, client_key_length);
      ReplaceText(network.caCertificate, ca_certificate, ca_certificate_length);
    } catch (const std::bad_alloc&) {
      stored = false;
    }
  });
  if (!changed) return TraceExit(handle, kAreaTransport, __func__, -1);
  if (!stored) return TraceFailure(handle, kAreaTransport, __func__, "Out of memory allocating client certificate", -1);

  Replace(network.lookups, kSwitchOn);
  Replace(network.connectionKind, std::uint8_t{0});
  sq_ssl_transport_install(handle);
  if (sq_netmanager_start(handle) != 0) return TraceExit(handle, kAreaTransport, __func__, -1);
  // Connections wait before they try the name again.
  if (result == 2) sq_netmanager_backoff_network(handle, 1, kBackoffDns);
  return TraceExit(handle, kAreaTransport, __func__, result);
}

}  // extern "C"
