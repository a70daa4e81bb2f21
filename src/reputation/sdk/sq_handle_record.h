// The SDK handle's record: everything one SDK client needs, with the values a new handle
// starts with.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "reputation/sdk/drel_addr.h"
#include "reputation/sdk/sq_dns_state.h"
#include "reputation/sdk/sq_sdk.h"
#include "reputation/sdk/sq_statistics.h"
#include "reputation/sdk/sq_throttle.h"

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
};

using SqProxyCallback = int (*)(sq_handle* handle, char* buffer, std::uint64_t size, std::uint64_t value);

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
  SqProxyCallback proxyCallbacks[2] = {nullptr, nullptr};
  std::uint64_t proxyCallbackBufferSize = 512;
  std::uint64_t proxyCallbackValue = 0;
  std::int32_t mode = kModeClient;
  // Bit 2 (value 4): connect directly when the proxy cannot be set up.
  std::uint32_t connectionOptions = 1;
};

}  // namespace sqsdk

struct sq_handle {
  std::uint32_t magic = 0;
  sqsdk::SqIdentity identity;
  std::array<std::atomic<std::int32_t>, sqsdk::kTraceAreaCount> traceLevels;
  std::atomic<sq_log_function> logFunction{nullptr};  // null: print to standard output
  std::uint32_t urlDns = sqsdk::kSwitchOff;
  sqsdk::SqNetworkConfig network;
  sq_throttle throttle;
  sq_statistics statistics;
  sq_netstats netstats;
  sqsdk::SqDnsState dns;
};
