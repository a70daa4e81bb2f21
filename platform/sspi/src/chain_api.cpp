// The chain functions of CryptoAPI: engines, chains, finding a chain by issuer and the
// chain policies.
#include <win32/kernel/lasterror.h>
#include <wincrypt.h>

#include <cstring>

#include "chain.h"

using sspi::Chain;
using sspi::ChainEngine;
using sspi::Store;
using sspi::StoreRef;

namespace {

// A null time means now, by the platform clock.
std::time_t TimeOf(const FILETIME* time) { return time == nullptr ? sspi::PlatformNow() : sspi::UnixTimeOf(*time); }

bool IssuedByAny(const Chain& chain, const CERT_CHAIN_FIND_BY_ISSUER_PARA& para) {
  // With no issuers listed every chain qualifies.
  if (para.cIssuer == 0) return true;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    unsigned char* der = nullptr;
    // Each element's issuer name, the leaf's included, is DER-encoded and compared byte for byte
    // with every blob; a name that fails to encode matches nothing.
    const int length = i2d_X509_NAME(X509_get_issuer_name(chain.certificate(i)), &der);
    bool found = false;
    for (DWORD j = 0; j < para.cIssuer && length > 0 && !found; ++j) {
      const CERT_NAME_BLOB& issuer = para.rgIssuer[j];
      found = issuer.cbData == static_cast<DWORD>(length) && std::memcmp(issuer.pbData, der, issuer.cbData) == 0;
    }
    OPENSSL_free(der);
    if (found) return true;
  }
  return false;
}

// The first trust error of the chain the checks do not ignore, in the policy's order, with
// the index of the element that has it.
HRESULT TrustError(const CERT_CHAIN_CONTEXT& chain, DWORD checks, LONG& element) {
  struct Rule {
    DWORD status;
    DWORD ignoredBy;
    HRESULT error;
  };
  // Rules are tried in this order and the first unignored one wins; signature and constraint
  // errors have ignoredBy 0, so no flag skips them. With UNTRUSTED_ROOT and NOT_TIME_VALID set and
  // IGNORE_UNKNOWN_CA in checks, the result is CERT_E_EXPIRED.
  static constexpr Rule kRules[] = {
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, 0, TRUST_E_BASIC_CONSTRAINTS},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, SECURITY_FLAG_IGNORE_UNKNOWN_CA, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_PARTIAL_CHAIN, SECURITY_FLAG_IGNORE_UNKNOWN_CA, CERT_E_CHAINING},
      {CERT_TRUST_IS_NOT_TIME_VALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, SECURITY_FLAG_IGNORE_WRONG_USAGE, CERT_E_WRONG_USAGE},
      {CERT_TRUST_IS_REVOKED, SECURITY_FLAG_IGNORE_REVOCATION, CRYPT_E_REVOKED},
  };
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  for (const Rule& rule : kRules) {
    if ((chain.TrustStatus.dwErrorStatus & rule.status) == 0 || (checks & rule.ignoredBy) != 0) continue;
    // The last element is taken when no element carries the bit, as for an error recorded under no
    // depth.
    element = static_cast<LONG>(simple.cElement) - 1;
    for (DWORD i = 0; i < simple.cElement; ++i) {
      if ((simple.rgpElement[i]->TrustStatus.dwErrorStatus & rule.status) != 0) {
        element = static_cast<LONG>(i);
        break;
      }
    }
    return rule.error;
  }
  return S_OK;
}

}  // namespace

BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine) {
  // cbSize must reach at least hExclusiveRoot's offset; the exclusive root is read only when
  // cbSize also covers that field, that is, reaches the next one's offset.
  if (config == nullptr || engine == nullptr || config->cbSize < offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot))
    return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  // Left empty without an exclusive root, which gives an engine trusting the default anchors.
  StoreRef root;
  if (config->cbSize >= offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) && config->hExclusiveRoot) {
    // The engine keeps its own reference to the store, separate from the caller's handle.
    Store::From(config->hExclusiveRoot)->AddRef();
    root = StoreRef(Store::From(config->hExclusiveRoot));
  }
  *engine = new ChainEngine(std::move(root));
  return TRUE;
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine) { delete ChainEngine::From(engine); }

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved,
                             PCCERT_CHAIN_CONTEXT* chain) {
  (void)flags;
  (void)reserved;
  // Cleared first so the output is null on every failure.
  if (chain != nullptr) *chain = nullptr;
  if (context == nullptr || chain == nullptr) return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  // flags and reserved are ignored; a null engine means the default one.
  Chain* built = Chain::Build(ChainEngine::From(engine), context, TimeOf(time), Store::From(additionalStore), para);
  // Any null from Build is reported as out of memory.
  if (built == nullptr) return plat::FailWith(static_cast<DWORD>(E_OUTOFMEMORY));
  *chain = built->context();
  return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  if (chain != nullptr) Chain::From(chain)->Release();
}

PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CHAIN_CONTEXT previous) {
  (void)encodingType;
  std::size_t next = 0;
  // The caller's reference to previous is given up here, as the find API expects; its cursor is
  // read first because the release may delete the chain. A cursor from another store leaves next
  // at 0.
  if (previous != nullptr) {
    Chain::From(previous)->FindCursor(Store::From(store), next);
    CertFreeCertificateChain(previous);
  }
  const auto* para = static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA*>(findPara);
  // Checked after previous is freed, so it is released even when the arguments are bad; the struct
  // must reach pfnFindCallback's offset.
  if (store == nullptr || findType != CERT_CHAIN_FIND_BY_ISSUER || para == nullptr ||
      para->cbSize < offsetof(CERT_CHAIN_FIND_BY_ISSUER_PARA, pfnFindCallback)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  Store* source = Store::From(store);
  const auto certificates = source->Certificates();
  for (std::size_t i = next; i < certificates.size(); ++i) {
    const auto& certificate = certificates[i];
    // Unless NO_KEY is set, only certificates with a private key qualify.
    if ((findFlags & CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG) == 0 && !certificate->PrivateKey()) continue;
    if (para->pszUsageIdentifier != nullptr && !sspi::HasUsage(certificate->x509(), para->pszUsageIdentifier))
      continue;
    // The context is made in source so Build also takes intermediates from it; it is released at
    // the end of the iteration while the chain keeps its own duplicate.
    sspi::ContextRef context(sspi::CertificateContext::Create(certificate, source));
    // The default engine, the current time and no usage check.
    Chain* chain = Chain::Build(nullptr, context.get(), sspi::PlatformNow(), source, nullptr);
    // A failed build ends the search as not found.
    if (chain == nullptr) break;
    // The callback is consulted only when cbSize covers the whole struct and one is set.
    const bool wanted = IssuedByAny(*chain, *para) &&
                        (para->cbSize < sizeof(CERT_CHAIN_FIND_BY_ISSUER_PARA) || para->pfnFindCallback == nullptr ||
                         para->pfnFindCallback(context.get(), para->pvFindArg));
    if (wanted) {
      // The next call with this chain resumes at the certificate after i.
      chain->SetFindCursor(source, i + 1);
      return chain->context();
    }
    chain->Release();
  }
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

BOOL CertVerifyCertificateChainPolicy(LPCSTR policyOid, PCCERT_CHAIN_CONTEXT chain, PCERT_CHAIN_POLICY_PARA para,
                                      PCERT_CHAIN_POLICY_STATUS status) {
  if (chain == nullptr || status == nullptr) return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  // Policy OIDs are compared as pointer values, as the predefined constants are passed; any other
  // policy is not found.
  if (policyOid != CERT_CHAIN_POLICY_SSL && policyOid != CERT_CHAIN_POLICY_BASE)
    return plat::FailWith(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  const SSL_EXTRA_CERT_CHAIN_POLICY_PARA* ssl = nullptr;
  if (policyOid == CERT_CHAIN_POLICY_SSL && para != nullptr)
    ssl = static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(para->pvExtraPolicyPara);
  // The base policy, or SSL without extra para, ignores nothing.
  const DWORD checks = ssl != nullptr ? ssl->fdwChecks : 0;

  status->dwError = 0;
  status->lChainIndex = -1;
  status->lElementIndex = -1;
  LONG element = -1;
  // A failed policy still returns TRUE; the error and the element go into status.
  if (const HRESULT error = TrustError(*chain, checks, element); error != S_OK) {
    status->dwError = static_cast<DWORD>(error);
    status->lChainIndex = 0;
    status->lElementIndex = element;
    return TRUE;
  }
  // The server name is checked only once trust has passed, and only for SSL with a name and
  // without IGNORE_CERT_CN_INVALID; the leaf is tested against the name in UTF-8.
  if (ssl != nullptr && ssl->pwszServerName != nullptr && (checks & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) == 0) {
    const std::string name = plat::WideToMultiByte(ssl->pwszServerName, CP_UTF8);
    if (!sspi::ServerNameMatches(Chain::From(chain)->certificate(0), name)) {
      status->dwError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
      status->lChainIndex = 0;
      status->lElementIndex = 0;
    }
  }
  return TRUE;
}
