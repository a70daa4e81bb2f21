/*
 * Answers catalog queries from the signature records list. An admin context is an opaque handle
 * that holds no data, and each catalog found for a hash becomes a handle of its own that holds its
 * record's index. Enumeration is a chain: passing the last found handle back resumes the search
 * after its index and releases that handle, so the caller only has to release the newest one with
 * CryptCATAdminReleaseCatalogContext. Hashes are the fixed-size content hash of a file descriptor.
 */
#include <mscat.h>
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>

#include <algorithm>
#include <cstring>

#include "files/file_common.h"
#include "files/file_object.h"
#include "kernel/opaque_handles.h"
#include "security/signature_list.h"

namespace plat::detail {
namespace {

struct CatalogAdmin {};

// A catalog found for a hash: the record's place in the list (the next search for the
// hash goes on after it).
struct CatalogFound {
  std::size_t index;
};

OpaqueHandles<CatalogAdmin>& Admins() {
  static NoDestructor<OpaqueHandles<CatalogAdmin>> admins;
  return *admins;
}

OpaqueHandles<CatalogFound>& Found() {
  static NoDestructor<OpaqueHandles<CatalogFound>> found;
  return *found;
}

// The first catalog record of `hash` at or after `from`.
HCATINFO FindCatalog(const ContentHash& hash, std::size_t from) {
  const auto records = SignatureRecords();
  for (std::size_t i = from; i < records.size(); ++i) {
    // Each match gets a new handle, and nothing is found when `from` is past the end.
    if (records[i].kind == SignatureKind::Catalog && records[i].hash == hash) return Found().Insert({i});
  }
  SetLastError(ERROR_NOT_FOUND);
  return nullptr;
}

}  // namespace
}  // namespace plat::detail

BOOL CryptCATAdminAcquireContext(HCATADMIN* catAdmin, const GUID*, DWORD) {
  if (catAdmin == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *catAdmin = plat::detail::Admins().Insert({});
  return TRUE;
}

BOOL CryptCATAdminReleaseContext(HCATADMIN catAdmin, DWORD) {
  return plat::detail::Admins().Remove(catAdmin) ? TRUE : plat::FailWith(ERROR_INVALID_PARAMETER);
}

BOOL CryptCATAdminCalcHashFromFileHandle(HANDLE file, DWORD* hashSize, BYTE* hash, DWORD) {
  namespace detail = plat::detail;
  if (hashSize == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto object = detail::FileOfHandle(file);
  if (!object) return FALSE;
  const auto size = static_cast<DWORD>(detail::ContentHash().size());
  // A null buffer or a short size reports the needed size with ERROR_INSUFFICIENT_BUFFER before
  // the file is read.
  if (hash == nullptr || *hashSize < size) {
    *hashSize = size;
    return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  DWORD error = ERROR_SUCCESS;
  const auto content = detail::HashOfFd(object->Fd(), &error);
  if (!content) return plat::FailWith(error);
  std::copy(content->begin(), content->end(), hash);
  *hashSize = size;
  return TRUE;
}

HCATINFO CryptCATAdminEnumCatalogFromHash(HCATADMIN catAdmin, BYTE* hash, DWORD hashSize, DWORD,
                                          HCATINFO* prevCatInfo) {
  namespace detail = plat::detail;
  detail::ContentHash wanted{};
  // The hash must be exactly the content hash's size; a longer or shorter one is refused, not
  // truncated.
  if (!detail::Admins().Find(catAdmin) || hash == nullptr || hashSize != wanted.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memcpy(wanted.data(), hash, wanted.size());
  std::size_t from = 0;
  if (prevCatInfo != nullptr && *prevCatInfo != nullptr) {
    const auto previous = detail::Found().Find(*prevCatInfo);
    if (!previous) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    from = previous->index + 1;
    // The previous handle is consumed even when no further catalog matches, so after such a call
    // the caller holds no handle.
    detail::Found().Remove(*prevCatInfo);
    *prevCatInfo = nullptr;
  }
  return detail::FindCatalog(wanted, from);
}

BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN catAdmin, HCATINFO catInfo, DWORD) {
  namespace detail = plat::detail;
  // Only the catalog handle is released; the admin context stays open.
  if (!detail::Admins().Find(catAdmin) || !detail::Found().Remove(catInfo)) return plat::FailWith(ERROR_INVALID_PARAMETER);
  return TRUE;
}
