// The CONNECT tunnel through the loopback proxy: schemes, passes and statuses, NTLM with a
// real acceptor, Kerberos through a package of the test's own, and TLS through the tunnel.
#include <gtest/gtest.h>
#include <poll.h>
#include <ptxtest/loopback_proxy.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <win32/files/machine.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/proxy/drel_proxy.h"
#include "reputation/sdk/tests/proxy/scripted_token_package.h"
#include "reputation/sdk/tests/net/socket_pair.h"
#include "reputation/sdk/tests/tls/ssl_fixture.h"

namespace {

using ptxtest::LoopbackProxy;
using ptxtest::LoopbackProxyOptions;
using ptxtest::ProxyReply;

// Passed as the timeout of every connect; the first test also expects the returned record to
// report this same value through authdata_get_timeout.
constexpr uint32_t kTimeout = 10000;

// Builds options by running the given setter on a default-constructed value, so a test names only
// the fields it changes.
template <class Set>
LoopbackProxyOptions With(Set set) {
  LoopbackProxyOptions options;
  set(options);
  return options;
}

// What Drel_HttpProxyConnect handed out; released with the object.
struct Opened {
  // Stays -1 until Open stores the connect call's result, so a check never confuses "not run" with
  // the 0 of a failure.
  int result = -1;
  int status = 0;
  // Starts invalid so the destructor closes the socket only when the connect call actually handed
  // one out.
  Drel_Socket socket = DREL_INVALID_SOCKET;
  // Null unless the connect succeeded; a test that passes it on to another owner must null it
  // first, or the destructor would clean up and destroy it a second time.
  Drel_SocketAuthData* record = nullptr;

  // Release order: close the socket, then clear the record's contents with authdata_cleanup before
  // destroying the record itself.
  ~Opened() {
    if (Drel_SocketIsValid(&socket)) Drel_SocketClose(&socket);
    if (record != nullptr) {
      authdata_cleanup(record, nullptr);
      Drel_SocketAuthDataDestroy(&record);
    }
  }
};

// The defaults match the "DOM:alice:secret" line the fixture writes for the NTLM acceptor and the
// Basic credentials the passing cases accept.
struct Credentials {
  const char* user = "alice";
  const char* domain = "DOM";
  const char* password = "secret";
};

class SdkProxy : public sdktest::SslTest {
 protected:
  // Each fixture writes its own krb5.conf under root_ and points KRB5_CONFIG at it, overwriting
  // any value already set, so Kerberos reads only this file. The ntlm_users file is what the
  // proxy's NTLM acceptor checks passwords against, through NtlmUsers().
  SdkProxy() {
    // Kerberos looks for no KDC in the DNS here.
    const auto platform = root_.path() / "platform";
    std::filesystem::create_directories(platform);
    std::ofstream(platform / "krb5.conf") << "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n";
    setenv("KRB5_CONFIG", (platform / "krb5.conf").c_str(), 1);
    std::ofstream(platform / "ntlm_users") << "DOM:alice:secret\n";
  }
  std::filesystem::path NtlmUsers() const { return root_.path() / "platform" / "ntlm_users"; }

  static void Open(Opened& opened, const std::vector<Drel_Addr>& proxies, uint32_t flags, Credentials c = {},
                   HANDLE token = nullptr) {
    opened.result = Drel_HttpProxyConnect(
        &opened.socket, &opened.record, proxies.data(), static_cast<uint16_t>(proxies.size()), c.user, c.domain,
        c.password, "alice@DOM", "http/127.0.0.1@DOM", "cloud.example", 443, kTimeout, flags, &opened.status, token);
  }
  // Single-proxy form: wraps the loopback proxy's port in a one-element address list.
  static void Open(Opened& opened, const LoopbackProxy& proxy, uint32_t flags, Credentials c = {},
                   HANDLE token = nullptr) {
    Open(opened, {sdktest::LoopbackRecord(proxy.port())}, flags, c, token);
  }

  // The scheme word of each request's credentials ("" for none) and its connection.
  static std::vector<std::string> Schemes(const LoopbackProxy& proxy) {
    std::vector<std::string> schemes;
    for (const auto& request : proxy.Requests()) {
      // Example: for "Proxy-Authorization: NTLM TlRM..." the match is found, at + 21 skips the 21
      // characters of "Proxy-Authorization: ", and the text up to the next space gives "NTLM".
      const std::size_t at = request.text.find("Proxy-Authorization: ");
      schemes.push_back(
          at == std::string::npos ? "" : request.text.substr(at + 21, request.text.find(' ', at + 21) - at - 21));
    }
    return schemes;
  }
  // The proxy numbers its connections, so {1, 1} means the SDK reused one connection and {1, 2}
  // means it opened a second.
  static std::vector<int> ConnectionsOf(const LoopbackProxy& proxy) {
    std::vector<int> connections;
    for (const auto& request : proxy.Requests()) connections.push_back(request.connection);
    return connections;
  }
};

// How the proxy answers a request without credentials.
enum class Proxying { kChallenge, kChallengeAndClose, kOpenAtOnce, kForbid, kForbidCredentials };

// Each Proxying value turns into at most one option. kForbidCredentials scripts two replies: the
// proxy answers the first request by its own rules, which here means a Basic challenge, and then
// refuses the credentialed retry with 403.
LoopbackProxyOptions BasicProxy(Proxying proxying, const char* accepted) {
  LoopbackProxyOptions options;
  options.offers = {"Basic"};
  options.basicCredentials = accepted;
  options.closeAfterChallenge = proxying == Proxying::kChallengeAndClose;
  options.openWithoutCredentials = proxying == Proxying::kOpenAtOnce;
  options.forbid = proxying == Proxying::kForbid;
  // Only this mode scripts replies; the other modes leave the proxy to answer by its rules.
  if (proxying == Proxying::kForbidCredentials) options.script = {ProxyReply::kByRules, ProxyReply::kForbidden};
  return options;
}

// Each case runs against a fresh Basic-only proxy. Its flags, password and accepted credentials
// decide how many requests reach the proxy, on which connections, and whether the result is 200,
// 407 or 403.
TEST_F(SdkProxy, SchemesAreTriedInTheirPassesAsOffered) {
  const struct {
    const char* name;
    Proxying proxying;
    const char* accepted;  // the Basic credentials the proxy takes
    uint32_t flags;
    const char* password;
    int result;
    int status;
    std::vector<std::string> schemes;  // of each request the proxy saw
    std::vector<int> connections;      // of each request
  } cases[] = {
      {"only Basic offered: Kerberos and NTLM are skipped", Proxying::kChallenge, "alice@DOM:secret", 0x1B, "secret",
       1, 200, {"", "Basic"}, {1, 1}},
      {"the first request is accepted: no credentials are sent", Proxying::kOpenAtOnce, "", 0x1B, "secret", 1, 200,
       {""}, {1}},
      {"an empty password ends the credentials with the colon", Proxying::kChallenge, "alice@DOM:", 0x1B, "", 1, 200,
       {"", "Basic"}, {1, 1}},
      {"a proxy that closes after its challenge gets a new connection", Proxying::kChallengeAndClose,
       "alice@DOM:secret", 0x1B, "secret", 1, 200, {"", "Basic"}, {1, 2}},
      {"flags 0 try nothing", Proxying::kChallenge, "alice@DOM:secret", 0, "secret", 0, 407, {""}, {1}},
      {"wrong Basic credentials", Proxying::kChallenge, "alice@DOM:other", 0x1B, "secret", 0, 407, {"", "Basic"},
       {1, 1}},
      {"a refusal ends at once", Proxying::kForbid, "", 0x1B, "secret", 0, 403, {""}, {1}},
      {"a refusal of the credentials ends at once", Proxying::kForbidCredentials, "alice@DOM:secret", 0x1B, "secret",
       0, 403, {"", "Basic"}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackProxy proxy(BasicProxy(c.proxying, c.accepted));
    {
      // Kept in an inner scope so the tunnel socket is closed before the requests the proxy saw
      // are read.
      Opened opened;
      Open(opened, proxy, c.flags, {"alice", "DOM", c.password});
      EXPECT_EQ(opened.result, c.result);
      EXPECT_EQ(opened.status, c.status);
      // A socket is handed out exactly when the result is 1, so the validity check compares
      // directly with the expected result.
      EXPECT_EQ(Drel_SocketIsValid(&opened.socket), c.result);
      ASSERT_EQ(opened.record != nullptr, c.result == 1);
      if (opened.record != nullptr) {
        // The cases expect the record's kind to be none even when Basic credentials opened the
        // tunnel.
        EXPECT_EQ(opened.record->kind, kDrelAuthNone);
        EXPECT_EQ(authdata_get_timeout(opened.record), kTimeout);
      }
    }
    // The proxy records requests on its own side, so the test waits for the expected count before
    // comparing schemes and connections.
    ASSERT_TRUE(proxy.WaitForRequests(c.schemes.size()));
    EXPECT_EQ(Schemes(proxy), c.schemes);
    EXPECT_EQ(ConnectionsOf(proxy), c.connections);
  }
}

TEST_F(SdkProxy, ProxyAddressesAreTriedInOrder) {
  // This proxy opens the tunnel on the first request, so any failure in these cases comes from the
  // address list alone.
  LoopbackProxy proxy(With([&](LoopbackProxyOptions& o) { o.openWithoutCredentials = true; }));
  // Two loopback ports built with false, which the case names describe as refusing the connection.
  const sdktest::LoopbackPort refusing(false);
  const sdktest::LoopbackPort alsoRefusing(false);
  // A value-initialized address, which the cases expect to be rejected as a bad argument rather
  // than tried.
  const Drel_Addr empty{};
  const struct {
    const char* name;
    std::vector<Drel_Addr> proxies;
    int result;
    int status;
  } cases[] = {
      {"the first refuses, the second takes it", {refusing.Record(), sdktest::LoopbackRecord(proxy.port())}, 1, 200},
      {"both refuse", {refusing.Record(), alsoRefusing.Record()}, 0, DREL_PROXY_NO_CONNECTION},
      {"an empty address", {empty}, 0, DREL_PROXY_BAD_ARGUMENTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened;
    // Open's failure status distinguishes "no proxy could be reached" from "the arguments were
    // bad".
    Open(opened, c.proxies, 0x1B);
    EXPECT_EQ(opened.result, c.result);
    EXPECT_EQ(opened.status, c.status);
  }
  Opened none;
  // A null proxy list with a count of 1, plus null principal and target, also ends with
  // DREL_PROXY_BAD_ARGUMENTS.
  none.result = Drel_HttpProxyConnect(&none.socket, &none.record, nullptr, 1, "u", "d", "p", nullptr, nullptr, "h", 443,
                                      kTimeout, 0x1B, &none.status, nullptr);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.status, DREL_PROXY_BAD_ARGUMENTS);
}

// Each proxy is scripted with a single reply. Every failure must leave no record and no valid
// socket, and only the status says which step failed.
TEST_F(SdkProxy, FailedExchangesReportTheirStatus) {
  const struct {
    const char* name;
    ProxyReply reply;
    const char* host;
    int status;
  } cases[] = {
      {"the proxy hangs up", ProxyReply::kHangUp, "cloud.example", DREL_PROXY_NO_ANSWER},
      {"the answer is no HTTP", ProxyReply::kNotHttp, "cloud.example", DREL_PROXY_BAD_ANSWER},
      {"no request can be made for an empty host", ProxyReply::kByRules, "", DREL_PROXY_REQUEST_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackProxy proxy(With([&](LoopbackProxyOptions& o) { o.script = {c.reply}; }));
    const Drel_Addr address = sdktest::LoopbackRecord(proxy.port());
    Opened opened;
    opened.result = Drel_HttpProxyConnect(&opened.socket, &opened.record, &address, 1, "alice", "DOM", "secret",
                                          nullptr, nullptr, c.host, 443, kTimeout, 0x1B, &opened.status, nullptr);
    EXPECT_EQ(opened.result, 0);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.record, nullptr);
    EXPECT_FALSE(Drel_SocketIsValid(&opened.socket));
  }
}

// Flag bit 7 skips the request without credentials: everything counts as offered, and
// Kerberos, in pass 1, goes first with its token sent as "Negotiate".
TEST_F(SdkProxy, KerberosGoesFirstWithoutTheProbe) {
  // One scripted step that finishes at once with SEC_E_OK, so Kerberos sends a single token and
  // needs no challenge back from the proxy.
  auto package =
      std::make_shared<sdktest::ScriptedTokenPackage>(std::vector<sspi::TokenStep>{{SEC_E_OK, {'K', 'R', 'B'}}});
  // Stands in for the Kerberos package while `kerberos` is in scope.
  sspi::ScopedTokenPackage kerberos(MICROSOFT_KERBEROS_NAME_A, package);
  LoopbackProxy proxy(With([&](LoopbackProxyOptions& o) { o.script = {ProxyReply::kOpen}; }));
  Opened opened;
  // 0x9B is 0x1B with bit 7 set.
  Open(opened, proxy, 0x9B);
  EXPECT_EQ(opened.result, 1);
  ASSERT_NE(opened.record, nullptr);
  EXPECT_EQ(opened.record->kind, kDrelAuthKerberos);
  ASSERT_TRUE(proxy.WaitForRequests(1));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The Negotiate header must carry the token the scripted package produced.
  EXPECT_NE(proxy.Requests()[0].text.find("\r\nProxy-Authorization: Negotiate S1JC\r\n"), std::string::npos);
  const auto log = package->log();
  // The principal, the identity "user|domain|password" and the target the package logged all come
  // from Open's fixed arguments and the default Credentials.
  EXPECT_EQ(log->principals, std::vector<std::string>{"alice@DOM"});
  ASSERT_EQ(log->identities.size(), 1u);
  EXPECT_EQ(log->identities[0], "alice|DOM|secret");
  EXPECT_EQ(log->targets, std::vector<std::string>{"http/127.0.0.1@DOM"});
}

// Without a KDC the proxy cannot take a Kerberos ticket: its 407 ends the Kerberos road, and
// with nothing else to try the caller sees 407.
TEST_F(SdkProxy, ARefusedKerberosTicketEndsWith407) {
  auto package =
      std::make_shared<sdktest::ScriptedTokenPackage>(std::vector<sspi::TokenStep>{{SEC_E_OK, {'K', 'R', 'B'}}});
  sspi::ScopedTokenPackage kerberos(MICROSOFT_KERBEROS_NAME_A, package);
  // The proxy offers Negotiate but has no script, so it answers the ticket by its rules, with
  // another 407.
  LoopbackProxy proxy(With([&](LoopbackProxyOptions& o) { o.offers = {"Negotiate"}; }));
  Opened opened;
  Open(opened, proxy, 0x90);  // Kerberos in pass 1, no request without credentials
  EXPECT_EQ(opened.result, 0);
  EXPECT_EQ(opened.status, 407);
  EXPECT_EQ(opened.record, nullptr);
  ASSERT_TRUE(proxy.WaitForRequests(1));
  EXPECT_EQ(Schemes(proxy), std::vector<std::string>{"Negotiate"});
}

// A proxy's challenge reaches the package byte for byte, whichever scheme carried it.
TEST_F(SdkProxy, ChallengeTokensReachTheirPackagesExactly) {
  // A zero byte and a 0xFF byte check that the challenge is decoded exactly, with nothing lost or
  // changed.
  const std::vector<BYTE> challenge = {'N', 'T', 'L', 'M', 0, 0xFF, 0x10};  // "TlRMTQD/EA=="
  const struct {
    const char* name;
    const char* package;
    const char* word;
    bool kerberos;
  } cases[] = {{"NTLM", NTLMSP_NAME_A, "NTLM", false}, {"Kerberos", MICROSOFT_KERBEROS_NAME_A, "Negotiate", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two scripted steps: the first asks to continue, so the SDK sends its token and waits for the
    // proxy's challenge; the second finishes.
    auto package = std::make_shared<sdktest::ScriptedTokenPackage>(
        std::vector<sspi::TokenStep>{{SEC_I_CONTINUE_NEEDED, {'o', 'n', 'e'}}, {SEC_E_OK, {'t', 'w', 'o'}}});
    sspi::ScopedTokenPackage scoped(c.package, package);
    // The near end goes to the SDK's connect function and is made non-blocking; the far end is
    // served by the thread below, which plays the proxy.
    sdktest::ConnectedPair pair;
    sdktest::ConnectedPair::Local(pair);
    ASSERT_EQ(Drel_SocketSetNonBlocking(pair.near.get()), 1);
    std::vector<std::string> requests;
    // The thread reads until a blank line ends a request, records the request and sends the next
    // canned answer. It gives up quietly on a poll timeout or a closed socket, so a failing SDK
    // makes the size checks fail instead of leaving the test hanging.
    std::thread proxy([&] {
      const std::string answers[] = {std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: ") +
                                         c.word + " TlRMTQD/EA==\r\nContent-Length: 0\r\n\r\n",
                                     "HTTP/1.1 200 Connection established\r\n\r\n"};
      for (const std::string& answer : answers) {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
          pollfd wait{pair.far.get(), POLLIN, 0};
          char buffer[4096];
          if (poll(&wait, 1, static_cast<int>(kTimeout)) <= 0) return;
          const ssize_t n = recv(pair.far.get(), buffer, sizeof buffer, 0);
          if (n <= 0) return;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        requests.push_back(request);
        send(pair.far.get(), answer.data(), answer.size(), 0);
      }
    });
    Drel_SocketAuthData* record = nullptr;
    ASSERT_EQ(Drel_SocketAuthDataCreate(&record), 1);
    const Drel_Addr address = sdktest::LoopbackRecord(8080);
    // Starts at -1 so the check below proves the call wrote 0 into it.
    int close = -1;
    const int result =
        c.kerberos ? Drel_HttpProxyConnectKerberos(record, pair.near.get(), &address, "cloud.example", 443, "alice",
                                                   "DOM", "secret", "alice@DOM", "http/proxy@DOM", kTimeout, &close)
                   : Drel_HttpProxyConnectNtlm(record, pair.near.get(), &address, "cloud.example", 443, "alice", "DOM",
                                               "secret", kTimeout, &close);
    // Joining before any check also orders the thread's writes to `requests` before the test reads
    // them.
    proxy.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(close, 0);
    const auto log = package->log();
    ASSERT_EQ(log->inputs.size(), 2u);
    // The first step gets no input and the second gets the proxy's challenge, unchanged.
    EXPECT_TRUE(log->inputs[0].empty());
    EXPECT_EQ(log->inputs[1], challenge);
    EXPECT_EQ(log->targets, std::vector<std::string>{c.kerberos ? "http/proxy@DOM" : "127.0.0.1"});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find(std::string(c.word) + " b25l\r\n"), std::string::npos);  // "one"
    EXPECT_NE(requests[1].find(std::string(c.word) + " dHdv\r\n"), std::string::npos);  // "two"
    // The record was created by hand here, so it is cleaned up and destroyed by hand.
    authdata_cleanup(record, nullptr);
    Drel_SocketAuthDataDestroy(&record);
  }
}

// NTLM against a real acceptor: the password decides; a logon token's credentials and the
// machine's default user serve when no user is given; the impersonation never outlives the
// call.
TEST_F(SdkProxy, NtlmOpensTheTunnelForTheRightPasswordOnly) {
  // The machine's default user, used by the last case when neither credentials nor a token give
  // one.
  plat::SetMachineSetting("user_name", "alice");
  const struct {
    const char* name;
    Credentials credentials;
    // When set, a logon token made with LOGON32_LOGON_NEW_CREDENTIALS is passed in, and the empty
    // credentials leave the token to supply the password.
    std::optional<const char*> tokenPassword;  // a logon token of alice with that password
    // A non-zero value makes the proxy write its answers in pieces of that many bytes, so the SDK
    // must put each answer back together across reads.
    std::size_t answerPiece;                   // the proxy's writes
    int result;
    int status;
  } cases[] = {
      {"the right password", {}, std::nullopt, 0, 1, 200},
      {"the right password, answers in pieces", {}, std::nullopt, 40, 1, 200},
      {"a wrong password", {"alice", "DOM", "wrong"}, std::nullopt, 0, 0, 407},
      {"the token's right password", {"", "", ""}, "secret", 0, 1, 200},
      {"the token's wrong password", {"", "", ""}, "wrong", 0, 0, 407},
      {"the machine's user from its user file", {"", "", ""}, std::nullopt, 0, 1, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackProxy proxy(With([&](LoopbackProxyOptions& o) {
      o.offers = {"NTLM"};
      o.ntlmUserFile = NtlmUsers();
      o.answerPiece = c.answerPiece;
    }));
    HANDLE token = nullptr;
    if (c.tokenPassword) {
      ASSERT_TRUE(LogonUserA("alice", "DOM", *c.tokenPassword, LOGON32_LOGON_NEW_CREDENTIALS, LOGON32_PROVIDER_DEFAULT,
                             &token));
    }
    {
      Opened opened;
      // 0x04, as its own comment says, tries NTLM in pass 1, after the request without
      // credentials.
      Open(opened, proxy, 0x04, c.credentials, token);  // NTLM in pass 1
      EXPECT_EQ(opened.result, c.result);
      EXPECT_EQ(opened.status, c.status);
      // Checked after every case, including the failing ones, because with a token the call runs
      // impersonated.
      EXPECT_EQ(plat::ThreadLogonCredentials(), nullptr) << "the impersonation was not reverted";
      if (opened.record != nullptr) {
        EXPECT_EQ(opened.record->kind, kDrelAuthNtlm);
      }
    }
    // The token is closed only after the Opened scope has ended the call and released its socket.
    if (token != nullptr) CloseHandle(token);
    // Right or wrong password, each case makes exactly three requests on one connection: the
    // probe, the NTLM negotiate and the NTLM authenticate.
    ASSERT_TRUE(proxy.WaitForRequests(3));
    EXPECT_EQ(Schemes(proxy), (std::vector<std::string>{"", "NTLM", "NTLM"}));
    EXPECT_EQ(ConnectionsOf(proxy), (std::vector<int>{1, 1, 1}));
  }
}

// TLS runs through the tunnel NTLM opened; the proxy's record goes with the connection.
TEST_F(SdkProxy, TlsRunsThroughTheOpenedTunnel) {
  // An echo TLS server behind the proxy; relayPort makes the proxy relay the opened tunnel to it.
  ptxtest::LoopbackTlsServer server(ptxtest::LoopbackTlsServer::Echo());
  LoopbackProxy proxy(With([&](LoopbackProxyOptions& o) {
    o.offers = {"NTLM"};
    o.ntlmUserFile = NtlmUsers();
    o.relayPort = server.port();
  }));
  Opened opened;
  Open(opened, proxy, 0x04);
  ASSERT_EQ(opened.result, 1);
  sdktest::SslConnection connection = Prepare();
  // Hands both the tunnel socket and the proxy record to the TLS connection.
  ASSERT_EQ(Drel_SSL_UseSocket(connection.get(), opened.socket, "localhost", opened.record), 1);
  // Invalidating the socket and clearing the record keeps Opened's destructor from closing or
  // freeing what the connection now owns.
  Drel_SocketInvalidate(&opened.socket);
  opened.record = nullptr;  // the connection owns both now
  ASSERT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
  ASSERT_EQ(Drel_SSL_Write(connection.get(), "through the tunnel", 18), 18);
  // The echo server returns the 18 bytes through the tunnel, so this proves data flows both ways
  // after the handshake.
  EXPECT_EQ(ReadBytes(connection.get(), 18), "through the tunnel");
  EXPECT_EQ(connection->proxy->kind, kDrelAuthNtlm);
  // Ending the connection first lets the server finish its session before the test checks that the
  // handshake completed.
  connection.reset();
  ASSERT_TRUE(server.WaitForSessions(1));
  EXPECT_TRUE(server.Sessions()[0].handshakeDone);
}

TEST_F(SdkProxy, NtlmSetUpWithoutAUserPassesNoIdentity) {
  // No steps are scripted: only setup runs here, so only Acquire is logged.
  auto package = std::make_shared<sdktest::ScriptedTokenPackage>(std::vector<sspi::TokenStep>{});
  sspi::ScopedTokenPackage ntlm(NTLMSP_NAME_A, package);
  Drel_SocketAuthData* record = nullptr;
  ASSERT_EQ(Drel_SocketAuthDataCreate(&record), 1);
  const struct {
    const char* user;
    const char* password;
    std::optional<std::string> identity;
  } cases[] = {{"", "secret", std::nullopt}, {nullptr, nullptr, std::nullopt}, {"alice", nullptr, "alice|DOM|"}};
  for (const auto& c : cases) {
    // One record is reused across cases, which works only because the cleanup at the end of each
    // case clears its package data and tunnel host.
    ASSERT_EQ(authdata_setup_ntlm(record, "cloud.example", 443, 0, c.user, "DOM", c.password, kDrelProxyRequestFlags),
              1);
    EXPECT_EQ(record->kind, kDrelAuthNtlm);
    EXPECT_STREQ(record->packageName, "NTLM");
    EXPECT_STREQ(record->tunnelHost, "cloud.example");
    EXPECT_EQ(record->requestFlags, 0x411Cu);
    // Package data exists exactly when an identity was passed: an empty or null user passes none,
    // so the package's default identity applies, while a user with a null password passes an
    // identity whose password is empty.
    EXPECT_EQ(record->packageData != nullptr, c.identity.has_value());
    // Each setup calls Acquire once, so the last logged identity belongs to this case.
    EXPECT_EQ(package->log()->identities.back(), c.identity);
    EXPECT_EQ(authdata_cleanup(record, nullptr), 1);
    EXPECT_EQ(record->packageData, nullptr);
    EXPECT_EQ(record->tunnelHost, nullptr);
  }
  // An empty host or a port of 0 makes setup fail.
  EXPECT_EQ(authdata_setup_ntlm(record, "", 443, 0, "alice", "DOM", "pw", kDrelProxyRequestFlags), 0);
  EXPECT_EQ(authdata_setup_ntlm(record, "h", 0, 0, "alice", "DOM", "pw", kDrelProxyRequestFlags), 0);
  Drel_SocketAuthDataDestroy(&record);
}

}  // namespace
