// The remote-side match of an IP rule's address range, shared by the address rules and the
// reputation group's ignored addresses.
#pragma once

#include <hvxfire/hvxfire.h>

#include "shared/settings/ptx_ip_rule.h"

// IPv4: the range from..to; IPv6: the from address with the rule's prefix length; other
// families: no match. True when the core took the match.
bool AddRemoteRange(HvxFire::IMatchListBuilder* matches, const CPTXIPRule& rule);
