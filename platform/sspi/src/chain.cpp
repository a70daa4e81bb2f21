/*
 * Builds certificate chains by running OpenSSL's X509 verification and turning its result into
 * CryptoAPI chain contexts. TrustOf chooses the trust anchors, PushAll gathers candidate
 * intermediates from the leaf's store and an extra store, and a verify callback records each error
 * against its depth in a VerifyRecord instead of stopping, so one run yields a status for every
 * element. Build then wraps each certificate of the built chain in a context, fills the elements'
 * trust bits and the overall status, and Link wires the CryptoAPI pointer structure into the
 * Chain's own members. Chains are reference-counted and can carry a find cursor for
 * CertFindChainInStore.
 */
#include "chain.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <win32/threads/clock.h>
#include <windows.h>

#include <map>

namespace sspi {
namespace {

// Key for errors tied to no single certificate; depths start at 0, so -1 never clashes with one.
constexpr int kAnyDepth = -1;

// Maps OpenSSL's verify error to one trust bit; anything unlisted counts as a bad signature.
DWORD TrustErrorOf(int verifyError) {
  switch (verifyError) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    default:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
  }
}

// The trust errors the verification met, by depth (0 the leaf).
struct VerifyRecord {
  std::map<int, DWORD> errors;
};

// Returning 1 overrides every failure so X509_verify_cert goes on to the end; errors at one depth
// are OR'd, e.g. an expired self-signed leaf gets NOT_TIME_VALID and IS_UNTRUSTED_ROOT at depth 0.
// The record is the app data Build sets before verifying.
int RecordError(int ok, X509_STORE_CTX* context) {
  if (ok == 0) {
    auto* record = static_cast<VerifyRecord*>(X509_STORE_CTX_get_app_data(context));
    record->errors[X509_STORE_CTX_get_error_depth(context)] |= TrustErrorOf(X509_STORE_CTX_get_error(context));
  }
  return 1;
}

void AddAll(X509_STORE* trust, const Store& store) {
  // The result of X509_STORE_add_cert is ignored, so a duplicate or failed add just leaves that
  // certificate out.
  for (const auto& certificate : store.Certificates()) X509_STORE_add_cert(trust, certificate->x509());
}

void PushAll(STACK_OF(X509) * untrusted, const Store* store) {
  if (store == nullptr) return;
  for (const auto& certificate : store->Certificates()) {
    // sk_X509_push returns the new count, 0 on failure; a reference is taken only for pushed
    // certificates, so the final sk_X509_pop_free drops exactly those.
    if (sk_X509_push(untrusted, certificate->x509()) > 0) X509_up_ref(certificate->x509());
  }
}

X509StorePtr TrustOf(const ChainEngine* engine) {
  X509StorePtr trust(X509_STORE_new());
  if (!trust) return nullptr;
  if (engine != nullptr && engine->exclusiveRoot() != nullptr) {
    AddAll(trust.get(), *engine->exclusiveRoot());
    // Partial-chain mode lets any certificate of the exclusive root act as an anchor even when it
    // is not self-signed; only that store is trusted here.
    X509_STORE_set_flags(trust.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return trust;
  }
  // The ROOT store is added when it opens; the host's default certificate directory is added as a
  // lookup path either way.
  if (StoreRef root{Store::OpenSystem("ROOT")}) AddAll(trust.get(), *root.get());
  X509_STORE_load_path(trust.get(), X509_get_default_cert_dir());
  // Adding the directory can queue OpenSSL errors, e.g. when it does not exist; they are cleared
  // so later error checks do not see them.
  ERR_clear_error();
  return trust;
}

bool UsageMatches(X509* leaf, const CERT_CHAIN_PARA* para) {
  if (para == nullptr) return true;
  const CERT_USAGE_MATCH& match = para->RequestedUsage;
  // No para or no identifiers asked for means any leaf matches.
  if (match.Usage.cUsageIdentifier == 0) return true;
  // AND (any type other than OR) fails at the first missing usage; OR succeeds at the first
  // present one. Asking for [A, B] of a leaf with only B: OR returns true at B, AND returns false
  // at A. Reaching the end means OR found none and AND found all.
  for (DWORD i = 0; i < match.Usage.cUsageIdentifier; ++i) {
    const bool has = HasUsage(leaf, match.Usage.rgpszUsageIdentifier[i]);
    if (match.dwType == USAGE_MATCH_TYPE_OR && has) return true;
    if (match.dwType != USAGE_MATCH_TYPE_OR && !has) return false;
  }
  return match.dwType != USAGE_MATCH_TYPE_OR;
}

}  // namespace

std::time_t UnixTimeOf(const FILETIME& time) {
  // FILETIME counts 100-nanosecond ticks; subtracting the Unix epoch's tick count and dividing by
  // 10,000,000 gives seconds, truncated toward zero: epoch plus 25,000,000 ticks gives 2.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::time_t>((static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(plat::kUnixEpochTicks)) /
                                  10000000LL);
}

std::time_t PlatformNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return UnixTimeOf(now);
}

Chain* Chain::Build(const ChainEngine* engine, PCCERT_CONTEXT leaf, std::time_t at, Store* additional,
                    const CERT_CHAIN_PARA* para) {
  // The leaf must be a context made by this package; its X509 is verified directly.
  X509* leafCertificate = CertificateContext::From(leaf)->data().x509();
  X509StorePtr trust = TrustOf(engine);
  X509StoreCtxPtr verify(X509_STORE_CTX_new());
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // sk_X509_pop_free accepts null, so one cleanup covers each failure; trust and verify free
  // themselves.
  if (!trust || !verify || untrusted == nullptr) {
    sk_X509_pop_free(untrusted, X509_free);
    return nullptr;
  }
  // Certificates from the leaf's own store and from additional are only candidate intermediates;
  // they are never trusted for themselves.
  PushAll(untrusted, Store::From(leaf->hCertStore));
  PushAll(untrusted, additional);

  VerifyRecord record;
  Chain* chain = nullptr;
  // When the context cannot be initialised no chain is made and null is returned.
  if (X509_STORE_CTX_init(verify.get(), trust.get(), leafCertificate, untrusted) == 1) {
    X509_STORE_CTX_set_app_data(verify.get(), &record);
    X509_STORE_CTX_set_verify_cb(verify.get(), RecordError);
    // Validity is checked at `at`, not at the current time.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(verify.get()), at);
    // A negative result is an internal failure rather than a rejected certificate; it goes under
    // kAnyDepth, so it reaches the overall status but no element.
    if (X509_verify_cert(verify.get()) < 0) record.errors[kAnyDepth] |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;

    chain = new Chain();
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(verify.get());
    const int count = built == nullptr ? 0 : sk_X509_num(built);
    // Element 0 is the caller's leaf context, duplicated so the chain holds its own reference;
    // issuers get new contexts in no store. If OpenSSL built no chain, count is 0 and the chain
    // holds only the leaf.
    chain->contexts_.emplace_back(CertDuplicateCertificateContext(leaf));
    for (int i = 1; i < count; ++i) {
      chain->contexts_.emplace_back(CertificateContext::Create(CertificateData::FromX509(sk_X509_value(built, i))));
    }
    chain->elements_.resize(chain->contexts_.size());
    // Only depths within the chain, plus kAnyDepth, reach the overall status; operator[] gives 0
    // for a depth with no error.
    DWORD all = record.errors[kAnyDepth];
    for (std::size_t i = 0; i < chain->elements_.size(); ++i) {
      CERT_CHAIN_ELEMENT& element = chain->elements_[i];
      element.cbSize = sizeof element;
      element.pCertContext = chain->contexts_[i].get();
      element.TrustStatus.dwErrorStatus = record.errors[static_cast<int>(i)];
      X509* certificate = chain->certificate(i);
      // Self-signed is an info bit, set when the certificate's issuer name and key match its own.
      if (X509_check_issued(certificate, certificate) == X509_V_OK)
        element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
      all |= element.TrustStatus.dwErrorStatus;
    }
    // Usage is checked on the leaf only and marks element 0.
    if (!UsageMatches(leafCertificate, para)) {
      chain->elements_[0].TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
      all |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
    chain->simple_.TrustStatus.dwErrorStatus = all;
    chain->header_.context.TrustStatus.dwErrorStatus = all;
    // Link runs only after elements_ has its final size, since it keeps pointers into it.
    chain->Link();
  }
  sk_X509_pop_free(untrusted, X509_free);
  return chain;
}

void Chain::Link() {
  // These pointers stay valid because elements_ is never resized after Build; CERT_SIMPLE_CHAIN
  // wants an array of pointers, not of elements.
  for (auto& element : elements_) elementPointers_.push_back(&element);
  simple_.cbSize = sizeof simple_;
  simple_.cElement = static_cast<DWORD>(elements_.size());
  simple_.rgpElement = elementPointers_.data();
  header_.context.cbSize = sizeof header_.context;
  header_.context.cChain = 1;
  // There is one simple chain, reached through simplePointer_, which points at simple_.
  header_.context.rgpChain = &simplePointer_;
  // owner lets Chain::From get from the handed-out context back to this object.
  header_.owner = this;
}

void Chain::Release() {
  // The last release deletes the chain with its contexts and its cursor store.
  if (--references_ == 0) delete this;
}

X509* Chain::certificate(std::size_t index) const {
  return CertificateContext::From(elements_[index].pCertContext)->data().x509();
}

void Chain::SetFindCursor(Store* store, std::size_t next) {
  // The cursor takes a reference of its own, so the store stays valid while the chain remembers
  // where a search stopped.
  store->AddRef();
  findStore_ = StoreRef(store);
  findNext_ = next;
}

bool Chain::FindCursor(const Store* store, std::size_t& next) const {
  // A different store leaves next untouched, so the caller keeps its own starting point.
  if (findStore_.get() != store) return false;
  next = findNext_;
  return true;
}

}  // namespace sspi
