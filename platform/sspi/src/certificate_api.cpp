// The certificate and store functions of CryptoAPI.
#include <win32/text/codepage.h>
#include <win32/kernel/lasterror.h>
#include <wincrypt.h>

#include <cstring>

#include "certificate.h"
#include "provider.h"
#include "store.h"

using sspi::CertificateContext;
using sspi::CertificateData;
using sspi::Store;

namespace {

// The first attribute `oid` of a name as ANSI text, or nothing.
std::string AttributeText(X509_NAME* name, const char* oid) {
  // OBJ_txt2obj with 1 accepts only the dotted numeric form, not short or long names, so an
  // unknown or malformed OID gives no text.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  if (object == nullptr) return {};
  // The search starts at -1, so only the first matching entry counts; a name with two such
  // attributes yields the first.
  const int index = X509_NAME_get_index_by_OBJ(name, object, -1);
  ASN1_OBJECT_free(object);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 converts whatever string type the entry holds into a new UTF-8 buffer,
  // freed below; a negative length means the conversion failed.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  // The text goes from UTF-8 through UTF-16 to the ANSI code page, which is what the A function
  // returns.
  return plat::WideToMultiByte(plat::MultiByteToWide(text, CP_UTF8), CP_ACP);
}

}  // namespace

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY provider, LPCSTR subsystemProtocol) {
  (void)provider;
  // The provider is ignored; a null protocol name fails with the same error as a store that
  // Store::OpenSystem cannot open.
  Store* store = subsystemProtocol == nullptr ? nullptr : Store::OpenSystem(subsystemProtocol);
  if (store == nullptr) SetLastError(ERROR_FILE_NOT_FOUND);
  return store;
}

HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encodingType, HCRYPTPROV_LEGACY provider, DWORD flags,
                         const void* parameter) {
  (void)encodingType;
  (void)provider;
  (void)flags;
  (void)parameter;
  // Compared as a pointer value: the store provider constants are small integers cast to LPCSTR,
  // so only the memory provider passed as that constant is accepted.
  if (storeProvider != CERT_STORE_PROV_MEMORY) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  return Store::OpenMemory();
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) {
  (void)flags;
  // Releases the caller's reference; flags are ignored and TRUE is returned even for a null store.
  if (store != nullptr) Store::From(store)->Release();
  return TRUE;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD addDisposition,
                                      PCCERT_CONTEXT* storeContext) {
  // Cleared first so the output is null on every failure path.
  if (storeContext != nullptr) *storeContext = nullptr;
  if (store == nullptr || context == nullptr) return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  // The store is given the certificate data behind the caller's context, not the context itself;
  // the disposition and the returned context are up to Store::Add.
  return Store::From(store)->Add(CertificateContext::From(context)->data(), addDisposition, storeContext) ? TRUE
                                                                                                          : FALSE;
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length) {
  // Only the X.509 bit of the encoding type is checked; other bits set alongside it are allowed.
  if ((encodingType & X509_ASN_ENCODING) == 0 || encoded == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  auto data = CertificateData::FromDer({encoded, length});
  if (!data) {
    // Empty input reports end of data; any other input that does not decode reports a bad tag,
    // whatever the actual fault.
    SetLastError(static_cast<DWORD>(length == 0 ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  // The new context belongs to no store.
  return CertificateContext::Create(std::move(data));
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  return context == nullptr ? nullptr : CertificateContext::From(context)->Duplicate();
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context != nullptr) CertificateContext::From(context)->Release();
  return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, void* data, DWORD* size) {
  if (context == nullptr || size == nullptr) return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  CertificateData& certificate = CertificateContext::From(context)->data();
  std::vector<BYTE> value;
  // Only two properties exist: the 20-byte SHA-1 hash and the key context copied byte for byte;
  // every other ID is not found.
  if (propertyId == CERT_SHA1_HASH_PROP_ID) {
    const auto digest = certificate.Sha1();
    value.assign(digest.begin(), digest.end());
  } else if (propertyId == CERT_KEY_CONTEXT_PROP_ID) {
    CERT_KEY_CONTEXT keyContext{};
    // A certificate that never had a key context set reports not found.
    if (!certificate.GetKeyContext(keyContext)) return plat::FailWith(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    const auto* bytes = reinterpret_cast<const BYTE*>(&keyContext);
    value.assign(bytes, bytes + sizeof keyContext);
  } else {
    return plat::FailWith(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  }
  const DWORD needed = static_cast<DWORD>(value.size());
  // With data null the call only reports the size and succeeds; with a buffer too small nothing is
  // copied, *size still gets the needed size and the call fails with ERROR_MORE_DATA. E.g. asking
  // for the hash with *size 16 sets *size to 20 and fails.
  const bool fits = data == nullptr || *size >= needed;
  if (data != nullptr && fits) std::memcpy(data, value.data(), needed);
  *size = needed;
  return fits ? TRUE : plat::FailWith(ERROR_MORE_DATA);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, DWORD flags, const void* data) {
  (void)flags;
  if (context == nullptr || propertyId != CERT_KEY_CONTEXT_PROP_ID || data == nullptr)
    return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  const auto* keyContext = static_cast<const CERT_KEY_CONTEXT*>(data);
  // The whole struct must be given and must carry a provider handle; it then replaces any earlier
  // key context.
  if (keyContext->cbSize != sizeof(CERT_KEY_CONTEXT) || keyContext->hCryptProv == 0)
    return plat::FailWith(static_cast<DWORD>(E_INVALIDARG));
  CertificateContext::From(context)->data().SetKeyContext(*keyContext);
  return TRUE;
}

DWORD CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPSTR name,
                         DWORD nameSize) {
  std::string text;
  // Only CERT_NAME_ATTR_TYPE with an OID in typePara yields text; any other type, or a null
  // context, gives an empty string, so the result is just the terminator.
  if (context != nullptr && type == CERT_NAME_ATTR_TYPE && typePara != nullptr) {
    X509* certificate = CertificateContext::From(context)->data().x509();
    X509_NAME* which = (flags & CERT_NAME_ISSUER_FLAG) != 0 ? X509_get_issuer_name(certificate)
                                                             : X509_get_subject_name(certificate);
    text = AttributeText(which, static_cast<const char*>(typePara));
  }
  // Sizes count the terminator.
  const auto needed = static_cast<DWORD>(text.size() + 1);
  // Without a buffer, the full size needed is reported.
  if (name == nullptr || nameSize == 0) return needed;
  // Text is truncated to fit: 10 characters (needed 11) into nameSize 4 copies 3 characters plus
  // the terminator and returns 4, not the full size.
  const DWORD copied = std::min<DWORD>(needed - 1, nameSize - 1);
  std::memcpy(name, text.data(), copied);
  name[copied] = '\0';
  return copied + 1;
}
