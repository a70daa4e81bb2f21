/*
 * Implements the token packages, matched by name in any letter case, beside the TLS path.
 * AcquireTokenCredentials builds an identity from the caller's description or the thread's logon
 * credentials, asks the named package for a credential and stores it in a handle table.
 * InitializeTokenContext creates a context from that credential on the first call and feeds each
 * later input token to it, copying every produced token out through Deliver. A context is marked
 * ended once a step returns anything but SEC_I_CONTINUE_NEEDED, and after that it takes no more
 * input. ScopedTokenPackage swaps a package for the length of a scope.
 */
#include "token_api.h"

#include <string.h>
#include <strings.h>
#include <win32/security/security.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "handle_table.h"
#include "sec_buffers.h"

namespace sspi {
namespace {

constexpr const char* kPackageNames[] = {NTLMSP_NAME_A, MICROSOFT_KERBEROS_NAME_A, NEGOSSP_NAME_A};

constexpr ULONG kTokenReturnedAttributes =
    ISC_RET_REPLAY_DETECT | ISC_RET_SEQUENCE_DETECT | ISC_RET_CONFIDENTIALITY | ISC_RET_EXTENDED_ERROR;

// The packages of the process, by canonical name; tests may replace one.
struct PackageTable {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<TokenPackage>> replaced;

  // A replacement registered by a test wins; otherwise each built-in package is made once on first
  // lookup and then shared. Any name not matching the NTLM or Kerberos names gets Negotiate, so
  // callers must pass a canonical name.
  std::shared_ptr<TokenPackage> Find(const std::string& name) {
    {
      std::lock_guard guard(lock);
      if (const auto it = replaced.find(name); it != replaced.end()) return it->second;
    }
    static const auto ntlm = MakeGssPackage(NTLMSP_NAME_A);
    static const auto kerberos = MakeGssPackage(MICROSOFT_KERBEROS_NAME_A);
    static const auto negotiate = MakeGssPackage(NEGOSSP_NAME_A);
    if (name == NTLMSP_NAME_A) return ntlm;
    if (name == MICROSOFT_KERBEROS_NAME_A) return kerberos;
    return negotiate;
  }
};

PackageTable& Packages() {
  static PackageTable table;
  return table;
}

// Returns the table's own pointer, so a name in any letter case, e.g. "ntlm", maps to the one
// spelling used as a map key; unknown or null names give null.
const char* CanonicalName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const char* known : kPackageNames) {
    if (strcasecmp(name, known) == 0) return known;
  }
  return nullptr;
}

// A context and whether it has ended (complete or failed): an ended context takes no more.
struct TokenContextEntry {
  std::unique_ptr<TokenContext> context;
  bool ended = false;
};

using TokenCredentialTable = HandleTable<TokenCredential, kTokenCredentialKind>;
using TokenContextTable = HandleTable<TokenContextEntry, kTokenContextKind>;

TokenCredentialTable& TokenCredentials() {
  static TokenCredentialTable table;
  return table;
}
TokenContextTable& TokenContexts() {
  static TokenContextTable table;
  return table;
}

std::string Text(const unsigned char* bytes, ULONG length) {
  // A null pointer gives an empty string whatever the stated length.
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

// Hands the step's token out: allocated for the caller when asked, else into its buffer.
SECURITY_STATUS Deliver(const TokenStep& step, ULONG request, PSecBufferDesc output, ULONG* attributes) {
  // These flags are reported only as far as they were requested, and allocated memory is added
  // once a token is handed out.
  ULONG returned = kTokenReturnedAttributes & request;
  SecBuffer* out = BufferAt(output, 0);
  // Without an output buffer, a step that produced no token still returns its status, but one that
  // produced a token fails as an invalid parameter; the attributes are not written.
  if (out == nullptr) return step.token.empty() ? step.status : SEC_E_INVALID_PARAMETER;
  out->BufferType = SECBUFFER_TOKEN;
  if ((request & ISC_REQ_ALLOCATE_MEMORY) != 0) {
    out->pvBuffer = nullptr;
    if (!step.token.empty()) {
      out->pvBuffer = std::malloc(step.token.size());
      if (out->pvBuffer == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
      std::memcpy(out->pvBuffer, step.token.data(), step.token.size());
      returned |= ISC_RET_ALLOCATED_MEMORY;
    }
  } else if (step.token.size() > out->cbBuffer || (out->pvBuffer == nullptr && !step.token.empty())) {
    return SEC_E_BUFFER_TOO_SMALL;
  } else if (!step.token.empty()) {
    std::memcpy(out->pvBuffer, step.token.data(), step.token.size());
  }
  out->cbBuffer = static_cast<ULONG>(step.token.size());
  if (attributes != nullptr) *attributes = returned;
  return step.status;
}

}  // namespace

// The password is wiped when the identity is destroyed.
TokenIdentity::~TokenIdentity() { explicit_bzero(password.data(), password.size()); }

ScopedTokenPackage::ScopedTokenPackage(std::string name, std::shared_ptr<TokenPackage> package)
    : name_(std::move(name)) {
  // Saves whatever was registered under the name before, so nested scopes restore in reverse
  // order; the destructor puts it back, or erases the entry when there was none.
  std::lock_guard guard(Packages().lock);
  auto& slot = Packages().replaced[name_];
  previous_ = std::move(slot);
  slot = std::move(package);
}

ScopedTokenPackage::~ScopedTokenPackage() {
  std::lock_guard guard(Packages().lock);
  if (previous_)
    Packages().replaced[name_] = std::move(previous_);
  else
    Packages().replaced.erase(name_);
}

bool IsTokenPackage(const char* name) { return CanonicalName(name) != nullptr; }

SECURITY_STATUS AcquireTokenCredentials(const char* principal, const char* package, ULONG credentialUse,
                                        const void* identity, PCredHandle credential) {
  const char* name = CanonicalName(package);
  if (name == nullptr) return SEC_E_SECPKG_NOT_FOUND;
  // Only outbound credentials are supported.
  if (credentialUse != SECPKG_CRED_OUTBOUND) return SEC_E_NOT_OWNER;
  TokenIdentity given;
  const TokenIdentity* chosen = nullptr;
  if (identity != nullptr) {
    const auto* described = static_cast<const SEC_WINNT_AUTH_IDENTITY_A*>(identity);
    // Only ANSI identities that name a user are accepted; a null domain or password becomes an
    // empty string.
    if (described->Flags != SEC_WINNT_AUTH_IDENTITY_ANSI || described->User == nullptr)
      return SEC_E_UNKNOWN_CREDENTIALS;
    given.user = Text(described->User, described->UserLength);
    given.domain = Text(described->Domain, described->DomainLength);
    given.password = Text(described->Password, described->PasswordLength);
    chosen = &given;
  } else if (const auto lent = plat::ThreadLogonCredentials()) {
    given.user = lent->user;
    given.domain = lent->domain;
    given.password = lent->password;
    chosen = &given;
  }
  SECURITY_STATUS status = SEC_E_OK;
  auto acquired =
      Packages().Find(name)->Acquire(principal != nullptr && *principal != '\0' ? principal : nullptr, chosen, status);
  // A package that fails without setting a status is reported as having no credentials.
  if (!acquired) return status != SEC_E_OK ? status : SEC_E_NO_CREDENTIALS;
  *credential = TokenCredentials().Add(std::move(acquired));
  return SEC_E_OK;
}

SECURITY_STATUS FreeTokenCredentials(PCredHandle credential) {
  return TokenCredentials().Remove(credential) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS InitializeTokenContext(PCredHandle credential, PCtxtHandle context, const char* target, ULONG request,
                                       PSecBufferDesc input, PCtxtHandle newContext, PSecBufferDesc output,
                                       ULONG* attributes) {
  // Attributes are zeroed first, so any early failure leaves them at 0.
  if (attributes != nullptr) *attributes = 0;
  if (context == nullptr) {
    const auto owner = TokenCredentials().Find(credential);
    if (!owner) return SEC_E_INVALID_HANDLE;
    if (newContext == nullptr) return SEC_E_INVALID_PARAMETER;
    if (target == nullptr || *target == '\0') return SEC_E_TARGET_UNKNOWN;
    SECURITY_STATUS status = SEC_E_OK;
    auto made = owner->NewContext(target, request, status);
    if (!made) return status != SEC_E_OK ? status : SEC_E_INTERNAL_ERROR;
    auto entry = std::make_shared<TokenContextEntry>();
    entry->context = std::move(made);
    // The first step runs with no input token.
    const TokenStep first = entry->context->Step({});
    entry->ended = first.status != SEC_I_CONTINUE_NEEDED;
    // A failed first step still has its token delivered, but no handle is created and the entry is
    // dropped; a first step returning SEC_E_OK does get a handle, already marked ended.
    if (first.status < 0) return Deliver(first, request, output, attributes);
    *newContext = TokenContexts().Add(std::move(entry));
    return Deliver(first, request, output, attributes);
  }
  const auto entry = TokenContexts().Find(context);
  if (!entry) return SEC_E_INVALID_HANDLE;
  // A completed or failed context refuses further calls rather than running its package again.
  if (entry->ended) return SEC_E_INVALID_TOKEN;  // no more steps (nor a close notification)
  const SecBuffer* token = BufferAt(input, 0);
  // Every later call needs a non-empty token in input buffer 0.
  if (token == nullptr || token->BufferType != SECBUFFER_TOKEN || token->pvBuffer == nullptr || token->cbBuffer == 0)
    return SEC_E_INVALID_TOKEN;
  const TokenStep step = entry->context->Step({static_cast<const BYTE*>(token->pvBuffer), token->cbBuffer});
  entry->ended = step.status != SEC_I_CONTINUE_NEEDED;
  return Deliver(step, request, output, attributes);
}

SECURITY_STATUS DeleteTokenContext(PCtxtHandle context) {
  return TokenContexts().Remove(context) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

}  // namespace sspi
