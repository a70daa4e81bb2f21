// The access entries of a security descriptor as a rule on a peer's user.
#include <win32/security/access_rule.h>

#include "security/security_bytes.h"
#include "security/security_descriptor.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace plat {
namespace {

using detail::DescriptorParts;

// kOthers: every user but root, whom an entry that cannot be mapped to a user denies (the
// safe reading of "deny someone we cannot name").
enum class Who { kRoot, kSelf, kAnyone, kOthers };

struct KnownAccount {
  std::vector<BYTE> sid;
  Who who;
};

// The well-known SIDs the rule understands.
const std::vector<KnownAccount>& KnownAccounts() {
  using detail::sec::MakeSid;
  using detail::sec::kNtAuthority;
  static const std::vector<KnownAccount> accounts{
      {MakeSid(kNtAuthority, {SECURITY_LOCAL_SYSTEM_RID}), Who::kRoot},
      {MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}), Who::kRoot},
      {MakeSid(kNtAuthority, {10 /* SELF */}), Who::kSelf},
      {MakeSid(1 /* world */, {SECURITY_WORLD_RID}), Who::kAnyone},
      {MakeSid(kNtAuthority, {SECURITY_INTERACTIVE_RID}), Who::kAnyone},
      {MakeSid(kNtAuthority, {SECURITY_AUTHENTICATED_USER_RID}), Who::kAnyone},
  };
  return accounts;
}

struct RuleEntry {
  bool allows;
  Who who;
  ACCESS_MASK rights;  // of those needed
};

bool NamesPeer(Who who, const PeerCredentials& peer, uid_t self) {
  switch (who) {
    case Who::kRoot: return peer.uid == 0;
    case Who::kSelf: return peer.uid == self;
    case Who::kAnyone: return true;
    case Who::kOthers: return peer.uid != 0;
  }
  return false;
}

bool DeniesUnmapped(BYTE type) {
  return type == ACCESS_DENIED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Of an entry's mask, the needed rights it speaks of (the generic ones mapped).
ACCESS_MASK NeededOf(ACCESS_MASK mask, const AccessNeeded& needed) {
  ACCESS_MASK mapped = mask;
  if ((mask & GENERIC_READ) != 0) mapped |= needed.genericRead;
  if ((mask & GENERIC_WRITE) != 0) mapped |= needed.genericWrite;
  if ((mask & GENERIC_EXECUTE) != 0) mapped |= needed.genericExecute;
  if ((mask & GENERIC_ALL) != 0) mapped |= needed.genericAll;
  return mapped & needed.rights;
}

// The entries of an access list that speak of the needed rights, for the accounts the
// rule understands; a denying one that names another account, or of a kind the rule
// cannot read, denies every user but root. Nothing when the list does not hold together.
std::optional<std::vector<RuleEntry>> EntriesOf(const std::vector<BYTE>& dacl, const AccessNeeded& needed) {
  const auto aces = detail::sec::AceList(dacl.data());
  if (!aces) return std::nullopt;
  std::vector<RuleEntry> entries;
  for (const auto& ref : *aces) {
    const BYTE* ace = dacl.data() + ref.offset;
    const BYTE type = ace[0];
    const bool plain = detail::sec::IsAccessAce(ace);
    if (!plain && !DeniesUnmapped(type)) continue;
    if (ref.size < detail::sec::kAccessAceFixed || (ace[1] & INHERIT_ONLY_ACE) != 0) continue;
    const ACCESS_MASK rights = NeededOf(detail::sec::Get32(ace + 4), needed);
    if (rights == 0) continue;
    const bool allows = type == ACCESS_ALLOWED_ACE_TYPE;
    const KnownAccount* named = nullptr;
    if (plain) {
      const std::vector<BYTE> sid = detail::sec::ReadAccessAce(ace).sid;
      for (const KnownAccount& account : KnownAccounts())
        if (account.sid == sid) named = &account;
    }
    if (named != nullptr)
      entries.push_back({allows, named->who, rights});
    else if (!allows)
      entries.push_back({false, Who::kOthers, rights});
  }
  return entries;
}

bool AllowsNobody(const PeerCredentials&) { return false; }
bool AllowsAnybody(const PeerCredentials&) { return true; }

PeerRule RuleOfParts(const DescriptorParts& parts, uid_t self, const AccessNeeded& needed) {
  // No DACL, or a null one: no limit.
  if ((parts.control & SE_DACL_PRESENT) == 0 || parts.dacl.empty()) return &AllowsAnybody;
  auto entries = EntriesOf(parts.dacl, needed);
  if (!entries) return &AllowsNobody;
  return [entries = std::move(*entries), self, wanted = needed.rights](const PeerCredentials& peer) {
    ACCESS_MASK granted = 0;
    for (const RuleEntry& entry : entries) {
      if (!NamesPeer(entry.who, peer, self)) continue;
      if (!entry.allows) {
        if ((entry.rights & ~granted) != 0) return false;
        continue;
      }
      granted |= entry.rights;
      if (granted == wanted) return true;
    }
    return false;
  };
}

}  // namespace

PeerRule AccessPermissionRule(std::span<const BYTE> descriptor, uid_t self, const AccessNeeded& needed) {
  const auto parts = detail::ReadSelfRelative(descriptor);
  if (!parts) return &AllowsNobody;
  return RuleOfParts(*parts, self, needed);
}

std::optional<PeerRule> DescriptorPeerRule(PSECURITY_DESCRIPTOR descriptor, uid_t self, const AccessNeeded& needed) {
  const auto parts = detail::ReadDescriptor(descriptor);
  if (!parts) return std::nullopt;
  return RuleOfParts(*parts, self, needed);
}

bool SameUserOrRoot(const PeerCredentials& peer) { return SameUser(peer) || peer.uid == 0; }

}  // namespace plat
