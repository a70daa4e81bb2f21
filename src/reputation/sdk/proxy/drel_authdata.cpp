/*
 * Sets up and tears down the SSPI authentication record of a socket for TLS (Schannel), Kerberos
 * or NTLM. authdata_setup_common zeroes the record, fills the settings common to all kinds and may
 * allocate zeroed package data. authdata_cleanup frees what each kind holds, then shuts down and
 * deletes any security context, optionally sending the close notification over the socket first,
 * and finally frees the credentials handle. Cleanup continues past each failed step and returns 0
 * if any of them failed. Create and Destroy allocate and free the record itself.
 */
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"

namespace {

// The pointer is nulled, so a second cleanup frees nothing twice.
void FreeText(char*& text) {
  std::free(text);
  text = nullptr;
}

// The identity's texts, the password overwritten first.
void FreeIdentity(SEC_WINNT_AUTH_IDENTITY_A* identity) {
  if (identity == nullptr) return;
  // The password is wiped with explicit_bzero, which the compiler may not drop, before it is
  // freed; PasswordLength is the byte count wiped.
  if (identity->Password != nullptr) explicit_bzero(identity->Password, identity->PasswordLength);
  std::free(identity->User);
  std::free(identity->Domain);
  std::free(identity->Password);
  *identity = {};
}

// The Schannel request that makes the next call of the package produce the close
// notification.
bool ApplyShutdown(CtxtHandle* context) {
  // The SCHANNEL_SHUTDOWN control token is applied to the context; the close notification itself
  // comes from the next InitializeSecurityContextA call.
  DWORD request = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof request, SECBUFFER_TOKEN, &request};
  SecBufferDesc description{SECBUFFER_VERSION, 1, &token};
  return ApplyControlToken(context, &description) == SEC_E_OK;
}

// Asks the package for the close notification and sends it; true when nothing failed.
bool SendCloseNotification(Drel_SocketAuthData& record, Drel_Socket socket) {
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  const SECURITY_STATUS status =
      InitializeSecurityContextA(&record.credentials, &record.context, nullptr, record.requestFlags, 0, 0, nullptr, 0,
                                 nullptr, &output, &attributes, nullptr);
  bool sent = true;
  // The token is sent only when the call succeeded and produced bytes; a short send counts as a
  // failure.
  if (status == SEC_E_OK && token.pvBuffer != nullptr && token.cbBuffer > 0)
    sent = Drel_SocketSend(socket, token.pvBuffer, static_cast<int>(token.cbBuffer)) == static_cast<int>(token.cbBuffer);
  // The package's output buffer is freed even when sending failed.
  if (token.pvBuffer != nullptr) FreeContextBuffer(token.pvBuffer);
  return status == SEC_E_OK && sent;
}

}  // namespace

extern "C" {

int Drel_SocketAuthDataCreate(Drel_SocketAuthData** out) noexcept {
  if (out == nullptr) return 0;
  *out = new (std::nothrow) Drel_SocketAuthData{};
  return *out != nullptr ? 1 : 0;
}

int Drel_SocketAuthDataDestroy(Drel_SocketAuthData** record) noexcept {
  if (record == nullptr || *record == nullptr) return 0;
  delete *record;
  *record = nullptr;
  return 1;
}

int authdata_setup_common(Drel_SocketAuthData* record, uint32_t kind, const char* package_name, uint32_t timeout_ms,
                          uint32_t request_flags, size_t package_data_size, Drel_AuthHook before_send,
                          Drel_AuthHook after_receive) noexcept {
  if (record == nullptr) return 0;
  // Every field is zeroed, so anything the record held must have been released by authdata_cleanup
  // first.
  std::memset(record, 0, sizeof *record);  // a plain record; no 64 KiB temporary
  record->kind = kind;
  record->packageName = package_name;
  record->credentialUse = SECPKG_CRED_OUTBOUND;
  record->requestFlags = request_flags;
  // A timeout of 0 selects the default.
  record->timeout = timeout_ms != 0 ? timeout_ms : kDrelDefaultHandshakeTimeout;
  record->beforeSend = before_send;
  record->afterReceive = after_receive;
  if (package_data_size != 0) {
    record->packageData = std::calloc(1, package_data_size);
    if (record->packageData == nullptr) {
      // The context and credentials flags are still zero here, so cleanup frees only what the kind
      // holds.
      authdata_cleanup(record, nullptr);
      return 0;
    }
  }
  return 1;
}

int authdata_cleanup(Drel_SocketAuthData* record, Drel_Socket* socket) noexcept {
  if (record == nullptr) return 0;
  bool ok = true;
  // Kerberos falls through to also free the tunnel host and the identity held in packageData. An
  // unknown kind reports failure, but packageData, the context and the credentials are still
  // released.
  switch (record->kind) {
    case kDrelAuthTls:
      if (record->certificateStore != nullptr && !CertCloseStore(record->certificateStore, 0)) ok = false;
      record->certificateStore = nullptr;
      break;
    case kDrelAuthKerberos:
      FreeText(record->kerberosPrincipal);
      FreeText(record->kerberosTarget);
      [[fallthrough]];
    case kDrelAuthNtlm:
      FreeText(record->tunnelHost);
      FreeIdentity(static_cast<SEC_WINNT_AUTH_IDENTITY_A*>(record->packageData));
      break;
    default:
      ok = false;  // never set up
      break;
  }
  std::free(record->packageData);
  record->packageData = nullptr;
  // The order matters: the shutdown token is applied, then the notification is produced and sent,
  // and the context is deleted only after that, because the send needs it.
  if (record->contextCreated != 0) {
    if (!ApplyShutdown(&record->context)) ok = false;
    if (socket != nullptr && Drel_SocketIsValid(socket) && !SendCloseNotification(*record, *socket)) ok = false;
    if (DeleteSecurityContext(&record->context) != SEC_E_OK) ok = false;
    record->contextCreated = 0;
  }
  // The credentials are freed last, after the context that used them.
  if (record->credentialsHeld != 0) {
    if (FreeCredentialsHandle(&record->credentials) != SEC_E_OK) ok = false;
    record->credentialsHeld = 0;
  }
  return ok ? 1 : 0;
}

CtxtHandle* authdata_get_context(Drel_SocketAuthData* record) noexcept {
  // Points into the record, so it is valid only while the record lives.
  return record == nullptr ? nullptr : &record->context;
}

uint32_t authdata_get_timeout(Drel_SocketAuthData* record) noexcept {
  // A null record gives the default timeout.
  return record == nullptr ? kDrelDefaultHandshakeTimeout : record->timeout;
}

}  // extern "C"
