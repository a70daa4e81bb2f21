/*
 * Starts and stops the process-wide TLS layer together with the sockets layer, keeping all state
 * in one function-local Layer guarded by its mutex. Drel_SSLCOMPAT_Init starts sockets and, when
 * FIPS mode is asked for, requires FipsPolicyActive. The FIPS mode recorded first survives
 * Cleanup, so later starts keep it. SslLayerInitialised and SslFipsMode read the same state under
 * the same lock.
 */
#include "reputation/sdk/tls/drel_sslcompat.h"

#include <schannel.h>

#include <mutex>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/tls/drel_ssl.h"
#include "reputation/sdk/tls/drel_sslcompat_state.h"

namespace {

constexpr char kFipsFailure[] =
    "FIPS mode initialization FAILED. Not FIPS 140-2 compliant. System-wide FIPS mode needs to be enabled in Local "
    "Security Settings of Administrative Tools. The option is Local Policies -> Security Options -> System "
    "Cryptography: Use FIPS compliant algorithms...";

constexpr std::size_t kProbeTokenSize = 1024;

struct Layer {
  std::mutex lock;
  bool initialised = false;
  bool startedSockets = false;
  // kFipsNeverChosen until the first successful start records 0 or 1.
  int fipsMode = drel::kFipsNeverChosen;
};

Layer& SslLayerState() {
  static Layer layer;
  return layer;
}

void CleanupLocked(Layer& s) {
  if (s.startedSockets) Drel_SocketCleanup();
  s.startedSockets = false;
  s.initialised = false;
}

// The system runs the FIPS policy when the package refuses to start a context whose only
// allowed algorithm is MD5.
bool FipsPolicyActive() {
  ALG_ID md5 = CALG_MD5;
  SCHANNEL_CRED description{};
  description.dwVersion = SCHANNEL_CRED_VERSION;
  description.cSupportedAlgs = 1;
  description.palgSupportedAlgs = &md5;
  description.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
  CredHandle credentials{};
  if (AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr, &description, nullptr, nullptr,
                                &credentials, nullptr) != SEC_E_OK)
    return false;
  unsigned char token[kProbeTokenSize];
  // The output token lives in this stack buffer because the allocate-memory request flag is
  // removed, so the call returns nothing to free.
  SecBuffer output{sizeof token, SECBUFFER_TOKEN, token};
  SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, &output};
  CtxtHandle context{};
  ULONG attributes = 0;
  const SECURITY_STATUS status =
      InitializeSecurityContextA(&credentials, nullptr, nullptr, kDrelTlsRequestFlags & ~ISC_REQ_ALLOCATE_MEMORY, 0,
                                 0, nullptr, 0, &context, &outputDescription, &attributes, nullptr);
  // A context exists only after success, a continue status or an incomplete message, and only then
  // is it deleted.
  if (status >= 0 || status == SEC_E_INCOMPLETE_MESSAGE) DeleteSecurityContext(&context);
  FreeCredentialsHandle(&credentials);
  // Only an algorithm mismatch counts as the FIPS policy. Any other failure, including failing to
  // get credentials, reads as not active.
  return status == SEC_E_ALGORITHM_MISMATCH;
}

}  // namespace

namespace drel {

bool SslLayerInitialised() noexcept {
  auto& s = SslLayerState();
  std::lock_guard guard(s.lock);
  return s.initialised;
}

int SslFipsMode() noexcept {
  auto& s = SslLayerState();
  std::lock_guard guard(s.lock);
  return s.fipsMode;
}

}  // namespace drel

extern "C" {

int Drel_SSLCOMPAT_Init(int fips) noexcept {
  auto& s = SslLayerState();
  std::lock_guard guard(s.lock);
  const bool wanted = fips != 0;
  if (s.initialised) {
    // When the layer has already started, asking again for the same mode succeeds without work,
    // and asking for the other mode fails.
    if (wanted == (s.fipsMode == 1)) return 1;
    Drel_SSL_SetError(nullptr, "Cannot change FIPS mode once set");
    return 0;
  }
  CleanupLocked(s);
  if (!Drel_SocketInit()) return 0;
  s.startedSockets = true;
  if (wanted) {
    if (!FipsPolicyActive()) {
      Drel_SSL_SetError(nullptr, "%s", kFipsFailure);
      CleanupLocked(s);
      return 0;
    }
    s.fipsMode = 1;
  } else if (s.fipsMode == drel::kFipsNeverChosen) {
    s.fipsMode = 0;
  }
  s.initialised = true;
  return 1;
}

void Drel_SSLCOMPAT_Cleanup(void) noexcept {
  auto& s = SslLayerState();
  std::lock_guard guard(s.lock);
  CleanupLocked(s);
}

}  // extern "C"
