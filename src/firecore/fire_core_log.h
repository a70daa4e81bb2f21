// Where the firewall core bridge logs from.
#pragma once

inline constexpr char16_t kFireCoreLogFile[] = u"..\\FireCore\\FireCore";
