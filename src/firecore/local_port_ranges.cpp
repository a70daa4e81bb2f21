// The local-port texts of Windows Firewall rules: "80", "8000-8080", lists of them
// separated by commas, "*" for every port; Windows also names ports by keywords ("RPC",
// "RPC-EPMap", "IPHTTPS"), which open no port range here.
#include "firecore/windows_firewall_rules.h"

#include <optional>

namespace {

constexpr DWORD kHighestPort = 65535;

std::u16string_view Trim(std::u16string_view text) {
  constexpr std::u16string_view kBlanks = u" \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The number of the leading decimal digits (0 without any); nothing when it is above the
// highest port, so that a port number is never cut to 16 bits ("70000" is not 4464).
std::optional<DWORD> PortNumber(std::u16string_view text) {
  DWORD number = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    number = number * 10 + (c - u'0');
    if (number > kHighestPort) return std::nullopt;
  }
  return number;
}

}  // namespace

bool ParseLocalPorts(std::u16string_view text, std::set<DWORD>& ranges) {
  text = Trim(text);
  if (text.empty() || text == u"*") text = u"0-65535";
  bool added = false;
  while (true) {
    const auto comma = text.find(u',');
    const std::u16string_view token = Trim(text.substr(0, comma));
    std::u16string_view low = token;
    std::u16string_view high = token;
    if (const auto dash = token.find(u'-'); dash != std::u16string_view::npos) {
      low = Trim(token.substr(0, dash));
      high = Trim(token.substr(dash + 1));
      if (high.empty()) high = u"65535";
    }
    const auto lowPort = PortNumber(low);
    const auto highPort = PortNumber(high);
    if (lowPort && highPort && *highPort != 0) added |= ranges.insert(PackPortRange(*lowPort, *highPort)).second;
    if (comma == std::u16string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return added;
}
