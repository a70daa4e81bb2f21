// One CONNECT exchange with the proxy: without credentials, with Basic credentials, or an
// NTLM or Kerberos handshake, and the reconnection a proxy asks for by closing.
#include <windows.h>

#include <cstring>
#include <memory>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/net/drel_http.h"
#include "reputation/sdk/proxy/drel_proxy.h"

namespace {

// Holds the proxy address as text, terminator included, for the handshake.
constexpr std::size_t kProxyAddressTextSize = 65;

// Frees a request's text through Drel_HttpProxyRequestFree, which wipes and frees the text but not
// the struct itself.
struct RequestFree {
  void operator()(Drel_HttpProxyRequest* request) const noexcept { Drel_HttpProxyRequestFree(request); }
};

// Reads a whole answer, terminated, into `answer`: its length, or 0 when none arrived.
std::size_t ReadProxyAnswer(Drel_Socket socket, uint32_t timeout_ms, char (&answer)[DREL_PROXY_ANSWER_SIZE]) {
  std::size_t length = 0;
  if (Drel_HttpReadResponse(socket, static_cast<int>(timeout_ms), answer, sizeof answer, &length) != 1) return 0;
  // Clamps the length so the terminator fits. Example: a full buffer of DREL_PROXY_ANSWER_SIZE
  // bytes puts the terminator on its last byte.
  length = length < sizeof answer ? length : sizeof answer - 1;
  answer[length] = '\0';
  return length;
}

// Sends the request and reads the proxy's answer: its status (negative for local failures)
// and close flag; the offered schemes when asked for.
int Exchange(Drel_Socket socket, Drel_HttpProxyRequest& request, uint32_t timeout_ms, int* out_status, int* out_close,
             int* schemes[3]) {
  // Owning the request means its text is wiped and freed on every return path below.
  std::unique_ptr<Drel_HttpProxyRequest, RequestFree> owned(&request);
  const int length = static_cast<int>(std::strlen(request.text));
  // A partial send counts as a failure, the same as an error.
  if (Drel_SocketSend(socket, request.text, length) != length) {
    *out_status = DREL_PROXY_SEND_FAILED;
    return 0;
  }
  char answer[DREL_PROXY_ANSWER_SIZE];
  const std::size_t received = ReadProxyAnswer(socket, timeout_ms, answer);
  if (received == 0) {
    *out_status = DREL_PROXY_NO_ANSWER;
    return 0;
  }
  int status = 0;
  // Also fills the close flag, so callers can reconnect even when the status is a rejection.
  if (Drel_HttpParseStatus(answer, received, &status, out_close) != 1) {
    *out_status = DREL_PROXY_BAD_ANSWER;
    return 0;
  }
  // The schemes are parsed before the status is checked, so a rejecting answer still reports what
  // the proxy offers.
  if (schemes != nullptr) Drel_HttpParseProxyAuthSchemes(answer, received, schemes[0], schemes[1], schemes[2]);
  if (Drel_HttpIsSuccess(status)) {
    *out_status = DREL_PROXY_OPEN;
    return 1;
  }
  *out_status = status;
  return 0;
}

// Lends the record's logon token to this thread for one exchange and takes it back.
class Impersonation {
 public:
  explicit Impersonation(HANDLE token) : token_(token) {}
  ~Impersonation() { Revert(); }
  Impersonation(const Impersonation&) = delete;
  Impersonation& operator=(const Impersonation&) = delete;
  bool Start() {
    // A null token means no impersonation: Start succeeds and the thread stays as it was.
    if (token_ == nullptr) return true;
    // active_ is set only after a successful impersonation, so RevertToSelf runs only when there
    // is something to undo.
    active_ = ImpersonateLoggedOnUser(token_) != FALSE;
    return active_;
  }
  bool Revert() {
    // Calling Revert again does nothing; the destructor's call after Handshake's explicit one is
    // harmless.
    if (!active_) return true;
    active_ = false;
    return RevertToSelf() != FALSE;
  }

 private:
  HANDLE token_;
  bool active_ = false;
};

using SetUpPackage = int (*)(Drel_SocketAuthData* record, const char* host, uint16_t port, uint32_t timeout_ms,
                             const char* user, const char* domain, const char* password, const char* principal,
                             const char* target);

// The NTLM or Kerberos exchange: set-up, handshake, the proxy's final answer.
int Handshake(Drel_SocketAuthData* record, Drel_Socket socket, const Drel_Addr* proxy, const char* host, uint16_t port,
              const char* user, const char* domain, const char* password, const char* principal, const char* target,
              uint32_t timeout_ms, int* out_close, SetUpPackage setUp) {
  // These checks return before any buffer is made or the thread is impersonated, so nothing needs
  // releasing.
  if (record == nullptr || proxy == nullptr || host == nullptr || port == 0) return 0;
  Drel_Buffer* io = nullptr;
  if (Drel_BufferCreate(&io) != 1) return 0;
  // The token outlives the set-up, which zero-fills the record; an earlier attempt's
  // credentials and context are released first.
  HANDLE token = record->impersonationToken;
  Impersonation impersonation(token);
  int result = 0;
  if (impersonation.Start()) {
    if (record->kind != kDrelAuthNone) authdata_cleanup(record, nullptr);
    // The set-up runs while the thread is impersonated, so it acts under the lent token.
    const int ready = setUp(record, host, port, timeout_ms, user, domain, password, principal, target);
    // Restores the token the set-up cleared, so a later attempt can impersonate again.
    record->impersonationToken = token;
    char address[kProxyAddressTextSize] = {};
    if (ready == 1 && Drel_AddrToString(proxy, address, sizeof address) == 1) {
      int done = 0;
      SECURITY_STATUS status = SEC_E_OK;
      do {
        // Repeats handshake steps until the package reports done or a step returns something other
        // than SEC_E_OK.
        status = authdata_handshake(record, socket, address, io, timeout_ms, &done, out_close);
      } while (status == SEC_E_OK && done == 0);
      // A finished handshake is not enough: the proxy's answer to the last request must also be a
      // success.
      if (status == SEC_E_OK && done != 0) result = Drel_HttpProxyReadFinalAnswer(socket, timeout_ms, out_close);
    }
  }
  // A failed revert or a failed buffer release turns a success into 0.
  if (!impersonation.Revert()) result = 0;
  if (Drel_BufferDestroy(&io) != 1) result = 0;
  return result;
}

// NTLM takes no principal or target; the two trailing arguments are ignored.
int SetUpNtlm(Drel_SocketAuthData* record, const char* host, uint16_t port, uint32_t timeout_ms, const char* user,
              const char* domain, const char* password, const char*, const char*) {
  return authdata_setup_ntlm(record, host, port, timeout_ms, user, domain, password, kDrelProxyRequestFlags);
}

int SetUpKerberos(Drel_SocketAuthData* record, const char* host, uint16_t port, uint32_t timeout_ms, const char* user,
                  const char* domain, const char* password, const char* principal, const char* target) {
  return authdata_setup_kerberos(record, host, port, timeout_ms, user, domain, password, principal, target,
                                 kDrelProxyRequestFlags);
}

}  // namespace

extern "C" {

// proxy is unused. The request carries no user and no token, so it is formatted as a plain
// CONNECT.
int Drel_HttpProxyConnectProbe(Drel_Socket socket, const Drel_Addr* proxy, const char* tunnel_host,
                               uint16_t tunnel_port, int* out_basic, int* out_ntlm, int* out_kerberos,
                               uint32_t timeout_ms, int* out_status, int* out_close) noexcept {
  (void)proxy;
  // When any out-pointer is null, 0 is returned and out_status is not written.
  if (out_basic == nullptr || out_ntlm == nullptr || out_kerberos == nullptr || out_status == nullptr ||
      out_close == nullptr)
    return 0;
  *out_close = 0;
  *out_basic = *out_ntlm = *out_kerberos = 0;
  Drel_HttpProxyRequest request{};
  if (Drel_HttpProxyConnectRequest(tunnel_host, tunnel_port, nullptr, nullptr, nullptr, nullptr, 0, &request, 0) != 1) {
    *out_status = DREL_PROXY_REQUEST_FAILED;
    return 0;
  }
  int* schemes[3] = {out_basic, out_ntlm, out_kerberos};
  return Exchange(socket, request, timeout_ms, out_status, out_close, schemes);
}

int Drel_HttpProxyConnectBasic(Drel_Socket socket, const Drel_Addr* proxy, const char* tunnel_host,
                               uint16_t tunnel_port, const char* user, const char* domain, const char* password,
                               uint32_t timeout_ms, int* out_status, int* out_close) noexcept {
  (void)proxy;
  if (out_status == nullptr || out_close == nullptr) return 0;
  *out_close = 0;
  Drel_HttpProxyRequest request{};
  // With a null or empty user, the request is formatted plain, without a Proxy-Authorization
  // header.
  if (Drel_HttpProxyConnectRequest(tunnel_host, tunnel_port, user, domain, password, nullptr, 0, &request,
                                   DREL_PROXY_SCHEME_BASIC) != 1) {
    *out_status = DREL_PROXY_REQUEST_FAILED;
    return 0;
  }
  return Exchange(socket, request, timeout_ms, out_status, out_close, nullptr);
}

int Drel_HttpProxyConnectNtlm(Drel_SocketAuthData* record, Drel_Socket socket, const Drel_Addr* proxy,
                              const char* tunnel_host, uint16_t tunnel_port, const char* user, const char* domain,
                              const char* password, uint32_t timeout_ms, int* out_close) noexcept {
  return Handshake(record, socket, proxy, tunnel_host, tunnel_port, user, domain, password, nullptr, nullptr,
                   timeout_ms, out_close, SetUpNtlm);
}

int Drel_HttpProxyConnectKerberos(Drel_SocketAuthData* record, Drel_Socket socket, const Drel_Addr* proxy,
                                  const char* tunnel_host, uint16_t tunnel_port, const char* user, const char* domain,
                                  const char* password, const char* principal, const char* target, uint32_t timeout_ms,
                                  int* out_close) noexcept {
  return Handshake(record, socket, proxy, tunnel_host, tunnel_port, user, domain, password, principal, target,
                   timeout_ms, out_close, SetUpKerberos);
}

// Returns 1 only when an answer arrived, parsed, and carried a success status; out_close is filled
// whenever the parse succeeds.
int Drel_HttpProxyReadFinalAnswer(Drel_Socket socket, uint32_t timeout_ms, int* out_close) noexcept {
  char answer[DREL_PROXY_ANSWER_SIZE];
  const std::size_t received = ReadProxyAnswer(socket, timeout_ms, answer);
  int status = 0;
  return received != 0 && Drel_HttpParseStatus(answer, received, &status, out_close) == 1 && Drel_HttpIsSuccess(status)
             ? 1
             : 0;
}

int Drel_SocketReconnect(Drel_Socket* slot, const Drel_Addr* proxy, uint32_t timeout_ms, int* out_connected) noexcept {
  if (out_connected != nullptr) *out_connected = 0;
  if (slot == nullptr) return 0;
  // The connect is tried even if the close failed, but then the result is still 0.
  const bool closed = Drel_SocketClose(slot) == 1;
  const bool connected = Drel_SocketConnectTimeout(slot, proxy, static_cast<int>(timeout_ms), nullptr) == 1;
  if (out_connected != nullptr) *out_connected = closed && connected ? 1 : 0;
  return closed && connected ? 1 : 0;
}

}  // extern "C"
