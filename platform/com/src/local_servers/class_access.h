// Who may reach a local server's class: the AppID's "AccessPermission".
#pragma once

#include <com/unknown.h>
#include <win32/channels/local_channel.h>

#include <span>

namespace plat::com {

// The peers the AppID of `clsid` (HKCR\CLSID\{clsid} "AppID") lets use the class: its
// "AccessPermission", or without one the same user and root.
PeerRule ClassPeerRule(REFCLSID clsid);

// The rule of an "AccessPermission" value for a server running as `self`. The
// descriptor's access entries are taken in order, the first one that names the peer
// with the right to execute (COM_RIGHTS_EXECUTE, GENERIC_EXECUTE or GENERIC_ALL) decides:
// SYSTEM and Administrators name root, SELF the server's own user, Everyone, INTERACTIVE
// and Authenticated Users any user; other accounts are allowed nothing here, and an entry
// denying one of them (or denying in a kind of entry not read here) denies every user but
// root. No DACL, or a null one, allows everyone, as at home; bytes that are no whole
// self-relative descriptor, or a value that cannot be read, allow nobody.
PeerRule AccessPermissionRule(std::span<const BYTE> descriptor, uid_t self);

}  // namespace plat::com
