/*
 * Decides whether a file is signed by opening it once and asking two sources in turn. First come
 * the system's catalogs, looked up by the file's hash under a scoped administration context; then
 * comes the Authenticode verifier. Being listed in a catalog is enough, and the verifier runs only
 * when no catalog holds the hash.
 */
#include "shared/crypto/file_signature.h"

#include "shared/base/local_block.h"
#include "shared/base/scoped_handle.h"

#include <mscat.h>
#include <wintrust.h>

namespace {

// A catalog administration context released at the end of its scope.
class CatalogAdmin {
 public:
  CatalogAdmin() {
    // A failed acquire leaves the context null, which IsInCatalog treats as not listed.
    if (!CryptCATAdminAcquireContext(&m_admin, nullptr, 0)) m_admin = nullptr;
  }
  ~CatalogAdmin() {
    if (m_admin != nullptr) CryptCATAdminReleaseContext(m_admin, 0);
  }
  CatalogAdmin(const CatalogAdmin&) = delete;
  CatalogAdmin& operator=(const CatalogAdmin&) = delete;

  HCATADMIN Get() const { return m_admin; }

 private:
  HCATADMIN m_admin = nullptr;
};

bool IsInCatalog(HANDLE file) {
  const CatalogAdmin admin;
  if (admin.Get() == nullptr) return false;
  DWORD size = 0;
  // The first call, with no buffer, only reports the hash size; a size of zero means the hash
  // cannot be computed.
  CryptCATAdminCalcHashFromFileHandle(file, &size, nullptr, 0);
  if (size == 0) return false;
  const Fennrock::LocalBlock<BYTE> hash(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size)));
  if (hash == nullptr || !CryptCATAdminCalcHashFromFileHandle(file, &size, hash.get(), 0)) return false;
  HCATINFO catalog = CryptCATAdminEnumCatalogFromHash(admin.Get(), hash.get(), size, 0, nullptr);
  if (catalog == nullptr) return false;
  // Finding any catalog is the answer, so its context is released at once.
  CryptCATAdminReleaseCatalogContext(admin.Get(), catalog, 0);
  return true;
}

bool HasAuthenticodeSignature(LPCWSTR path, HANDLE file) {
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = path;
  fileInfo.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_CACHE_ONLY_URL_RETRIEVAL;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  // The second call, with the close action, frees the state the verify call left behind, whatever
  // that call returned.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return result == ERROR_SUCCESS;
}

}  // namespace

bool IsFileSigned(LPCWSTR path) {
  const Fennrock::CScopedHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  return IsInCatalog(file.get()) || HasAuthenticodeSignature(path, file.get());
}
