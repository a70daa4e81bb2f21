/*
 * Backs RegGetKeySecurity and RegSetKeySecurity with the self-relative descriptor stored on each
 * key. PartsOf reads that descriptor into parts and falls back to a built-in default when the key
 * has none or it cannot be read. Reads select the requested parts and write them out
 * self-relative. Writes merge the incoming parts into the current ones and store the whole result
 * on the key.
 */
#include <win32/registry.h>
#include <winerror.h>

#include "registry_api.h"
#include "security_descriptor.h"

#include <cstring>

using plat::detail::DescriptorParts;
using plat::reg::KeyObject;
using plat::reg::Session;

namespace plat::reg {
namespace {

constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// S-1-5-<subAuthorities>.
std::vector<BYTE> NtSid(std::initializer_list<DWORD> subAuthorities) {
  // Layout: revision, sub-authority count, a six-byte big-endian authority (5 for NT), then each
  // sub-authority as four little-endian bytes; NtSid({32, 544}) is 8 + 8 = 16 bytes.
  std::vector<BYTE> sid{SID_REVISION, static_cast<BYTE>(subAuthorities.size()), 0, 0, 0, 0, 0, 5};
  for (const DWORD part : subAuthorities)
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<BYTE>(part >> (8 * i)));
  return sid;
}

void PutLittle(std::vector<BYTE>& out, DWORD value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// An ACL of access-allowed entries that sub-keys inherit.
std::vector<BYTE> AllowList(std::initializer_list<std::pair<ACCESS_MASK, std::vector<BYTE>>> entries) {
  std::vector<BYTE> aces;
  for (const auto& [mask, sid] : entries) {
    aces.push_back(ACCESS_ALLOWED_ACE_TYPE);
    aces.push_back(CONTAINER_INHERIT_ACE);
    // Entry size is a 4-byte header plus the 4-byte mask plus the SID: 20 bytes for the 12-byte
    // SYSTEM SID.
    PutLittle(aces, static_cast<DWORD>(8 + sid.size()), 2);
    PutLittle(aces, mask, 4);
    aces.insert(aces.end(), sid.begin(), sid.end());
  }
  std::vector<BYTE> acl{ACL_REVISION, 0};
  // The ACL header is revision, padding, total size (8-byte header plus entries), entry count and
  // padding.
  PutLittle(acl, static_cast<DWORD>(sizeof(ACL) + aces.size()), 2);
  PutLittle(acl, static_cast<DWORD>(entries.size()), 2);
  PutLittle(acl, 0, 2);
  acl.insert(acl.end(), aces.begin(), aces.end());
  return acl;
}

// What a key has until someone sets its security: owned by Administrators, full
// control for SYSTEM and Administrators, reading for Users.
DescriptorParts DefaultDescriptor() {
  const auto system = NtSid({18}), administrators = NtSid({32, 544}), users = NtSid({32, 545});
  // The owner is Administrators, the group is SYSTEM, and there is no SACL.
  return DescriptorParts{SE_DACL_PRESENT,
                         administrators,
                         system,
                         {},
                         AllowList({{KEY_ALL_ACCESS, system}, {KEY_ALL_ACCESS, administrators}, {KEY_READ, users}})};
}

DescriptorParts PartsOf(const Key& key) {
  if (key.security.empty()) return DefaultDescriptor();
  auto parts = detail::ReadDescriptor(key.security.data());
  return parts ? *parts : DefaultDescriptor();
}

}  // namespace

std::vector<BYTE> KeyDescriptor(const Key& key, SECURITY_INFORMATION information) {
  // Bits outside the four descriptor parts are masked off before selection.
  return detail::WriteSelfRelative(detail::Select(PartsOf(key), information & kAllParts));
}

}  // namespace plat::reg

LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  return plat::reg::WithKey(key, false, READ_CONTROL, [&](Session&, KeyObject& object) {
    const auto bytes = plat::reg::KeyDescriptor(object.Target(), information);
    const bool fits = descriptor != nullptr && *size >= bytes.size();
    if (fits) std::memcpy(descriptor, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return static_cast<LONG>(fits ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER);
  });
}

LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  const auto incoming = plat::detail::ReadDescriptor(descriptor);
  if (!incoming) return ERROR_INVALID_SECURITY_DESCR;
  REGSAM needed = 0;
  // Changing the DACL needs WRITE_DAC; changing the owner or group needs WRITE_OWNER.
  if ((information & DACL_SECURITY_INFORMATION) != 0) needed |= WRITE_DAC;
  if ((information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) != 0) needed |= WRITE_OWNER;
  return plat::reg::WithKey(key, true, needed, [&](Session& session, KeyObject& object) {
    auto& target = object.Target();
    // Merging onto the current parts keeps the parts the caller did not name. Once stored, the key
    // no longer falls back to the default descriptor.
    auto parts = plat::reg::PartsOf(target);
    plat::detail::Replace(parts, *incoming, information);
    target.security = plat::detail::WriteSelfRelative(parts);
    session.Changed(target, REG_NOTIFY_CHANGE_SECURITY);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}
