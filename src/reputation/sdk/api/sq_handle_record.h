// The SDK handle's record: everything one SDK client needs, with the values a new handle
// starts with.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/api/sq_dns_state.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/database/sq_download.h"
#include "reputation/sdk/database/sq_download_state.h"
#include "reputation/sdk/database/sq_url_data.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/rating/sq_session.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/rating/sq_throttle.h"
#include "reputation/sdk/url/sq_local_lists.h"

struct sq_connsharing_servinteg_instancedata;

namespace sqsdk {

inline constexpr std::uint32_t kHandleMagic = 0x5A524348;
inline constexpr char kSdkVersion[] = "2.5.1.00-100";

inline constexpr std::size_t kSerialSize = 80;
inline constexpr std::size_t kClientIdSize = 40;
inline constexpr std::size_t kProductNameSize = 80;
inline constexpr std::size_t kProductVersionSize = 20;
inline constexpr std::size_t kServerHostSize = 512;
inline constexpr std::size_t kDeviceIdSize = 80;

// One trace level per area mask value (18 bits).
inline constexpr std::size_t kTraceAreaCount = 0x40000;
inline constexpr std::int32_t kDefaultTraceLevel = 5;

inline constexpr std::uint32_t kSwitchOn = 1;
inline constexpr std::uint32_t kSwitchOff = 2;

inline constexpr std::int32_t kModeClient = 1;
inline constexpr std::int32_t kModeSharingService = 2;

// Identity strings sent in the header group of every cloud query.
struct SqIdentity {
  char serial[kSerialSize] = {};
  char clientId[kClientIdSize] = {};
  char productName[kProductNameSize] = {};
  char productVersion[kProductVersionSize] = {};
};

struct SqProxySettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string domain;
  std::string password;
  std::string principal;
  std::string target;
};

// A copy of a caller's SECURITY_ATTRIBUTES kept by the handle, its descriptor in
// self-relative form (sq_copy_secattr_to_self_relative_secattr).
struct SqSecurityAttributesCopy {
  bool present = false;
  bool inheritHandle = false;
  std::vector<unsigned char> descriptor;  // empty: attributes without a descriptor
};

// Where the connection-sharing service publishes its pipe name (sq_pipekey_*).
struct SqPipeKeyLocation {
  void* key = nullptr;  // HKEY: a predefined root, or a key the SDK opened
  // The key the SDK opened, closed with the last copy of the settings that holds it; null
  // for a predefined root. A caller's own key is never held here, so never closed.
  std::shared_ptr<void> opened;
  std::string subKey;
  SqSecurityAttributesCopy securityAttributes;
};

// The transport's four functions, called by the network manager with `context`.
struct SqTransportTable {
  int (*connect)(std::uint32_t connection_id, void* context, void** out_record) = nullptr;
  int (*send)(std::uint16_t relay_id, std::uint32_t connection_id, const unsigned char* payload,
              std::int32_t length, void* context, void* record, std::int32_t* error_pair) = nullptr;
  int (*receive)(std::uint16_t* relay_id, std::uint32_t connection_id, unsigned char* buffer, std::uint32_t size,
                 void* context, void* record, std::int32_t* error_pair) = nullptr;
  int (*close)(std::uint32_t connection_id, void* context, void* record) = nullptr;
  void* context = nullptr;
};

struct SqNetworkConfig {
  std::uint32_t lookups = kSwitchOff;
  std::uint8_t connectionKind = 0;
  char serverHost[kServerHostSize] = {};
  Drel_Addr serverAddresses[2] = {};
  std::uint16_t serverAddressCount = 0;
  std::uint16_t serverPort = 0;
  SqProxySettings proxy;
  std::string clientCertificate;
  std::string privateKey;
  std::string caCertificate;
  char deviceId[kDeviceIdSize] = {};

  // Request timing given to every cloud query.
  std::uint32_t attemptTimeoutMicros = 2000000;
  std::uint32_t attempts = 3;
  std::uint64_t requestLifetimeMicros = 6000000;

  std::int32_t maxConnections = 4;
  std::uint32_t tlsWriteTimeoutMillis = 250;
  std::uint32_t proxyTimeoutMillis = 1000;
  // Proxy authentication schemes in bits 8 to 15, options in the low byte.
  std::uint32_t proxyAuthentication = 0x1B00;
  // The first and the second form of the proxy callback; at most one is set.
  SQ_HTTPProxyCallback proxyCallbacks[2] = {nullptr, nullptr};
  std::uint64_t proxyCallbackBufferSize = 512;
  void* proxyCallbackContext = nullptr;
  std::int32_t mode = kModeClient;
  // Bits 0 and 1: 1 never reject queued requests, 2 reject them when no connection kind is
  // accessible. Bit 2 (value 4): connect directly when the proxy cannot be set up.
  std::uint32_t connectionOptions = 1;
  std::uint32_t ipcValue = 0;
  std::uint32_t ipcBackoffBaseMillis = 0;
  SqSecurityAttributesCopy pipeSecurityAttributes;
  SqPipeKeyLocation pipeKey;
  void* impersonationToken = nullptr;
  SqTransportTable transport;
};

}  // namespace sqsdk

struct sq_handle {
  std::uint32_t magic = 0;
  sq_database* database = nullptr;  // shared through its user count
  sqsdk::SqIdentity identity;
  std::array<std::atomic<std::int32_t>, sqsdk::kTraceAreaCount> traceLevels;
  std::atomic<sq_log_function> logFunction{nullptr};  // null: print to standard output
  std::uint32_t urlDns = sqsdk::kSwitchOff;
  sqsdk::SqNetworkConfig network;
  sq_throttle throttle;
  sq_statistics statistics;
  sq_netstats netstats;
  sq_netmanager_link netmanager;
  sq_rating_modules ratings;
  sqsdk::SqDnsState dns;
  // The connection-sharing record (sq_connsharing_servinteg_on_handle_create).
  sq_connsharing_servinteg_instancedata* connsharing_servinteg_instancedata_ptr = nullptr;
  sq_database_download_func downloadFunction = nullptr;
  sq_download_state download;
  sq_local_lists lists;  // URL patterns, custom sites, custom search keywords
  sq_url_lookup_hook urlLookupHook = sq_url_lookup_hook_default;
  sq_url_fetch_function urlFetch = sq_fetch_url_data;

  sq_handle() = default;
  ~sq_handle();  // lets go of the database object when destruction did not
  sq_handle(const sq_handle&) = delete;
  sq_handle& operator=(const sq_handle&) = delete;
};

namespace sqsdk {

// A handle that was made and not yet destroyed, by its magic alone (IsLiveHandle also
// asks the registry of live handles).
inline bool ValidHandle(const sq_handle* handle) { return handle != nullptr && handle->magic == kHandleMagic; }

}  // namespace sqsdk
