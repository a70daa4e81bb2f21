// The security descriptors of files and folders, kept with the host file; the host's mode
// bits follow what the access list keeps from other users (host_file_mode.h).
#include <win32/files/file.h>
#include <win32/kernel/lasterror.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "files/file_common.h"
#include "security/host_file_mode.h"
#include "security/security_descriptor.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using plat::detail::DescriptorParts;
using plat::detail::ExistingFile;

// The extended attribute that holds a file's descriptor in self-relative form.
constexpr char kSecurityAttribute[] = "user.ptx.security";
// No descriptor this code writes comes near it; a larger attribute is no descriptor of ours.
constexpr std::size_t kLargestDescriptor = 64 * 1024;

DescriptorParts DefaultSecurity(const ExistingFile& file) {
  constexpr BYTE kFolderInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  return plat::detail::DefaultDescriptor(FILE_ALL_ACCESS, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                         file.info.IsDirectory() ? kFolderInheritance : 0);
}

// The file's descriptor: the stored one, or the default when none was stored. Nothing,
// with the last error set, when it cannot be read.
std::optional<DescriptorParts> SecurityOf(const ExistingFile& file) {
  std::vector<BYTE> bytes(kLargestDescriptor);
  const ssize_t size = ::getxattr(file.path.host.c_str(), kSecurityAttribute, bytes.data(), bytes.size());
  if (size < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return DefaultSecurity(file);
    SetLastError(errno == ERANGE ? ERROR_FILE_CORRUPT : plat::detail::ErrorFromErrno(errno, file.path.host));
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(size));
  auto parts = plat::detail::ReadSelfRelative(bytes);
  if (!parts) SetLastError(ERROR_FILE_CORRUPT);
  return parts;
}

}  // namespace

BOOL GetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                      DWORD length, LPDWORD lengthNeeded) {
  if (lengthNeeded == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto file = plat::detail::ResolveExisting(fileName);
  if (!file) return FALSE;
  const auto parts = SecurityOf(*file);
  if (!parts) return FALSE;
  const auto bytes =
      plat::detail::WriteSelfRelative(plat::detail::Select(*parts, information & plat::detail::kAllSecurityParts));
  *lengthNeeded = static_cast<DWORD>(bytes.size());
  if (descriptor == nullptr || length < bytes.size()) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(descriptor, bytes.data(), bytes.size());
  return TRUE;
}

BOOL SetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto incoming = plat::detail::ReadDescriptor(descriptor);
  if (!incoming) return plat::FailWith(ERROR_INVALID_SECURITY_DESCR);
  const auto file = plat::detail::ResolveExisting(fileName);
  if (!file) return FALSE;
  auto parts = SecurityOf(*file);
  if (!parts) return FALSE;
  plat::detail::Replace(*parts, *incoming, information);
  // Only what reads back whole is stored (an access list whose entries do not hold
  // together is refused here rather than found damaged at the next read).
  const auto bytes = plat::detail::WriteSelfRelative(*parts);
  if (bytes.size() > kLargestDescriptor || !plat::detail::ReadSelfRelative(bytes))
    return plat::FailWith(ERROR_INVALID_SECURITY_DESCR);
  if (::setxattr(file->path.host.c_str(), kSecurityAttribute, bytes.data(), bytes.size(), 0) != 0)
    return plat::FailWith(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : plat::detail::ErrorFromErrno(errno, file->path.host));
  const mode_t permissions = file->info.mode & 07777;
  const mode_t narrowed = plat::detail::NarrowedHostMode(*parts, permissions);
  if (narrowed != permissions && ::chmod(file->path.host.c_str(), narrowed) != 0)
    return plat::FailWith(plat::detail::ErrorFromErrno(errno, file->path.host));
  return TRUE;
}
