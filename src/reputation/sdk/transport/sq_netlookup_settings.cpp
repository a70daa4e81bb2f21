// SQ_NetLookupConfigureSettings and its extended form: connections, time-outs, attempts, mode,
// proxy callback, pipe location and options, applied to a copy and swapped in whole.
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/transport/sq_pipe_settings.h"
#include "reputation/sdk/transport/sq_proxy_defaults.h"
#include "reputation/sdk/api/sq_trace.h"
#include "win32/base/types.h"

using namespace sqsdk;

namespace {

// The extended call accepts 0 to 20 connections; the plain call refuses 0 before it gets here.
constexpr std::int32_t kMaxConnections = 20;
// A negative time-out or attempt count is stored as this value.
constexpr std::uint32_t kLargest = 0x7FFFFFFF;
constexpr std::uint32_t kAuthDataSize = 72;

// The auth record has a fixed size, and ApplyProxyAuth refuses any other size given in its first
// field.
static_assert(sizeof(SQ_NetLookupHTTPProxyAuthData) == kAuthDataSize);
// These offsets fix where each size group starts, and they rest on 8-byte pointers. A field moved
// across a group boundary breaks the size checks in Apply.
static_assert(offsetof(SQ_NetLookupSettings, mode) == 24 && offsetof(SQ_NetLookupSettings, proxy_flags) == 80);
static_assert(offsetof(SQ_NetLookupSettings, pipe_key) == 88 && offsetof(SQ_NetLookupSettings, token) == 120);
static_assert(offsetof(SQ_NetLookupSettings, proxy_auth) == 128 && sizeof(SQ_NetLookupSettings) == 136);

// Record sizes older and newer callers build, and the size from which a group of fields is read.
constexpr std::uint32_t kSizeBasic = 24;
constexpr std::uint32_t kSizeCallbacks = 88;
constexpr std::uint32_t kSizePipeKey = 120;
constexpr std::uint32_t kSizeToken = 128;
constexpr std::uint32_t kSizeAuth = 136;

// What a settings change touched, for the follow-up work on the handle.
enum Change : std::uint32_t {
  kChangeMode = 0x1,
  kChangePipeKey = 0x2,
  kChangeOther = 0x4,
};

// Only the known record sizes pass, plus any size from 136 up, whose bytes past the known fields
// are ignored. A size of 100, for example, is refused.
bool SizeAccepted(std::uint32_t size) {
  return size == kSizeBasic || size == kSizeCallbacks || size == kSizePipeKey || size == kSizeToken ||
         size >= kSizeAuth;
}

// -1 becomes 2,147,483,647. 0 stays 0, which the extended call accepts for the time-out and the
// attempts.
std::uint32_t Positive(std::int32_t value) {
  return value < 0 ? kLargest : static_cast<std::uint32_t>(value);
}

// Example: 5,000,000 µs times 4 attempts gives 20,000,000. 2,147,483,647 times 3 would exceed
// 4,294,967,295 and is clamped to it.
std::uint64_t Total(const SqNetworkConfig& network) {
  const std::uint64_t total = static_cast<std::uint64_t>(network.attemptTimeoutMicros) * network.attempts;
  // The total travels as 32 bits with every request: a larger product would wrap to a short one.
  return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : total;
}

// The attributes with their descriptor copied into memory of the handle's own, which the
// connection-sharing service reads later.
bool CopySecurityAttributes(sq_handle* handle, const void* given, SqSecurityAttributesCopy& copy) {
  // Only a result of 1 counts as copied.
  return sq_copy_secattr_to_self_relative_secattr(handle, given, &copy) == 1;
}

// Fields read from size 24 on.
bool ApplyBasic(const SQ_NetLookupSettings& given, SqNetworkConfig& network, std::uint32_t& changes) {
  const std::uint32_t flags = given.flags;
  if ((flags & SQ_NETLOOKUP_CONNECTIONS) != 0) {
    // An out-of-range count fails the whole call, and the caller drops the copy along with any
    // earlier writes.
    if (given.connections < 0 || given.connections > kMaxConnections) return false;
    network.maxConnections = given.connections;
    changes |= kChangeOther;
  }
  if ((flags & SQ_NETLOOKUP_TIMEOUT) != 0) network.attemptTimeoutMicros = Positive(given.timeout_us);
  if ((flags & SQ_NETLOOKUP_ATTEMPTS) != 0) network.attempts = Positive(given.attempts);
  // The lifetime is recomputed from the copy's current pair, so changing only the attempts uses
  // the time-out already set.
  if ((flags & (SQ_NETLOOKUP_TIMEOUT | SQ_NETLOOKUP_ATTEMPTS)) != 0) {
    network.requestLifetimeMicros = Total(network);
    changes |= kChangeOther;
  }
  if ((flags & SQ_NETLOOKUP_WRITE_TIMEOUT) != 0) {
    network.tlsWriteTimeoutMillis = given.write_timeout_ms;
    changes |= kChangeOther;
  }
  return true;
}

// Fields read from size 88 on.
bool ApplyCallbacks(sq_handle* handle, const SQ_NetLookupSettings& given, SqNetworkConfig& network,
                    std::uint32_t& changes) {
  const std::uint32_t flags = given.flags;
  // A set unsupported flag always fails the call.
  if ((flags & SQ_NETLOOKUP_UNSUPPORTED) != 0) return false;
  if ((flags & SQ_NETLOOKUP_MODE) != 0) {
    if (given.mode < SQ_NETLOOKUP_MODE_NETWORK || given.mode > SQ_NETLOOKUP_MODE_SERVICE) return false;
    // Only a mode that differs is marked, and the caller's sharing-service checks rest on that
    // bit.
    if (given.mode != network.mode) changes |= kChangeMode;
    network.mode = given.mode;
  }
  if ((flags & SQ_NETLOOKUP_IPC_VALUE) != 0) network.ipcValue = given.ipc_value;
  if ((flags & SQ_NETLOOKUP_IPC_BACKOFF) != 0) network.ipcBackoffBaseMillis = given.ipc_backoff_ms;
  if ((flags & SQ_NETLOOKUP_PIPE_SECATTR) != 0 &&
      !CopySecurityAttributes(handle, given.pipe_security_attributes, network.pipeSecurityAttributes))
    return false;
  // Both callback flags read the same proxy_callback field. With both set, the second pass wins,
  // leaving the callback in slot 1 and slot 0 null.
  for (const auto& [flag, form] : {std::pair{SQ_NETLOOKUP_PROXY_CALLBACK, 0}, {SQ_NETLOOKUP_PROXY_CALLBACK2, 1}}) {
    if ((flags & flag) == 0) continue;
    if (given.proxy_callback == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport,
               "http proxy callback function pointer cannot be NULL when related flag is provided");
      return false;
    }
    network.proxyCallbacks[form] = given.proxy_callback;
    // Clearing the other slot keeps at most one callback form installed.
    network.proxyCallbacks[1 - form] = nullptr;
  }
  if ((flags & SQ_NETLOOKUP_PROXY_BUFFER_SIZE) != 0) network.proxyCallbackBufferSize = given.proxy_callback_buffer_size;
  if ((flags & SQ_NETLOOKUP_PROXY_CONTEXT) != 0) network.proxyCallbackContext = given.proxy_callback_context;
  if ((flags & SQ_NETLOOKUP_PROXY_FLAGS) != 0) network.proxyAuthentication = given.proxy_flags;
  constexpr std::uint32_t kOtherFlags = SQ_NETLOOKUP_IPC_VALUE | SQ_NETLOOKUP_IPC_BACKOFF | SQ_NETLOOKUP_PIPE_SECATTR |
                                       SQ_NETLOOKUP_PROXY_CALLBACK | SQ_NETLOOKUP_PROXY_CALLBACK2 |
                                       SQ_NETLOOKUP_PROXY_BUFFER_SIZE | SQ_NETLOOKUP_PROXY_CONTEXT |
                                       SQ_NETLOOKUP_PROXY_FLAGS;
  // A mode change alone is not counted here, because it has its own bit.
  if ((flags & kOtherFlags) != 0) changes |= kChangeOther;
  return true;
}

// Fields read from size 120 on.
bool ApplyPipeKey(sq_handle* handle, const SQ_NetLookupSettings& given, SqNetworkConfig& network,
                  std::uint32_t& changes) {
  const std::uint32_t flags = given.flags;
  if ((flags & SQ_NETLOOKUP_PIPEKEY) != 0) {
    if (given.pipe_key == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "invalid value for registry key handle");
      return false;
    }
    // Only a key that differs from the stored one is marked for reopening.
    if (given.pipe_key != network.pipeKey.key) {
      changes |= kChangePipeKey;
      // The caller's key: the SDK opens its own from it (sq_pipekey_reopen).
      network.pipeKey.opened.reset();
    }
    network.pipeKey.key = given.pipe_key;
  }
  if ((flags & SQ_NETLOOKUP_PIPEKEY_SUBKEY) != 0) {
    if (given.pipe_subkey == nullptr || given.pipe_subkey[0] == '\0') {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "invalid value for registry sub key");
      return false;
    }
    network.pipeKey.subKey = given.pipe_subkey;
  }
  if ((flags & SQ_NETLOOKUP_PIPEKEY_SECATTR) != 0 &&
      !CopySecurityAttributes(handle, given.pipe_key_security_attributes, network.pipeKey.securityAttributes))
    return false;
  if ((flags & SQ_NETLOOKUP_OPTIONS) != 0) {
    const std::uint32_t options = given.options;
    // The word is refused when it is empty, has any bit above the three options, or asks for both
    // reject choices at once.
    if (options == 0 || (options & ~7u) != 0 || (options & 3u) == 3u) return false;
    // The reject choice replaces the stored one only when given, and direct fallback can only be
    // switched on here. Example: stored 0x5 with given 0x2 gives (0x5 & ~3) | 0x2 = 0x6.
    if ((options & 3u) != 0) network.connectionOptions = (network.connectionOptions & ~3u) | (options & 3u);
    network.connectionOptions |= options & SQ_NETLOOKUP_OPTION_DIRECT_FALLBACK;
  }
  // The key itself is not counted here, because it sets kChangePipeKey above.
  if ((flags & (SQ_NETLOOKUP_PIPEKEY_SUBKEY | SQ_NETLOOKUP_PIPEKEY_SECATTR | SQ_NETLOOKUP_OPTIONS)) != 0)
    changes |= kChangeOther;
  return true;
}

// Replaces every proxy string with the given ones.
bool ApplyProxyAuth(const sq_handle* handle, const SQ_NetLookupHTTPProxyAuthData& auth, SqNetworkConfig& network) {
  if (auth.size != kAuthDataSize) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "invalid SQ_NetLookupHTTPProxyAuthData: %d, %d",
             static_cast<int>(auth.size), static_cast<int>(kAuthDataSize));
    return false;
  }
  auto text = [](const char* given) { return std::string(given != nullptr ? given : ""); };
  SqProxySettings& proxy = network.proxy;
  // Every proxy string is replaced, so a null field clears the stored one.
  proxy.host = text(auth.host);
  proxy.port = auth.port;
  proxy.user = text(auth.user);
  proxy.domain = text(auth.domain);
  proxy.password = text(auth.password);
  proxy.principal = text(auth.principal);
  proxy.target = text(auth.target);
  // An empty principal or target gets the default built from the new user, domain and host.
  if (proxy.principal.empty()) proxy.principal = DefaultProxyPrincipal(proxy.user, proxy.domain);
  if (proxy.target.empty()) proxy.target = DefaultProxyTarget(proxy.host, proxy.domain);
  if (auth.timeout_ms != 0) network.proxyTimeoutMillis = auth.timeout_ms;
  return true;
}

bool Apply(sq_handle* handle, const SQ_NetLookupSettings& given, SqNetworkConfig& network,
           std::uint32_t& changes) {
  const std::uint32_t size = given.size;
  if (!ApplyBasic(given, network, changes)) return false;
  // Each group is read only when the record reaches it: callbacks from 88, the pipe key from 120,
  // the token from 128 and the auth record from 136. The groups run in this order, and the first
  // failure stops, with the earlier writes landing only in the copy.
  if (size > kSizeCallbacks - 1 && !ApplyCallbacks(handle, given, network, changes)) return false;
  if (size >= kSizePipeKey && !ApplyPipeKey(handle, given, network, changes)) return false;
  if (size > kSizeToken - 1 && (given.flags & SQ_NETLOOKUP_TOKEN) != 0) {
    if (given.token == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "invalid value for NTLM user token");
      return false;
    }
    network.impersonationToken = given.token;
    changes |= kChangeOther;
  }
  // A null auth pointer leaves the proxy as it was.
  if (size >= kSizeAuth && given.proxy_auth != nullptr) return ApplyProxyAuth(handle, *given.proxy_auth, network);
  return true;
}

// The network manager's thread reads the settings whenever it connects: they are replaced on
// that thread, between its passes (or here when no manager runs). False when the thread did
// not take them in time (nothing changed then).
bool Install(sq_handle* handle, SqNetworkConfig& settings) {
  // The swap leaves the previous settings in `settings`, so a second Install with the same object
  // restores them.
  return sq_netmanager_change_settings(handle, [&] { std::swap(settings, handle->network); });
}

}  // namespace

extern "C" {

int SQ_NetLookupConfigureSettingsExtended(sq_handle* handle, const SQ_NetLookupSettings* settings) noexcept {
  if (!IsLiveHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%p)", static_cast<const void*>(settings));
  if (settings == nullptr) return TraceFailure(handle, kAreaTransport, __func__, "config_data pointer is NULL", -1);
  if (!SizeAccepted(settings->size)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "invalid structure size: %u", settings->size);
    return TraceExit(handle, kAreaTransport, __func__, -1);
  }
  try {
    // All changes go to this copy, and the handle sees nothing until Install, so a failure before
    // then leaves the handle untouched.
    SqNetworkConfig copy = handle->network;
    std::uint32_t changes = 0;
    if (!Apply(handle, *settings, copy, changes)) return TraceExit(handle, kAreaTransport, __func__, -1);
    // The handle serving other processes' connections cannot become a client again.
    const bool modeChanged = (changes & kChangeMode) != 0;
    // The handle still holds its old mode here, so any mode change away from the sharing service
    // is refused.
    if (modeChanged && handle->network.mode == kModeSharingService)
      return TraceExit(handle, kAreaTransport, __func__, -1);
    // The key is reopened on the copy before the install, so a failed reopen changes nothing.
    if ((changes & kChangePipeKey) != 0 && sq_pipekey_reopen(&copy.pipeKey) != 1)
      return TraceExit(handle, kAreaTransport, __func__, -1);
    if (!Install(handle, copy)) return TraceExit(handle, kAreaTransport, __func__, -1);
    // Sharing starts on the manager's thread, which this call waits for; when it cannot start,
    // the previous settings come back.
    if (modeChanged && handle->network.mode == kModeSharingService && sq_netlookup_request_sharing_start(handle) == 0) {
      // After the first swap, the copy holds the previous settings, so swapping again puts them
      // back.
      static_cast<void>(Install(handle, copy));  // traced when it fails
      return TraceExit(handle, kAreaTransport, __func__, -1);
    }
  } catch (const std::bad_alloc&) {
    return TraceFailure(handle, kAreaTransport, __func__, "Memory allocation failed!", -1);
  }
  return TraceExit(handle, kAreaTransport, __func__, 1);
}

int SQ_NetLookupConfigureSettings(sq_handle* handle, int32_t connections, int64_t timeout_us,
                                  int32_t attempts) noexcept {
  if (!IsLiveHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%d, %lld, %d)", connections, static_cast<long long>(timeout_us),
                 attempts);
  if (connections <= 0) return TraceFailure(handle, kAreaTransport, __func__, "Invalid connections parameter", -1);
  if (timeout_us <= 0) return TraceFailure(handle, kAreaTransport, __func__, "Invalid timeout parameter", -1);
  if (attempts <= 0) return TraceFailure(handle, kAreaTransport, __func__, "Invalid attempts parameter", -1);
  // A time-out above 4,294,967,295 is cut to it. The cast to 32 signed bits then turns anything
  // above 2,147,483,647 negative, which Positive stores as 2,147,483,647.
  const std::uint32_t cut = timeout_us > std::numeric_limits<std::uint32_t>::max()
                                ? std::numeric_limits<std::uint32_t>::max()
                                : static_cast<std::uint32_t>(timeout_us);
  SQ_NetLookupSettings settings{};
  // The full size makes every group readable, but only three flags are set and proxy_auth is null,
  // so nothing else changes.
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_CONNECTIONS | SQ_NETLOOKUP_TIMEOUT | SQ_NETLOOKUP_ATTEMPTS;
  settings.connections = connections;
  settings.timeout_us = static_cast<std::int32_t>(cut);
  settings.attempts = attempts;
  return TraceExit(handle, kAreaTransport, __func__, SQ_NetLookupConfigureSettingsExtended(handle, &settings));
}

}  // extern "C"
