// Opening the CONNECT tunnel: the first proxy address that takes a connection, a request
// without credentials that learns the offered schemes, then the schemes in their passes.
#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/net/drel_http.h"
#include "reputation/sdk/proxy/drel_proxy.h"

namespace {

struct Tunnel {
  Drel_Socket socket = DREL_INVALID_SOCKET;
  const Drel_Addr* address = nullptr;  // the proxy address connected to
  // Stays null until a probe or Basic exchange succeeds, or an NTLM or Kerberos pass is
  // configured; from then on it is reused.
  Drel_SocketAuthData* record = nullptr;
  int status = DREL_PROXY_OPEN;
  // Set by each exchange from the proxy's answer; ReconnectIfAsked reads it and clears it before
  // the next scheme sends.
  int close = 0;
  // Once true, every later scheme check fails, so the first success ends the work.
  bool open = false;

  // A failed tunnel leaves nothing open: a handshake's credentials, context and identity
  // copies (the password zeroed) are released before the record goes.
  ~Tunnel() {
    // An invalidated socket (after hand-out) is skipped, so the caller's socket stays open.
    if (Drel_SocketIsValid(&socket)) Drel_SocketClose(&socket);
    if (record == nullptr) return;
    if (record->kind != kDrelAuthNone) authdata_cleanup(record, nullptr);
    Drel_SocketAuthDataDestroy(&record);
  }

  // Tries the addresses in order and keeps the first that connects. An unspecified entry only
  // marks bad arguments, and a failure with tryNext 0 stops the search. Example: [unspecified,
  // refused with tryNext 1, accepted] ends with status OPEN and address pointing at the third.
  bool Connect(const Drel_Addr* proxies, uint16_t count, uint32_t timeout_ms) {
    for (uint16_t i = 0; i < count; ++i) {
      if (proxies[i].family == DREL_AF_UNSPEC) {
        status = DREL_PROXY_BAD_ARGUMENTS;
        continue;
      }
      int tryNext = 0;
      if (Drel_SocketConnectTimeout(&socket, &proxies[i], static_cast<int>(timeout_ms), &tryNext) == 1) {
        status = DREL_PROXY_OPEN;
        address = &proxies[i];
        return true;
      }
      if (tryNext == 0) {
        status = DREL_PROXY_BAD_ARGUMENTS;
        return false;
      }
      status = DREL_PROXY_NO_CONNECTION;
    }
    return false;
  }

  // An existing record is kept, so a record made after the probe is the same one the later passes
  // use.
  bool CreateRecord() { return record != nullptr || Drel_SocketAuthDataCreate(&record) == 1; }

  // A new connection when the proxy asked to close the last one.
  bool ReconnectIfAsked(uint32_t timeout_ms) {
    if (close == 0) return true;
    int connected = 0;
    // Only out_connected decides the result; close is cleared even when the new connection fails.
    Drel_SocketReconnect(&socket, address, timeout_ms, &connected);
    close = 0;
    return connected == 1;
  }
};

// ORs the three two-bit fields at bits 0-1, 2-3 and 4-5 into one value from 0 to 3. Example:
// fields 1, 2 and 0 give 3.
unsigned Passes(uint32_t flags) { return (flags | flags >> 2 | flags >> 4) & 3u; }

}  // namespace

extern "C" int Drel_HttpProxyConnect(Drel_Socket* out_socket, Drel_SocketAuthData** out_record,
                                     const Drel_Addr* proxies, uint16_t count, const char* user, const char* domain,
                                     const char* password, const char* kerberos_principal, const char* kerberos_target,
                                     const char* tunnel_host, uint16_t tunnel_port, uint32_t timeout_ms, uint32_t flags,
                                     int* out_status, Drel_Token impersonation_token) noexcept {
  Tunnel tunnel;
  // These start at 1, so with the probe skipped every scheme counts as offered.
  int offeredBasic = 1;
  int offeredNtlm = 1;
  int offeredKerberos = 1;
  // Every return goes through here, so out_status, when given, always gets the final status.
  const auto report = [&](int result) {
    if (out_status != nullptr) *out_status = tunnel.status;
    return result;
  };
  if (out_socket == nullptr || out_record == nullptr || proxies == nullptr || tunnel_host == nullptr || count == 0) {
    tunnel.status = DREL_PROXY_BAD_ARGUMENTS;
    return report(0);
  }
  *out_record = nullptr;

  const auto fail = [&] {
    // Keeps a success status from reaching the caller alongside a result of 0.
    if (Drel_HttpIsSuccess(tunnel.status)) tunnel.status = DREL_PROXY_BAD_ARGUMENTS;
    return report(0);  // the tunnel closes its socket and destroys its record
  };
  if (!tunnel.Connect(proxies, count, timeout_ms)) return fail();

  // The probe sends a CONNECT without credentials. If the tunnel opens, no scheme is tried. An
  // AUTH_FAILED answer lets the passes go on with the schemes the probe reported, and any other
  // failure ends the call.
  if ((flags & DREL_PROXY_NO_PROBE) == 0) {
    if (Drel_HttpProxyConnectProbe(tunnel.socket, tunnel.address, tunnel_host, tunnel_port, &offeredBasic, &offeredNtlm,
                                   &offeredKerberos, timeout_ms, &tunnel.status, &tunnel.close) == 1) {
      if (!tunnel.CreateRecord()) return fail();
      tunnel.record->timeout = timeout_ms;
      tunnel.open = true;
    } else if (tunnel.status != DREL_PROXY_AUTH_FAILED) {
      return fail();
    }
  }

  const unsigned passes = Passes(flags);
  for (unsigned pass = 1; pass <= passes; ++pass) {
    // Basic runs only in the pass its field names, only while nothing is open, and only if it was
    // offered.
    if (DREL_PROXY_BASIC_PASS(flags) == pass && !tunnel.open && offeredBasic != 0) {
      if (!tunnel.ReconnectIfAsked(timeout_ms)) return fail();
      if (Drel_HttpProxyConnectBasic(tunnel.socket, tunnel.address, tunnel_host, tunnel_port, user, domain, password,
                                     timeout_ms, &tunnel.status, &tunnel.close) == 1) {
        if (!tunnel.CreateRecord()) return fail();
        tunnel.record->timeout = timeout_ms;
        tunnel.open = true;
        break;
      }
      // Only a rejection (AUTH_FAILED) lets later schemes be tried; a send, read or parse failure
      // ends the call.
      if (tunnel.status != DREL_PROXY_AUTH_FAILED) return fail();
    }
    // The handshakes need a record before they start. The impersonation token is stored here only
    // when the record is first made in this step.
    if (tunnel.record == nullptr && (DREL_PROXY_NTLM_PASS(flags) != 0 || DREL_PROXY_KERBEROS_PASS(flags) != 0)) {
      if (!tunnel.CreateRecord()) return fail();
      tunnel.record->impersonationToken = impersonation_token;
    }
    // A failed NTLM handshake does not end the call: Kerberos or a later pass still gets its turn.
    if (DREL_PROXY_NTLM_PASS(flags) == pass && !tunnel.open && offeredNtlm != 0) {
      if (!tunnel.ReconnectIfAsked(timeout_ms)) return fail();
      if (Drel_HttpProxyConnectNtlm(tunnel.record, tunnel.socket, tunnel.address, tunnel_host, tunnel_port, user,
                                    domain, password, timeout_ms, &tunnel.close) == 1) {
        tunnel.open = true;
        break;
      }
    }
    if (DREL_PROXY_KERBEROS_PASS(flags) == pass && !tunnel.open && offeredKerberos != 0) {
      if (!tunnel.ReconnectIfAsked(timeout_ms)) return fail();
      if (Drel_HttpProxyConnectKerberos(tunnel.record, tunnel.socket, tunnel.address, tunnel_host, tunnel_port, user,
                                        domain, password, kerberos_principal, kerberos_target, timeout_ms,
                                        &tunnel.close) == 1) {
        tunnel.open = true;
        break;
      }
    }
  }

  // If no scheme opened the tunnel, a success status becomes AUTH_FAILED, so the caller sees a
  // rejection.
  if (!tunnel.open) {
    if (Drel_HttpIsSuccess(tunnel.status)) tunnel.status = DREL_PROXY_AUTH_FAILED;
    return fail();
  }
  *out_socket = tunnel.socket;
  // Invalidating the socket keeps the Tunnel destructor from closing the socket now owned by the
  // caller.
  Drel_SocketInvalidate(&tunnel.socket);
  *out_record = tunnel.record;
  // Clearing the pointer moves ownership of the record to the caller, so the destructor neither
  // cleans it up nor destroys it.
  tunnel.record = nullptr;
  tunnel.status = DREL_PROXY_OPEN;
  return report(1);
}
