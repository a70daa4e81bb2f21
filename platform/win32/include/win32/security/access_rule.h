// Who may use an object that a process serves to others (a local server's class, a named
// pipe): the access entries of its security descriptor read as a rule on the peer's user.
#pragma once

#include <win32/channels/local_channel.h>
#include <win32/security/security.h>

#include <sys/types.h>

#include <optional>
#include <span>

namespace plat {

// The rights a peer must be granted, all of them, and what the generic rights stand for
// on the object.
struct AccessNeeded {
  ACCESS_MASK rights = 0;
  ACCESS_MASK genericRead = 0;
  ACCESS_MASK genericWrite = 0;
  ACCESS_MASK genericExecute = 0;
  ACCESS_MASK genericAll = 0;
};

// The rule of a self-relative descriptor (a registry value's or a file's bytes) for a
// server running as `self`. The access entries are taken in order as an access check
// takes them, with the generic rights mapped: an entry that names the peer and denies one
// of the rights not granted yet refuses it; entries that name the peer and allow rights
// add them, until all are granted; a peer granted less at the end is refused. SYSTEM and
// Administrators name root, SELF the server's own user, Everyone, INTERACTIVE and
// Authenticated Users any user; other accounts are granted nothing here, and an entry
// denying one of them (or denying in a kind of entry not read here) denies every user but
// root. Inherit-only entries do not count. No DACL, or a null one, allows everyone, as at
// home; bytes that are no whole self-relative descriptor allow nobody.
PeerRule AccessPermissionRule(std::span<const BYTE> descriptor, uid_t self, const AccessNeeded& needed);

// The same rule of a descriptor in the caller's memory, in either form; nothing when it is
// no descriptor. An access list whose entries do not hold together allows nobody.
std::optional<PeerRule> DescriptorPeerRule(PSECURITY_DESCRIPTOR descriptor, uid_t self, const AccessNeeded& needed);

// The process's own user and root: the rule of an object made without a descriptor.
bool SameUserOrRoot(const PeerCredentials& peer);

}  // namespace plat
