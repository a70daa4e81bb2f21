// CryptoAPI as this platform provides it: certificate contexts and stores, certificate
// chains and the SSL chain policy, and the RSA key import of the base cryptographic
// provider, over OpenSSL.
//
// Stores: "MY" and "ROOT" are system stores of the current user, kept below the machine
// root (see sspi/cert_store.h); memory stores live in the process. A system store is read
// when it is opened; certificates added to it are written back at once.
//
// The default chain engine trusts the machine's "ROOT" store and the host's own trusted
// authorities; an engine made with an exclusive root store trusts only the certificates
// of that store (which need not be self-signed).
//
// A verify-only RSA provider (CRYPT_VERIFYCONTEXT) holds the keys imported into it; a
// certificate given the provider as its key context (CERT_KEY_CONTEXT_PROP_ID) signs with
// the provider's most recently imported key, and takes over the provider's handle.
#pragma once

#include <windows.h>

using ALG_ID = unsigned int;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCERTSTORE = void*;
using HCERTCHAINENGINE = HANDLE;

// ---- Algorithms and blobs ------------------------------------------------------------
#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_RSA_SIGN 0x00002400
#define CALG_RSA_KEYX 0x0000a400
#define CALG_DES 0x00006601
#define CALG_3DES 0x00006603
#define CALG_RC4 0x00006801
#define CALG_AES_128 0x0000660e
#define CALG_AES_256 0x00006610

#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define CUR_BLOB_VERSION 2

// "RSA1" and "RSA2" read as little-endian numbers.
#define RSA1_MAGIC 0x31415352
#define RSA2_MAGIC 0x32415352

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_SILENT 0x00000040
#define CRYPT_EXPORTABLE 0x00000001

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"
#define szOID_SERVER_GATED_CRYPTO "1.3.6.1.4.1.311.10.3.3"
#define szOID_SGC_NETSCAPE "2.16.840.1.113730.4.1"

struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

struct CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

// The decoded certificate. The stand-in fills the version, serial number (little-endian,
// as at home), signature algorithm, issuer, validity, subject and public key; it lists no
// extensions.
struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// The private key of a blob: PUBLICKEYSTRUC, then for RSA an RSAPUBKEY and the key's
// numbers, all little-endian.
struct PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};
using BLOBHEADER = PUBLICKEYSTRUC;

struct RSAPUBKEY {
  DWORD magic;
  DWORD bitlen;
  DWORD pubexp;
};

struct CERT_KEY_CONTEXT {
  DWORD cbSize;
  HCRYPTPROV hCryptProv;
  DWORD dwKeySpec;
};

// ---- Stores --------------------------------------------------------------------------
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(2))

#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#define CERT_KEY_PROV_HANDLE_PROP_ID 1
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_CONTEXT_PROP_ID 5

#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_ISSUER_FLAG 0x1

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY provider, LPCSTR subsystemProtocol);
HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encodingType, HCRYPTPROV_LEGACY provider, DWORD flags,
                         const void* parameter);
// The store goes away once it is closed and no context taken from it is left.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD addDisposition,
                                      PCCERT_CONTEXT* storeContext);

// A context of DER bytes, in no store; null with CRYPT_E_ASN1_BADTAG (or another ASN.1
// error) when the bytes are no certificate.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// CERT_SHA1_HASH_PROP_ID (20 bytes) and CERT_KEY_CONTEXT_PROP_ID. With `data` null the
// size is reported; a buffer too small gives ERROR_MORE_DATA.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, void* data, DWORD* size);
// CERT_KEY_CONTEXT_PROP_ID: the certificate takes over the provider handle (released with
// the certificate or a later key context).
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, DWORD flags, const void* data);

// CERT_NAME_ATTR_TYPE: the first attribute of the subject (of the issuer with
// CERT_NAME_ISSUER_FLAG) with the object identifier `typePara`. Returns the characters needed or written with the
// terminator; an absent name gives 1 and an empty text. The text is cut to fit.
DWORD CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPSTR name,
                         DWORD nameSize);

// ---- Chains ----------------------------------------------------------------------------
#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_IS_CYCLIC 0x00000080
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000

#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008

#define USAGE_MATCH_TYPE_AND 0x00000000
#define USAGE_MATCH_TYPE_OR 0x00000001

struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
};

struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
};
using CTL_USAGE = CERT_ENHKEY_USAGE;

struct CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

struct CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo;
  CERT_ENHKEY_USAGE* pIssuanceUsage;
  CERT_ENHKEY_USAGE* pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT;
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  DWORD dwCreateFlags;
  GUID ChainId;
};

struct CERT_CHAIN_ENGINE_CONFIG {
  DWORD cbSize;
  HCERTSTORE hRestrictedRoot;
  HCERTSTORE hRestrictedTrust;
  HCERTSTORE hRestrictedOther;
  DWORD cAdditionalStore;
  HCERTSTORE* rghAdditionalStore;
  DWORD dwFlags;
  DWORD dwUrlRetrievalTimeout;
  DWORD MaximumCachedCertificates;
  DWORD CycleDetectionModulus;
  HCERTSTORE hExclusiveRoot;
  HCERTSTORE hExclusiveTrustedPeople;
  DWORD dwExclusiveFlags;
};
using PCERT_CHAIN_ENGINE_CONFIG = CERT_CHAIN_ENGINE_CONFIG*;

#define HCCE_CURRENT_USER (reinterpret_cast<HCERTCHAINENGINE>(0))

// Only hExclusiveRoot (and cbSize) is read; the engine keeps its own handle of the store.
BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG config, HCERTCHAINENGINE* engine);
void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine);

// Builds the chain of `context` from the engine's trusted certificates, the context's own
// store and `additionalStore`, at `time` (null: now by the platform clock). The chain is
// made even when it does not verify: its trust status says why. FALSE only for bad
// arguments (E_INVALIDARG) or memory.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD flags, LPVOID reserved,
                             PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

#define CERT_CHAIN_FIND_BY_ISSUER 1
#define CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG 0x4000

using PFN_CERT_CHAIN_FIND_BY_ISSUER_CALLBACK = BOOL (*)(PCCERT_CONTEXT cert, void* findArg);

struct CERT_CHAIN_FIND_BY_ISSUER_PARA {
  DWORD cbSize;
  LPCSTR pszUsageIdentifier;
  DWORD dwKeySpec;
  DWORD dwAcquirePrivateKeyFlags;
  DWORD cIssuer;
  CERT_NAME_BLOB* rgIssuer;
  PFN_CERT_CHAIN_FIND_BY_ISSUER_CALLBACK pfnFindCallback;
  void* pvFindArg;
};

// The next chain of a certificate of the store that has a private key (unless
// CERT_CHAIN_FIND_BY_ISSUER_NO_KEY_FLAG), is good for the usage asked for, and one of whose
// certificates was issued by a name of the list (any issuer when the list is empty).
// Frees `previous`; null with CRYPT_E_NOT_FOUND when no further chain is found.
PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CHAIN_CONTEXT previous);

// ---- Chain policy ---------------------------------------------------------------------
#define CERT_CHAIN_POLICY_BASE (reinterpret_cast<LPCSTR>(1))
#define CERT_CHAIN_POLICY_SSL (reinterpret_cast<LPCSTR>(4))

#define AUTHTYPE_CLIENT 1
#define AUTHTYPE_SERVER 2

#define SECURITY_FLAG_IGNORE_REVOCATION 0x00000080
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#define SECURITY_FLAG_IGNORE_WRONG_USAGE 0x00000200
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwAuthType;
  DWORD fdwChecks;
  LPCWSTR pwszServerName;
};
using HTTPSPolicyCallbackData = SSL_EXTRA_CERT_CHAIN_POLICY_PARA;

struct CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
};
using PCERT_CHAIN_POLICY_PARA = CERT_CHAIN_POLICY_PARA*;

struct CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
};
using PCERT_CHAIN_POLICY_STATUS = CERT_CHAIN_POLICY_STATUS*;

// The SSL policy checks, in this order, the signatures, the trust of the root (unknown or
// incomplete chains), the validity periods, the usage and, when a server name is given,
// the name: the subject alternative names (DNS names, or addresses for an address literal)
// and the subject's common name only when there are no DNS names; no case; a wildcard only
// as the whole left-most label. fdwChecks ignores what its flags name. TRUE when the check
// ran; the outcome is in dwError (0 when the chain passes) with the element concerned.
BOOL CertVerifyCertificateChainPolicy(LPCSTR policyOid, PCCERT_CHAIN_CONTEXT chain, PCERT_CHAIN_POLICY_PARA para,
                                      PCERT_CHAIN_POLICY_STATUS status);

// ---- Providers and keys --------------------------------------------------------------
// Only verify-only providers (CRYPT_VERIFYCONTEXT, no container, CRYPT_SILENT allowed: they
// never ask the user anything) of the type PROV_RSA_FULL.
BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                          DWORD flags);
// The provider handles below must be ones CryptAcquireContextA gave and that were not
// released yet: other handles are refused (ERROR_INVALID_PARAMETER).
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// Fills the buffer with bytes of the host's cryptographic random source (getrandom); any
// length, 0 included.
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
// PRIVATEKEYBLOB of an RSA key (CALG_RSA_KEYX or CALG_RSA_SIGN); NTE_BAD_DATA or
// NTE_BAD_TYPE for blobs that are not one.
BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length, HCRYPTKEY publicKey, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
