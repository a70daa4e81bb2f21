/*
 * Picks the reader by OS version number and runs it inside a COM initialisation scope. It then
 * stable-sorts the whole list by name and then group, folding only ASCII letters, and formats
 * profile bits as bracketed text.
 */
#include "firecore/windows_firewall_rules.h"

#include "shared/base/init_com.h"
#include "shared/os/os_queries.h"

#include <algorithm>

namespace {

// Only A to Z are folded; every other code unit compares by its value.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// <0, 0, >0 with the ASCII letters folded.
int CompareFolded(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = FoldAscii(a[i]);
    const char16_t y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is a prefix of the other, the shorter sorts first: "ab" < "abc".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::size_t CWindowsFW::UpdateRules(std::vector<WindowsFirewallRule>& rules) const {
  const DWORD version = GetOsVersionNumber();
  Log(3, u"[WFW] Start updating rules on OS %d", version);
  {
    // COM stays initialised only for the read; the scope closes before sorting.
    const CInitCom com;
    // Version numbers below 600 read the first firewall's profile.
    if (version < 600)
      ReadLegacyProfile(rules);
    else
      ReadPolicyRules(rules);
  }
  // Equal names and groups keep the order in which they were collected.
  std::stable_sort(rules.begin(), rules.end(), [](const WindowsFirewallRule& a, const WindowsFirewallRule& b) {
    const int byName = CompareFolded(a.name, b.name);
    return byName != 0 ? byName < 0 : CompareFolded(a.group, b.group) < 0;
  });
  Log(3, u"[WFW] End updating rules, %d rules collected", rules.size());
  return rules.size();
}

std::u16string FirewallProfilesToString(LONG profiles) {
  std::u16string text;
  // For example, 3 gives "[domain][private]"; kWindowsFirewallAllProfiles gives all three.
  if (profiles & kWindowsFirewallDomainProfile) text += u"[domain]";
  if (profiles & kWindowsFirewallPrivateProfile) text += u"[private]";
  if (profiles & kWindowsFirewallPublicProfile) text += u"[public]";
  return text;
}
