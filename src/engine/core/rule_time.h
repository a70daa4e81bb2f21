// The time values the engine stamps on the IP rules it writes.
#pragma once

#include "shared/net/address_record.h"

#include <windows.h>

// The address families of the rules' records.
inline constexpr DWORD kRuleFamilyIPv4 = 2;
inline constexpr DWORD kRuleFamilyIPv6 = 23;

// The current local time as an automation date ("datemodified").
DATE LocalRuleDate();
// "sqdateaccess" of a reputation rule: the current UTC calendar time read as if it were
// local time and converted to seconds since 1970 by the C library (daylight saving left
// to it); 0 before the year 1900. It differs from true UTC seconds by the zone's offset
// and only orders the rules by their last use, so every writer uses this one clock.
LONGLONG ReputationAccessTime();
// An IPv4 record from an address in host order: family 2, the four bytes in network order
// in each of the four address words (as the settings read them).
AddressRecord Ipv4Record(DWORD hostOrder);
