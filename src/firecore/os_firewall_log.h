// Where the operating-system firewall control logs from.
#pragma once

inline constexpr char16_t kOsFirewallLogFile[] = u"..\\FireCore\\WinFirewall";
