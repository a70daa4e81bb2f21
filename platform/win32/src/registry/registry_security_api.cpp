/*
 * Reads and sets the security descriptors of registry keys. SecurityOf gives a key's descriptor,
 * falling back to a built-in default when the key stores none. CreationSecurity merges a caller's
 * descriptor into that default for a new key. KeyDescriptor writes out the parts a caller asks
 * for, and RegGetKeySecurity and RegSetKeySecurity run this work on an open handle through
 * WithKey. Stored bytes are always the self-relative form, and they are kept only when they read
 * back.
 */
#include <win32/registry/registry.h>
#include <winerror.h>

#include "registry/registry_api.h"
#include "security/security_bytes.h"
#include "security/security_descriptor.h"

#include <cstring>

using plat::detail::DescriptorParts;
using plat::reg::KeyObject;
using plat::reg::Session;

namespace plat::reg {
namespace {

// The four parts a caller may name. Any other bits in a request are masked off before parts are
// selected.
constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;


// An ACL of access-allowed entries that sub-keys inherit.
std::vector<BYTE> AllowList(std::initializer_list<std::pair<ACCESS_MASK, std::vector<BYTE>>> entries) {
  // Each entry becomes one access-allowed entry flagged CONTAINER_INHERIT_ACE, and the list's
  // entry count is the number of entries given.
  std::vector<BYTE> aces;
  for (const auto& [mask, sid] : entries)
    detail::sec::AppendAccessAce(aces, {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, mask, sid});
  return detail::sec::BuildAcl(ACL_REVISION, static_cast<WORD>(entries.size()), aces);
}

// What a key has until someone sets its security: owned by Administrators, full
// control for SYSTEM and Administrators, reading for Users.
DescriptorParts DefaultDescriptor() {
  using detail::sec::kNtAuthority;
  using detail::sec::MakeSid;
  const auto system = MakeSid(kNtAuthority, {SECURITY_LOCAL_SYSTEM_RID});
  const auto administrators = MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  const auto users = MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
  // Only SE_DACL_PRESENT is set in the control, and the part between the group and the access list
  // is left empty.
  return DescriptorParts{SE_DACL_PRESENT,
                         administrators,
                         system,
                         {},
                         AllowList({{KEY_ALL_ACCESS, system}, {KEY_ALL_ACCESS, administrators}, {KEY_READ, users}})};
}

}  // namespace

std::optional<DescriptorParts> SecurityOf(const Key& key) {
  // A key with no stored bytes gets the default. Stored bytes that do not read give nullopt, which
  // the callers here turn into ERROR_REGISTRY_CORRUPT.
  if (key.security.empty()) return DefaultDescriptor();
  return detail::ReadSelfRelative(key.security);
}

// `given` is built from what the caller's descriptor holds. For example, a descriptor with only an
// owner and a present DACL replaces those two, and the group and the rest stay as in the default.
// On any failure `security` is left as it was.
LONG CreationSecurity(const void* descriptor, std::vector<BYTE>& security) {
  const auto incoming = detail::ReadDescriptor(descriptor);
  if (!incoming) return ERROR_INVALID_SECURITY_DESCR;
  SECURITY_INFORMATION given = 0;
  if (!incoming->owner.empty()) given |= OWNER_SECURITY_INFORMATION;
  if (!incoming->group.empty()) given |= GROUP_SECURITY_INFORMATION;
  if ((incoming->control & SE_DACL_PRESENT) != 0) given |= DACL_SECURITY_INFORMATION;
  if ((incoming->control & SE_SACL_PRESENT) != 0) given |= SACL_SECURITY_INFORMATION;
  auto parts = DefaultDescriptor();
  detail::Replace(parts, *incoming, given);
  // Only what reads back whole goes into the hive, as for RegSetKeySecurity.
  auto bytes = detail::WriteSelfRelative(parts);
  if (!detail::ReadSelfRelative(bytes)) return ERROR_INVALID_SECURITY_DESCR;
  security = std::move(bytes);
  return ERROR_SUCCESS;
}

// Fails with ERROR_REGISTRY_CORRUPT, leaving `descriptor` untouched, when the key's stored bytes
// do not read.
LONG KeyDescriptor(const Key& key, SECURITY_INFORMATION information, std::vector<BYTE>& descriptor) {
  const auto parts = SecurityOf(key);
  if (!parts) return ERROR_REGISTRY_CORRUPT;
  descriptor = detail::WriteSelfRelative(detail::Select(*parts, information & kAllParts));
  return ERROR_SUCCESS;
}

}  // namespace plat::reg

LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
  // Checked before the key is looked at, so a null size fails even for a bad handle.
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // Asks WithKey for READ_CONTROL on the handle.
  return plat::reg::WithKey(key, false, READ_CONTROL, [&](Session&, KeyObject& object) {
    std::vector<BYTE> bytes;
    if (const LONG error = plat::reg::KeyDescriptor(object.Target(), information, bytes); error != ERROR_SUCCESS)
      return error;
    // A null buffer or a short one copies nothing, yet still reports the needed size. For example,
    // a 20-byte buffer for a 120-byte descriptor sets *size to 120 and returns
    // ERROR_INSUFFICIENT_BUFFER.
    const bool fits = descriptor != nullptr && *size >= bytes.size();
    if (fits) std::memcpy(descriptor, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return static_cast<LONG>(fits ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER);
  });
}

// The incoming descriptor is read before the key is touched. A DACL needs WRITE_DAC, and an owner
// or group needs WRITE_OWNER; SACL_SECURITY_INFORMATION adds no right here.
LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  const auto incoming = plat::detail::ReadDescriptor(descriptor);
  if (!incoming) return ERROR_INVALID_SECURITY_DESCR;
  REGSAM needed = 0;
  if ((information & DACL_SECURITY_INFORMATION) != 0) needed |= WRITE_DAC;
  if ((information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) != 0) needed |= WRITE_OWNER;
  return plat::reg::WithKey(key, true, needed, [&](Session& session, KeyObject& object) {
    auto& target = object.Target();
    auto parts = plat::reg::SecurityOf(target);
    if (!parts) return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    // Only the parts named by `information` are replaced; the rest stay as the key had them, or as
    // the default when it had none.
    plat::detail::Replace(*parts, *incoming, information);
    // Only what reads back whole goes into the hive (an access list whose entries do not
    // hold together is refused here rather than found damaged at the next load).
    auto bytes = plat::detail::WriteSelfRelative(*parts);
    if (!plat::detail::ReadSelfRelative(bytes)) return static_cast<LONG>(ERROR_INVALID_SECURITY_DESCR);
    target.security = std::move(bytes);
    // Marks the hive for saving unless the key is volatile, and fires the security watches on the
    // key and those above it.
    session.Changed(target, REG_NOTIFY_CHANGE_SECURITY);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}
