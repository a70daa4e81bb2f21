/*
 * Tests how an SDK handle takes its network set-up: the server with its DNS lookup, an HTTP proxy,
 * plain limits, and the extended settings record whose readable fields depend on its declared
 * size. Each test calls a configure function, then reads the stored result straight from
 * `handle_->network` and, on refusal, looks for the error record the call logged. The pattern
 * across tests is 1 for accepted, -1 for refused with an error message and the earlier settings
 * kept, and 2 for a server that was stored but could not be resolved. Names resolve through a
 * table of fixed DNS answers, so no real network is used.
 */
#include <arpa/inet.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/tests/net/dns_answer_table.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::DnsAnswerTable;

// PEM-shaped text used only as certificate bytes that the tests pass in and compare back; `sizeof
// kCert - 1` leaves out the terminating null.
constexpr char kCert[] = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";

// A handle whose DNS answers come from a table: "cloud.example" has one address of each family.
class NetLookupConfig : public sdktest::SdkTest {
 protected:
  NetLookupConfig() {
    // Status 0 with one answer per family, so a lookup of "cloud.example" yields exactly two
    // addresses, the A answer first.
    table_.Add("cloud.example", drel::kDnsTypeA, {0, {DnsAnswerTable::A("cloud.example", "192.0.2.10")}});
    table_.Add("cloud.example", drel::kDnsTypeAaaa, {0, {DnsAnswerTable::Aaaa("cloud.example", "2001:db8::10")}});
    // Both families fail with a server error, which drives the "stored but unresolved" result of
    // 2.
    table_.Add("down.example", drel::kDnsTypeA, {drel::kDnsStatusServerFailure, {}});
    table_.Add("down.example", drel::kDnsTypeAaaa, {drel::kDnsStatusServerFailure, {}});
    CreateLoggedHandle();
    // Error level is enabled so refusals leave records that `Logged` can find through
    // `TakeMessages(SQ_LOG_ERROR)`.
    SQ_LogLevelSet(handle_, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  }

  // The handle's stored network configuration, read directly so tests check what the configure
  // calls wrote and not what they returned.
  const sqsdk::SqNetworkConfig& net() const { return handle_->network; }

  // Zero-filled apart from size and flags, so any field a case does not fill is null or 0 when the
  // SDK reads it.
  static SQ_NetLookupSettings Record(std::uint32_t size, std::uint32_t flags) {
    SQ_NetLookupSettings settings{};
    settings.size = size;
    settings.flags = flags;
    return settings;
  }

  // Takes every error record since the previous take, so each call only sees messages logged after
  // the last check, and a second check for the same message fails unless it was logged again.
  bool Logged(const std::string& message) {
    const auto messages = sdktest::TakeMessages(SQ_LOG_ERROR);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  DnsAnswerTable table_;
  // Declared after `table_`, so the table is built before the client that points at it and
  // outlives it on destruction.
  sdktest::ScopedDnsClient client_{&table_};
};

// Yields "(none)" when the conversion returns 0, so a missing address shows up as a readable
// mismatch.
std::string Text(const Drel_Addr& address) {
  char text[64] = {};
  return Drel_AddrToString(&address, text, sizeof text) != 0 ? text : "(none)";
}

TEST_F(NetLookupConfig, ServerIsResolvedAndStoredWithTheDefaultPort) {
  // Port 0 asks for the default port; the client certificate goes in with its exact length.
  ASSERT_EQ(SQ_NetLookupConfigureInternal(handle_, "device-7", "cloud.example", 0, kCert, sizeof kCert - 1, nullptr,
                                          0, nullptr, 0),
            1);
  EXPECT_EQ(net().serverPort, 443);
  EXPECT_STREQ(net().serverHost, "cloud.example");
  EXPECT_STREQ(net().deviceId, "device-7");
  ASSERT_EQ(net().serverAddressCount, 2);
  EXPECT_EQ(Text(net().serverAddresses[0]), "192.0.2.10");
  // The IPv6 text comes back upper-case and uncompressed, with each of the eight groups written
  // out.
  EXPECT_EQ(Text(net().serverAddresses[1]), "2001:DB8:0:0:0:0:0:10");
  // The port is kept in network byte order inside the address record, hence the `ntohs`.
  EXPECT_EQ(ntohs(net().serverAddresses[1].port), 443);
  EXPECT_EQ(net().clientCertificate, kCert);
  EXPECT_EQ(net().lookups, 1u);
}

TEST_F(NetLookupConfig, UnresolvableServerStillConfiguresAndSaysSo) {
  // Only the first 10 bytes of `kCert` are passed as the CA certificate, to show that the length,
  // not a terminating null, bounds the copy.
  EXPECT_EQ(SQ_NetLookupConfigureInternal(handle_, "d", "down.example", 8443, nullptr, 0, nullptr, 0, kCert, 10), 2);
  EXPECT_EQ(net().serverPort, 8443);
  EXPECT_EQ(net().caCertificate, std::string(kCert, 10)) << "cut at the given length";
  EXPECT_EQ(net().lookups, 1u);
}

TEST_F(NetLookupConfig, InternalRefusesMissingDeviceOrCredentials) {
  EXPECT_EQ(SQ_NetLookupConfigureInternal(handle_, nullptr, "cloud.example", 0, kCert, 5, nullptr, 0, nullptr, 0), -1);
  EXPECT_TRUE(Logged("device_id parameter is invalid"));
  // An empty client certificate of length 0 is refused alongside the other certificate checks.
  EXPECT_EQ(SQ_NetLookupConfigureInternal(handle_, "d", "cloud.example", 0, "", 0, kCert, 0, nullptr, 9), -1);
  EXPECT_TRUE(Logged("One or more NULL or empty certificates"));
  EXPECT_EQ(net().lookups, 2u);
  // A null handle is refused as well; no log check follows this call.
  EXPECT_EQ(SQ_NetLookupConfigureInternal(nullptr, "d", "cloud.example", 0, kCert, 5, nullptr, 0, nullptr, 0), -1);
}

TEST_F(NetLookupConfig, ProxyUserCarriesItsDomain) {
  // The user text is split at '@' into user and domain, while the principal keeps the joined form
  // and the target becomes "http/" plus the host plus "@" plus the domain.
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "proxy.example", 3128, "alice@CORP", "pw"), 1);
  const auto& proxy = net().proxy;
  EXPECT_EQ(proxy.host, "proxy.example");
  EXPECT_EQ(proxy.port, 3128);
  EXPECT_EQ(proxy.user, "alice");
  EXPECT_EQ(proxy.domain, "CORP");
  EXPECT_EQ(proxy.password, "pw");
  EXPECT_EQ(proxy.principal, "alice@CORP");
  EXPECT_EQ(proxy.target, "http/proxy.example@CORP");

  // Without a domain, the principal is the bare user and the target has no "@" part.
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "proxy.example", 3128, "bob", nullptr), 1);
  EXPECT_EQ(net().proxy.principal, "bob");
  EXPECT_EQ(net().proxy.target, "http/proxy.example");
  EXPECT_TRUE(net().proxy.domain.empty());

  // An empty user before '@' is refused, and the earlier proxy is cleared rather than kept.
  EXPECT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "proxy.example", 3128, "@CORP", "pw"), -1);
  EXPECT_TRUE(Logged("Invalid proxy user: @CORP"));
  EXPECT_TRUE(net().proxy.host.empty()) << "a refused proxy leaves none half-set";

  // All-null arguments are accepted and clear the proxy.
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_TRUE(net().proxy.target.empty());
}

TEST_F(NetLookupConfig, SimpleSettingsStoreTheTotal) {
  // The request lifetime is the attempt time-out times the attempts: 2,000,000 µs × 3 = 6,000,000
  // µs.
  ASSERT_EQ(SQ_NetLookupConfigureSettings(handle_, 4, 2000000, 3), 1);
  EXPECT_EQ(net().maxConnections, 4);
  EXPECT_EQ(net().attemptTimeoutMicros, 2000000u);
  EXPECT_EQ(net().attempts, 3u);
  EXPECT_EQ(net().requestLifetimeMicros, 6000000u);

  // A time-out of 2^32 or more is cut to 0xFFFFFFFF, which means the largest.
  ASSERT_EQ(SQ_NetLookupConfigureSettings(handle_, 2, 0x100000000LL, 1), 1);
  EXPECT_EQ(net().attemptTimeoutMicros, 0x7FFFFFFFu);
  // The product of large values is held at what a request can carry instead of wrapping.
  ASSERT_EQ(SQ_NetLookupConfigureSettings(handle_, 2, 0x7FFFFFFF, 4), 1);
  // 0x7FFFFFFF × 4 = 8,589,934,588, which exceeds 0xFFFFFFFF (4,294,967,295), so the stored total
  // stops at 0xFFFFFFFF.
  EXPECT_EQ(net().requestLifetimeMicros, 0xFFFFFFFFu);

  struct Case {
    std::int32_t connections;
    std::int64_t timeout;
    std::int32_t attempts;
    const char* message;
  };
  // Zero connections, a zero or negative time-out, and zero attempts are each refused with their
  // own message.
  for (const Case& c : {Case{0, 1, 1, "Invalid connections parameter"}, Case{1, 0, 1, "Invalid timeout parameter"},
                        Case{1, -5, 1, "Invalid timeout parameter"}, Case{1, 1, 0, "Invalid attempts parameter"}}) {
    EXPECT_EQ(SQ_NetLookupConfigureSettings(handle_, c.connections, c.timeout, c.attempts), -1) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
  // Still 2 from the last accepted call, so the refused calls changed nothing.
  EXPECT_EQ(net().maxConnections, 2);
}

// Record sizes: older callers give shorter records, newer ones longer.
TEST_F(NetLookupConfig, ExtendedRecordSizes) {
  struct Case {
    std::uint32_t size;
    int result;
  };
  // Only sizes 24, 88, 120, 128 and 136 or more are accepted; every size in between is refused
  // with the size in its message.
  for (const Case& c : {Case{0, -1}, Case{23, -1}, Case{24, 1}, Case{25, -1}, Case{87, -1}, Case{88, 1},
                        Case{100, -1}, Case{119, -1}, Case{120, 1}, Case{127, -1}, Case{128, 1}, Case{135, -1},
                        Case{136, 1}, Case{137, 1}, Case{200, 1}}) {
    SQ_NetLookupSettings settings = Record(c.size, SQ_NETLOOKUP_CONNECTIONS);
    settings.connections = 6;
    EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), c.result) << c.size;
    if (c.result < 0) {
      EXPECT_TRUE(Logged("invalid structure size: " + std::to_string(c.size))) << c.size;
    }
  }
  // A null record pointer is refused with a message of its own.
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, nullptr), -1);
  EXPECT_TRUE(Logged("config_data pointer is NULL"));
}

// Each row: one record, whether it is taken, and what the handle then holds.
TEST_F(NetLookupConfig, ExtendedFieldsAndTheirChecks) {
  // Its address serves as a non-null pointer the checks can compare against.
  static int marker;
  auto callback = [](sq_handle*, SQ_HTTPProxyCallbackData*) { return 1; };
  struct Case {
    const char* name;
    std::uint32_t size;
    std::uint32_t flags;
    void (*fill)(SQ_NetLookupSettings&);
    int result;
    bool (*check)(const sqsdk::SqNetworkConfig&);
  };
  // The connections limit accepts 0 through 20. Negative time-out and attempts are stored as
  // 0x7FFFFFFF each, with the total held at 0xFFFFFFFF. Attempts alone give 5 × 2,000,000 =
  // 10,000,000 µs, since a fresh handle's attempt time-out is 2,000,000 µs. A flagged field that
  // lies beyond the declared size is ignored, not refused: mode at size 24, pipe key at 88, token
  // at 120. Options 0, 3 and 8 are refused, and 4 is stored as 5.
  const Case cases[] = {
      {"connections 0", 24, SQ_NETLOOKUP_CONNECTIONS, [](auto& s) { s.connections = 0; }, 1,
       [](const auto& n) { return n.maxConnections == 0; }},
      {"connections 20", 24, SQ_NETLOOKUP_CONNECTIONS, [](auto& s) { s.connections = 20; }, 1,
       [](const auto& n) { return n.maxConnections == 20; }},
      {"connections 21", 24, SQ_NETLOOKUP_CONNECTIONS, [](auto& s) { s.connections = 21; }, -1, nullptr},
      {"connections -1", 24, SQ_NETLOOKUP_CONNECTIONS, [](auto& s) { s.connections = -1; }, -1, nullptr},
      {"negative time-out and attempts", 24, SQ_NETLOOKUP_TIMEOUT | SQ_NETLOOKUP_ATTEMPTS,
       [](auto& s) { s.timeout_us = -1, s.attempts = -7; }, 1,
       [](const auto& n) {
         return n.attemptTimeoutMicros == 0x7FFFFFFFu && n.attempts == 0x7FFFFFFFu &&
                n.requestLifetimeMicros == 0xFFFFFFFFu;
       }},
      {"attempts alone recompute the total", 24, SQ_NETLOOKUP_ATTEMPTS, [](auto& s) { s.attempts = 5; }, 1,
       [](const auto& n) { return n.requestLifetimeMicros == 10000000u; }},
      {"write time-out", 24, SQ_NETLOOKUP_WRITE_TIMEOUT, [](auto& s) { s.write_timeout_ms = 900; }, 1,
       [](const auto& n) { return n.tlsWriteTimeoutMillis == 900u; }},
      {"mode beyond a record of 24", 24, SQ_NETLOOKUP_MODE, [](auto& s) { s.mode = 0; }, 1,
       [](const auto& n) { return n.mode == 1; }},
      {"mode 0", 88, SQ_NETLOOKUP_MODE, [](auto& s) { s.mode = 0; }, 1, [](const auto& n) { return n.mode == 0; }},
      {"mode 3", 88, SQ_NETLOOKUP_MODE, [](auto& s) { s.mode = 3; }, -1, nullptr},
      {"flag 0x20", 88, SQ_NETLOOKUP_UNSUPPORTED, [](auto&) {}, -1, nullptr},
      {"ipc value and back-off", 88, SQ_NETLOOKUP_IPC_VALUE | SQ_NETLOOKUP_IPC_BACKOFF,
       [](auto& s) { s.ipc_value = 7, s.ipc_backoff_ms = 250; }, 1,
       [](const auto& n) { return n.ipcValue == 7u && n.ipcBackoffBaseMillis == 250u; }},
      {"proxy flags, buffer size, context", 88,
       SQ_NETLOOKUP_PROXY_FLAGS | SQ_NETLOOKUP_PROXY_BUFFER_SIZE | SQ_NETLOOKUP_PROXY_CONTEXT,
       [](auto& s) { s.proxy_flags = 0x8001, s.proxy_callback_buffer_size = 100, s.proxy_callback_context = &marker; },
       1,
       [](const auto& n) {
         return n.proxyAuthentication == 0x8001u && n.proxyCallbackBufferSize == 100u &&
                n.proxyCallbackContext == &marker;
       }},
      {"null proxy callback", 88, SQ_NETLOOKUP_PROXY_CALLBACK, [](auto&) {}, -1, nullptr},
      {"pipe key beyond a record of 88", 88, SQ_NETLOOKUP_PIPEKEY, [](auto&) {}, 1,
       [](const auto& n) { return n.pipeKey.key == nullptr; }},
      {"null pipe key", 120, SQ_NETLOOKUP_PIPEKEY, [](auto&) {}, -1, nullptr},
      {"empty sub-key", 120, SQ_NETLOOKUP_PIPEKEY_SUBKEY, [](auto& s) { s.pipe_subkey = ""; }, -1, nullptr},
      {"pipe key and sub-key", 120, SQ_NETLOOKUP_PIPEKEY | SQ_NETLOOKUP_PIPEKEY_SUBKEY,
       [](auto& s) { s.pipe_key = HKEY_LOCAL_MACHINE, s.pipe_subkey = "Software\\Pipe"; }, 1,
       [](const auto& n) {
         return n.pipeKey.key == HKEY_LOCAL_MACHINE && !n.pipeKey.opened && n.pipeKey.subKey == "Software\\Pipe";
       }},
      {"a pipe key that is no key", 120, SQ_NETLOOKUP_PIPEKEY, [](auto& s) { s.pipe_key = &marker; }, -1, nullptr},
      {"options 0", 120, SQ_NETLOOKUP_OPTIONS, [](auto& s) { s.options = 0; }, -1, nullptr},
      {"options 3", 120, SQ_NETLOOKUP_OPTIONS, [](auto& s) { s.options = 3; }, -1, nullptr},
      {"options 8", 120, SQ_NETLOOKUP_OPTIONS, [](auto& s) { s.options = 8; }, -1, nullptr},
      {"options 2", 120, SQ_NETLOOKUP_OPTIONS, [](auto& s) { s.options = 2; }, 1,
       [](const auto& n) { return n.connectionOptions == 2u; }},
      {"options 4 keeps bits 0 and 1", 120, SQ_NETLOOKUP_OPTIONS, [](auto& s) { s.options = 4; }, 1,
       [](const auto& n) { return n.connectionOptions == 5u; }},
      {"null token", 128, SQ_NETLOOKUP_TOKEN, [](auto&) {}, -1, nullptr},
      {"token beyond a record of 120", 120, SQ_NETLOOKUP_TOKEN, [](auto&) {}, 1,
       [](const auto& n) { return n.impersonationToken == nullptr; }},
      {"token", 128, SQ_NETLOOKUP_TOKEN, [](auto& s) { s.token = &marker; }, 1,
       [](const auto& n) { return n.impersonationToken == &marker; }},
      {"a refused field keeps the valid ones out", 88, SQ_NETLOOKUP_CONNECTIONS | SQ_NETLOOKUP_UNSUPPORTED,
       [](auto& s) { s.connections = 9; }, -1, nullptr},
  };
  // Each case gets a fresh handle, so no case sees what an earlier one stored.
  for (const Case& c : cases) {
    sq_handle* handle = nullptr;
    ASSERT_EQ(SQ_HandleCreate(&handle, "s", "c", "p", "v"), SQ_OK);
    SQ_NetLookupSettings settings = Record(c.size, c.flags);
    c.fill(settings);
    EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle, &settings), c.result) << c.name;
    if (c.check != nullptr) {
      EXPECT_TRUE(c.check(handle->network)) << c.name;
    }
    if (c.result < 0) {
      // 4 is what a fresh handle holds, so a refused record, including one whose other fields are
      // valid, applies none of its fields.
      EXPECT_EQ(handle->network.maxConnections, 4) << c.name << ": the previous settings stay";
    }
    SQ_HandleDestroy(&handle);
  }
  (void)callback;
}

TEST_F(NetLookupConfig, ProxyCallbackFormsReplaceEachOther) {
  auto callback = [](sq_handle*, SQ_HTTPProxyCallbackData*) { return 1; };
  SQ_NetLookupSettings settings = Record(88, SQ_NETLOOKUP_PROXY_CALLBACK);
  settings.proxy_callback = callback;
  // The two callback flags share one setting: storing one form clears the slot of the other.
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  EXPECT_NE(net().proxyCallbacks[0], nullptr);
  settings.flags = SQ_NETLOOKUP_PROXY_CALLBACK2;
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  EXPECT_EQ(net().proxyCallbacks[0], nullptr);
  EXPECT_NE(net().proxyCallbacks[1], nullptr);
  settings.proxy_callback = nullptr;
  // A null callback under its flag is refused and the callback already stored stays.
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), -1);
  EXPECT_TRUE(Logged("http proxy callback function pointer cannot be NULL when related flag is provided"));
  EXPECT_NE(net().proxyCallbacks[1], nullptr);
}

TEST_F(NetLookupConfig, ProxyAuthenticationDataReplacesTheProxy) {
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "old.example", 80, "old@OLD", "old"), 1);
  SQ_NetLookupHTTPProxyAuthData auth{};
  auth.size = sizeof auth;
  auth.host = "proxy.example";
  auth.port = 8080;
  auth.user = "carol";
  auth.domain = "LAB";
  auth.target = "http/custom";
  auth.timeout_ms = 2500;
  // Size 136 reaches `proxy_auth`, which is read here with no flag set.
  SQ_NetLookupSettings settings = Record(136, 0);
  settings.proxy_auth = &auth;
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  const auto& proxy = net().proxy;
  EXPECT_EQ(proxy.host, "proxy.example");
  EXPECT_EQ(proxy.port, 8080);
  EXPECT_EQ(proxy.user, "carol");
  EXPECT_EQ(proxy.domain, "LAB");
  EXPECT_TRUE(proxy.password.empty());
  // The principal is built from user and domain, while the given target is kept as it is; the
  // password, left unset, stays empty.
  EXPECT_EQ(proxy.principal, "carol@LAB");
  EXPECT_EQ(proxy.target, "http/custom");
  EXPECT_EQ(net().proxyTimeoutMillis, 2500u);

  // 71 is refused; the message names both the given size and 72, and the proxy taken before stays.
  auth.size = 71;
  auth.host = "other.example";
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), -1);
  EXPECT_TRUE(Logged("invalid SQ_NetLookupHTTPProxyAuthData: 71, 72"));
  EXPECT_EQ(net().proxy.host, "proxy.example");
}

TEST_F(NetLookupConfig, ModeTwoIsNeitherEnteredNorLeft) {
  SQ_NetLookupSettings settings = Record(88, SQ_NETLOOKUP_MODE);
  settings.mode = 2;
  // Entering mode 2 needs an IPC server that cannot start here, so the mode stays at 1.
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), -1);
  EXPECT_TRUE(Logged("IPC Server failed to start"));
  EXPECT_EQ(net().mode, 1);

  // Forced directly, since no configure call can set mode 2 in this test.
  handle_->network.mode = 2;
  settings.mode = 1;
  // Leaving mode 2 is refused, while asking for mode 2 again is accepted as no change.
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), -1);
  EXPECT_EQ(net().mode, 2);
  settings.mode = 2;
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1) << "no change is no change";
}

}  // namespace
