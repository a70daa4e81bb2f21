/*
 * Answers the version-info calls from a file's version resource. A Windows path is mapped to a
 * host file, with a library's host file taking its place when the loader would find one. The
 * file's resources are read and the version resource's bytes are returned. GetFileVersionInfoSizeW
 * and GetFileVersionInfoW each call VersionResourceOf, so the file is read once for the size and
 * again for the bytes. VerQueryValueW then walks a block that the caller already holds.
 */
#include <win32/base/bytes.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/modules/version_resource.h>
#include "modules/module_names.h"
#include <winerror.h>
#include <winver.h>

#include <algorithm>
#include <cstring>

namespace {

using plat::resources::kVersionResourceId;
using plat::resources::kVersionResourceType;

// The version resource of a file named by its Windows path; "X.dll" is the library X.so
// when there is one, as the loader finds it.
std::optional<std::vector<BYTE>> VersionResourceOf(LPCWSTR fileName, DWORD& error) {
  if (fileName == nullptr || *fileName == 0) {
    error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  // HostPathOf fills in error itself when the path cannot be mapped.
  auto host = plat::HostPathOf(fileName, &error);
  if (!host) return std::nullopt;
  // A library's host file wins over the plain mapping of the path, so "X.dll" reads X.so when
  // there is one.
  if (auto library = plat::detail::HostLibraryFile(fileName)) host = std::move(library);
  auto resources = plat::resources::ReadResources(*host, &error);
  if (!resources) return std::nullopt;
  const auto* version = resources->Find(kVersionResourceType, kVersionResourceId);
  if (version == nullptr) {
    // Tells a file with no version resources at all apart from one whose version resources lack
    // the expected id.
    error = resources->HasType(kVersionResourceType) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return std::nullopt;
  }
  // The root's own length must lie within the resource, or queries would walk past it.
  if (version->data.size() < 2 || plat::ReadU16At(version->data, 0) > version->data.size()) {
    error = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  return version->data;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  // The handle is reported as zero in every case, failures included.
  if (handle != nullptr) *handle = 0;
  DWORD error = 0;
  const auto resource = VersionResourceOf(fileName, error);
  if (!resource) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(resource->size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  // Two bytes are the least that can hold the root length written below.
  if (data == nullptr || length < 2) {
    SetLastError(data == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD error = 0;
  const auto resource = VersionResourceOf(fileName, error);
  if (!resource) {
    SetLastError(error);
    return FALSE;
  }
  // A buffer shorter than the resource gets only the resource's first bytes: a length of 100 for a
  // 300-byte resource copies 100 bytes.
  const std::size_t copied = std::min<std::size_t>(length, resource->size());
  auto* out = static_cast<BYTE*>(data);
  std::memcpy(out, resource->data(), copied);
  // A cut copy says so in its root length.
  const auto rootLength = std::min<std::size_t>(plat::ReadU16At(*resource, 0), copied);
  out[0] = static_cast<BYTE>(rootLength);
  out[1] = static_cast<BYTE>(rootLength >> 8);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
  if (block == nullptr || subBlock == nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every miss is reported as ERROR_RESOURCE_TYPE_NOT_FOUND, whatever its cause.
  const auto value = plat::resources::FindVersionValue(static_cast<const BYTE*>(block), subBlock);
  if (!value) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<BYTE*>(value->data);
  // The length is optional; without it, only the pointer is returned.
  if (length != nullptr) *length = value->length;
  return TRUE;
}
