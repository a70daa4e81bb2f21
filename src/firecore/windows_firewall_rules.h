// The reader of the Windows Firewall's inbound rules that open ports: CWindowsFW collects
// them as plain records, sorted, for the engine's Windows Firewall synchronisation. It
// writes nothing to the Windows Firewall.
#pragma once

#include "shared/logging/engine_logger.h"

#include <windows.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// What a collected rule is for.
enum WindowsFirewallRuleKind : int {
  kWindowsFirewallProgramRule = 0,
  kWindowsFirewallServiceRule = 1,  // also a grouped rule of the current firewall
  kWindowsFirewallPortRule = 2,
  kWindowsFirewallRuleKindUnset = 3,
};

// Profile bits of `WindowsFirewallRule::profiles`.
inline constexpr LONG kWindowsFirewallDomainProfile = 1;
inline constexpr LONG kWindowsFirewallPrivateProfile = 2;
inline constexpr LONG kWindowsFirewallPublicProfile = 4;
inline constexpr LONG kWindowsFirewallAllProfiles = 0x7FFFFFFF;

// A port range packed as high port << 16 | low port (0-65535 is 0xFFFF0000).
inline constexpr DWORD PackPortRange(DWORD low, DWORD high) { return high << 16 | low; }

struct WindowsFirewallRule {
  int kind = kWindowsFirewallRuleKindUnset;
  bool enabled = false;
  bool allow = false;
  std::u16string name;
  std::u16string applicationPath;  // empty for port and service rules
  std::u16string remoteAddresses;
  std::u16string tcpPortsText;  // the local-port text, kept when the rule covers TCP
  std::u16string udpPortsText;  // the same for UDP
  LONG profiles = 7;
  std::u16string group;  // the rule group, or the service type's name of the first firewall
  std::u16string serviceName;
  std::set<DWORD> tcpPortRanges;  // local port ranges, packed
  std::set<DWORD> udpPortRanges;

  bool operator==(const WindowsFirewallRule&) const = default;
};

class CWindowsFW {
 public:
  explicit CWindowsFW(ILogger* logger) : m_logger(logger) {}
  virtual ~CWindowsFW() = default;
  CWindowsFW(const CWindowsFW&) = delete;
  CWindowsFW& operator=(const CWindowsFW&) = delete;

  // Appends the inbound rules that open ports (below Windows Vista the first firewall's
  // applications, open ports and services) to `rules`, sorts the whole list by name and
  // then group, both case-insensitively, and returns its size. A firewall that cannot be
  // reached leaves what was collected so far.
  std::size_t UpdateRules(std::vector<WindowsFirewallRule>& rules) const;
  // The first firewall's current profile alone: its applications, open ports and
  // services, appended unsorted.
  void ReadLegacyProfile(std::vector<WindowsFirewallRule>& rules) const;

 private:
  void ReadPolicyRules(std::vector<WindowsFirewallRule>& rules) const;

  template <typename... Args>
  void Log(DWORD level, LPCWSTR format, const Args&... args) const {
    if (m_logger != nullptr) m_logger->Log(level, format, args...);
  }

  ILogger* m_logger;
};

// "[domain]", "[private]", "[public]" for the bits 1, 2 and 4 that are set, in that order.
std::u16string FirewallProfilesToString(LONG profiles);

// Adds the ranges of a local-port text ("80, 443, 8000-8080"; "*" or nothing for all
// ports) to `ranges`; true when it added any. Named ports ("RPC") and ports above 65535
// add nothing.
bool ParseLocalPorts(std::u16string_view text, std::set<DWORD>& ranges);
