#include <win32/registry/registry.h>
#include <winerror.h>

#include "registry/registry_api.h"
#include "security/security_bytes.h"
#include "security/well_known_sids.h"

#include <algorithm>

namespace plat::reg {
namespace {

constexpr REGSAM kKeyRights = KEY_ALL_ACCESS;
// What the owner of an object may always do.
constexpr REGSAM kOwnerRights = READ_CONTROL | WRITE_DAC;

}  // namespace

LONG CheckKeyAccess(Session& session, const Key& key, REGSAM desired, REGSAM& granted) {
  if (key.security.empty()) return ERROR_SUCCESS;
  const auto found = SecurityOf(key);
  // A damaged descriptor guards the key as well as it can: nobody opens it.
  if (!found) return ERROR_REGISTRY_CORRUPT;
  const auto& parts = *found;
  // No DACL, or a null one, lets everyone in.
  if ((parts.control & SE_DACL_PRESENT) == 0 || parts.dacl.empty()) return ERROR_SUCCESS;

  const auto identity = detail::ProcessIdentity(session.UserSid());
  auto member = [&](const std::vector<BYTE>& sid) {
    return std::find(identity.begin(), identity.end(), sid) != identity.end();
  };
  REGSAM allowed = member(parts.owner) ? kOwnerRights : 0;
  REGSAM denied = 0;
  const auto aces = detail::sec::AceList(parts.dacl.data());
  if (!aces) return ERROR_ACCESS_DENIED;
  // Entries in order: a right the first matching entry allows or denies stays so.
  for (const auto& ref : *aces) {
    const BYTE* ace = parts.dacl.data() + ref.offset;
    if (!detail::sec::IsAccessAce(ace) || (ace[1] & INHERIT_ONLY_ACE) != 0) continue;
    const auto entry = detail::sec::ReadAccessAce(ace);
    if (!member(entry.sid)) continue;
    const REGSAM rights = GrantedAccess(entry.mask) & kKeyRights;
    if (entry.type == ACCESS_ALLOWED_ACE_TYPE)
      allowed |= rights & ~denied;
    else
      denied |= rights & ~allowed;
  }
  const REGSAM wanted = GrantedAccess(desired & ~MAXIMUM_ALLOWED) & kKeyRights;
  if ((wanted & ~allowed) != 0) return ERROR_ACCESS_DENIED;
  if ((desired & MAXIMUM_ALLOWED) != 0) {
    if (allowed == 0) return ERROR_ACCESS_DENIED;
    granted = allowed;
  }
  return ERROR_SUCCESS;
}

}  // namespace plat::reg
