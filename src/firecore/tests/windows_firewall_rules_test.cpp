/*
 * Tests three things: the parsing of local-port texts into packed ranges, the naming of firewall
 * profile sets, and CWindowsFW::UpdateRules, which reads the machine's inbound firewall rules into
 * WindowsFirewallRule records. Each reader test picks an OS version and loads rules into the
 * firewall the fixture installed: policy rules for 600 and 601, a legacy profile for 501. It may
 * make named COM calls fail, then reads through Read. Finally it compares the sorted records and
 * the lines RecordingLogger caught. A port range is one DWORD, with its low port in the low 16
 * bits and its high port in the high 16 bits.
 */
#include "firecore/windows_firewall_rules.h"

#include "windows_firewall_fixture.h"

#include <netfw.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Lets gtest show a mismatched record in full. Each packed range prints as low-high, so Port(80)
// shows as 80-80 and kAllPorts as 0-65535.
void PrintTo(const WindowsFirewallRule& rule, std::ostream* out) {
  *out << "{" << rule.kind << ", enabled " << rule.enabled << ", allow " << rule.allow << ", \""
       << plat::Utf16ToUtf8(rule.name) << "\", \"" << plat::Utf16ToUtf8(rule.applicationPath) << "\", remote \""
       << plat::Utf16ToUtf8(rule.remoteAddresses) << "\", tcp \"" << plat::Utf16ToUtf8(rule.tcpPortsText)
       << "\", udp \"" << plat::Utf16ToUtf8(rule.udpPortsText) << "\", profiles " << rule.profiles << ", group \""
       << plat::Utf16ToUtf8(rule.group) << "\", service \"" << plat::Utf16ToUtf8(rule.serviceName) << "\", tcp {";
  for (const DWORD range : rule.tcpPortRanges) *out << (range & 0xFFFF) << "-" << (range >> 16) << " ";
  *out << "}, udp {";
  for (const DWORD range : rule.udpPortRanges) *out << (range & 0xFFFF) << "-" << (range >> 16) << " ";
  *out << "}}";
}

namespace {

using plat::netfw::Rule;

// Equals Ports(0, 65535), since 65535 << 16 is 0xFFFF0000 with a low port of 0. The parser gives
// it for "*" and for empty text.
constexpr DWORD kAllPorts = 0xFFFF0000;

// For example, Ports(8000, 8080) is 8080 << 16 | 8000, which is 529538880.
constexpr DWORD Ports(DWORD low, DWORD high) { return high << 16 | low; }
constexpr DWORD Port(DWORD port) { return Ports(port, port); }

// The engine's logger: every line as formatted.
class RecordingLogger final : public ILogger {
 public:
  using ILogger::Log;
  // Formats each call at once and keeps its level and UTF-8 text in call order, so tests compare
  // exact lines. The using-declaration keeps ILogger's other Log overloads from being hidden by
  // this override.
  void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) override {
    lines.emplace_back(level, plat::Utf16ToUtf8(plat::FormatWV(format, args)));
  }
  std::vector<std::pair<DWORD, std::string>> lines;
};

// ---- local-port texts --------------------------------------------------------------------

struct PortText {
  // The suffix of the generated test name.
  const char* name;
  const char16_t* text;
  // The expected packed ranges. An empty set means the parse must report false.
  std::set<DWORD> ranges;
};

class LocalPortText : public ::testing::TestWithParam<PortText> {};

// ParseLocalPorts must return true exactly when it yields some range, and fill the set with just
// those ranges.
TEST_P(LocalPortText, GivesItsPackedRanges) {
  std::set<DWORD> ranges;
  EXPECT_EQ(ParseLocalPorts(GetParam().text, ranges), !GetParam().ranges.empty());
  EXPECT_EQ(ranges, GetParam().ranges);
}

// Tokens are split on commas, with blanks and empty tokens ignored, and an open end of a dash
// range takes 0 or 65535. "*" and empty text mean all ports. Keywords, port 0 and any port above
// 65535 give nothing. A bad token drops only itself, so "80,1-70000" still keeps 80.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalPortText,
    ::testing::Values(PortText{"PortsAndARange", u"80, 443, 8000-8080", {Port(80), Port(443), Ports(8000, 8080)}},
                      PortText{"Star", u" * ", {kAllPorts}}, PortText{"Empty", u"", {kAllPorts}},
                      PortText{"NothingBeforeTheDash", u"-100", {Ports(0, 100)}},
                      PortText{"NothingAfterTheDash", u"5000-", {Ports(5000, 65535)}},
                      PortText{"BlanksAroundTheDash", u"8000 - 8080", {Ports(8000, 8080)}},
                      PortText{"Keyword", u"RPC", {}}, PortText{"KeywordWithDash", u"RPC-EPMap", {}},
                      PortText{"PortZero", u"0", {}}, PortText{"HighestPort", u"65535", {Port(65535)}},
                      PortText{"AboveTheHighestPortIsDropped", u"70000", {}},
                      PortText{"RangeEndAboveTheHighestPortIsDropped", u"80,1-70000", {Port(80)}},
                      PortText{"HugeNumber", u"99999999999999999999999", {}},
                      PortText{"EmptyTokens", u"80,,443,", {Port(80), Port(443)}}),
    [](const ::testing::TestParamInfo<PortText>& info) { return info.param.name; });

// Each profile in the set adds its bracketed name, in the order domain, private, public; 0 gives
// an empty string.
TEST(FirewallProfiles, AreNamedInOrder) {
  EXPECT_EQ(FirewallProfilesToString(0), u"");
  EXPECT_EQ(FirewallProfilesToString(kWindowsFirewallPrivateProfile), u"[private]");
  EXPECT_EQ(FirewallProfilesToString(6), u"[private][public]");
  EXPECT_EQ(FirewallProfilesToString(kWindowsFirewallAllProfiles), u"[domain][private][public]");
}

// ---- the reader -------------------------------------------------------------------------------

class WindowsFirewallRules : public ptxtest::WindowsFirewallMachine {
 protected:
  // Runs a fresh CWindowsFW on the given list, which may already hold records. It checks that the
  // returned count equals the list's final size, so the count covers held and read records alike.
  std::vector<WindowsFirewallRule> Read(std::vector<WindowsFirewallRule> rules = {}) {
    const std::size_t count = CWindowsFW(&logger_).UpdateRules(rules);
    EXPECT_EQ(count, rules.size());
    return rules;
  }
  // Collects the lines logged at level 4, which these tests treat as the errors.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& [level, text] : logger_.lines)
      if (level == 4) errors.push_back(text);
    return errors;
  }

  RecordingLogger logger_;
};

// Sets only the name, protocol and local ports. The expectations show that the other defaults read
// as an enabled, allowing inbound rule with remote "*" on all profiles.
Rule PolicyRule(std::u16string name, LONG protocol, std::u16string ports) {
  Rule rule;
  rule.name = std::move(name);
  rule.protocol = protocol;
  rule.localPorts = std::move(ports);
  return rule;
}

// The expected record for a rule that sets nothing else: enabled, allowing, remote "*", all
// profiles, with no texts or ranges.
WindowsFirewallRule Record(int kind, std::u16string name) {
  WindowsFirewallRule rule;
  rule.kind = kind;
  rule.enabled = true;
  rule.allow = true;
  rule.name = std::move(name);
  rule.remoteAddresses = u"*";
  rule.profiles = kWindowsFirewallAllProfiles;
  return rule;
}

// Only inbound rules with some readable TCP or UDP range are collected. Outbound, the protocol 1
// rule, the RPC keyword rule and the 70000 rule are all left out.
TEST_F(WindowsFirewallRules, CollectInboundRulesThatOpenPorts) {
  SetOsVersion(601);
  Rule web = PolicyRule(u"Web", NET_FW_IP_PROTOCOL_TCP, u"80, 443, 8000-8080");
  web.applicationName = u"C:\\Web\\server.exe";
  web.remoteAddresses = u"LocalSubnet";
  web.profiles = 3;
  Rule dns = PolicyRule(u"DNS", NET_FW_IP_PROTOCOL_UDP, u"53");
  dns.grouping = u"@FirewallAPI.dll,-28502";
  dns.serviceName = u"dnscache";
  dns.enabled = false;
  Rule any = PolicyRule(u"Games", NET_FW_IP_PROTOCOL_ANY, u"*");
  any.action = NET_FW_ACTION_BLOCK;
  Rule outbound = PolicyRule(u"Outbound", NET_FW_IP_PROTOCOL_TCP, u"80");
  outbound.direction = NET_FW_RULE_DIR_OUT;
  const std::vector<Rule> rules{web,
                                dns,
                                any,
                                outbound,
                                PolicyRule(u"Echo", 1, u""),
                                PolicyRule(u"Remote procedure calls", NET_FW_IP_PROTOCOL_TCP, u"RPC, RPC-EPMap"),
                                PolicyRule(u"Too high", NET_FW_IP_PROTOCOL_TCP, u"70000")};
  ptxtest::SetWindowsFirewallRules(rules);

  // An application path makes Web a program rule, and its port text is kept next to the parsed
  // ranges.
  WindowsFirewallRule expectedWeb = Record(kWindowsFirewallProgramRule, u"Web");
  expectedWeb.applicationPath = u"C:\\Web\\server.exe";
  expectedWeb.remoteAddresses = u"LocalSubnet";
  expectedWeb.profiles = 3;
  expectedWeb.tcpPortsText = u"80, 443, 8000-8080";
  expectedWeb.tcpPortRanges = {Port(80), Port(443), Ports(8000, 8080)};
  // A service name makes DNS a service rule, and its grouping becomes the group. UDP ports fill
  // only the udp fields.
  WindowsFirewallRule expectedDns = Record(kWindowsFirewallServiceRule, u"DNS");
  expectedDns.enabled = false;
  expectedDns.group = u"@FirewallAPI.dll,-28502";
  expectedDns.serviceName = u"dnscache";
  expectedDns.udpPortsText = u"53";
  expectedDns.udpPortRanges = {Port(53)};
  // Protocol any fills both the TCP and the UDP fields from one text, and the block action clears
  // allow.
  WindowsFirewallRule expectedGames = Record(kWindowsFirewallProgramRule, u"Games");
  expectedGames.allow = false;
  expectedGames.tcpPortsText = expectedGames.udpPortsText = u"*";
  expectedGames.tcpPortRanges = expectedGames.udpPortRanges = {kAllPorts};

  // Records come back sorted by name, not in the order the firewall held them.
  EXPECT_EQ(Read(), (std::vector<WindowsFirewallRule>{expectedDns, expectedGames, expectedWeb}));
  using Line = std::pair<DWORD, std::string>;
  // The first and last lines are logged at level 3 and give the OS version and the number of rules
  // collected.
  EXPECT_EQ(logger_.lines.front(), Line(3, "[WFW] Start updating rules on OS 601"));
  EXPECT_EQ(logger_.lines.back(), Line(3, "[WFW] End updating rules, 3 rules collected"));
}

// Names compare without case, and ties fall to the group, also without case, with the empty group
// first: Web/, then web/A, then WEB/b. A record already in the list, like Zulu, stays and is
// sorted in with the read ones.
TEST_F(WindowsFirewallRules, SortByNameThenGroupIgnoringCaseAndKeepWhatTheListHeld) {
  SetOsVersion(600);
  Rule upper = PolicyRule(u"WEB", NET_FW_IP_PROTOCOL_TCP, u"80");
  upper.grouping = u"b";
  Rule lower = PolicyRule(u"web", NET_FW_IP_PROTOCOL_TCP, u"81");
  lower.grouping = u"A";
  const std::vector<Rule> rules{upper, PolicyRule(u"Web", NET_FW_IP_PROTOCOL_TCP, u"82"), lower,
                                PolicyRule(u"Alpha", NET_FW_IP_PROTOCOL_TCP, u"83")};
  ptxtest::SetWindowsFirewallRules(rules);
  WindowsFirewallRule held = Record(kWindowsFirewallPortRule, u"Zulu");

  std::vector<std::u16string> order;
  for (const auto& rule : Read({held})) order.push_back(rule.name + u"/" + rule.group);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"Alpha/", u"Web/", u"web/A", u"WEB/b", u"Zulu/"}));
}

// If the policy object cannot be created, the held record is left alone and the end line still
// counts it. A failing get_Rules likewise adds nothing.
TEST_F(WindowsFirewallRules, APolicyThatCannotBeReachedLeavesTheListAsItWas) {
  SetOsVersion(601);
  ptxtest::SetWindowsFirewallRules(std::vector<Rule>{PolicyRule(u"Web", NET_FW_IP_PROTOCOL_TCP, u"80")});
  const WindowsFirewallRule held = Record(kWindowsFirewallPortRule, u"Held");

  ptxtest::FailWindowsFirewallCall(u"IClassFactory::CreateInstance(HNetCfg.FwPolicy2)", E_ACCESSDENIED);
  EXPECT_EQ(Read({held}), std::vector<WindowsFirewallRule>{held});
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"[WFW] Failed to create instance of CLSID_NetFwPolicy2 with error 0x80070005"});
  EXPECT_EQ(logger_.lines.back().second, "[WFW] End updating rules, 1 rules collected");

  // Faults are cleared first, so in the second case only get_Rules fails.
  ASSERT_EQ(plat::netfw::ClearFaults(), ERROR_SUCCESS);
  ptxtest::FailWindowsFirewallCall(u"INetFwPolicy2::get_Rules", E_OUTOFMEMORY);
  // Clearing the lines keeps the first case's error out of Errors().
  logger_.lines.clear();
  EXPECT_EQ(Read(), std::vector<WindowsFirewallRule>{});
  EXPECT_EQ(Errors(), std::vector<std::string>{"[WFW] INetFwPolicy2::get_Rules failed with error 0x8007000e"});
}

// A rule whose local ports cannot be read is dropped, while the rules around it are still read.
TEST_F(WindowsFirewallRules, ARuleWhosePortsCannotBeReadOpensNothing) {
  SetOsVersion(601);
  const std::vector<Rule> rules{PolicyRule(u"Web", NET_FW_IP_PROTOCOL_TCP, u"80"),
                                PolicyRule(u"Mail", NET_FW_IP_PROTOCOL_TCP, u"25")};
  ptxtest::SetWindowsFirewallRules(rules);
  ptxtest::FailWindowsFirewallCall(u"INetFwRule::get_LocalPorts(Mail)", E_FAIL);
  const auto collected = Read();
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].name, u"Web");
}

// ---- the first firewall ---------------------------------------------------------------------

plat::netfw::OpenPort OpenPort(std::u16string name, LONG protocol, LONG port) {
  plat::netfw::OpenPort open;
  open.name = std::move(name);
  open.protocol = protocol;
  open.port = port;
  return open;
}

// On 501 the legacy profile's applications, globally open ports and services each become records.
// The expected scopes show that local subnet gives profiles 3, custom gives 7, and all gives every
// profile.
TEST_F(WindowsFirewallRules, TheFirstFirewallGivesApplicationsPortsAndServices) {
  SetOsVersion(501);
  plat::netfw::LegacyProfile profile;
  profile.applications = {{u"Messenger", u"C:\\Messenger\\msn.exe", NET_FW_SCOPE_LOCAL_SUBNET, u"LocalSubnet", true},
                          {u"Remote Assistance", u"c:\\WINDOWS\\System32\\SESSMGR.EXE", NET_FW_SCOPE_ALL, u"*", true},
                          {u"Custom", u"C:\\Tools\\tool.exe", NET_FW_SCOPE_CUSTOM, u"10.0.0.1", false}};
  // Port 0 and port 70000 are dropped, with one error line each.
  profile.ports = {OpenPort(u"Web", NET_FW_IP_PROTOCOL_TCP, 80), OpenPort(u"Both", NET_FW_IP_PROTOCOL_ANY, 7000),
                   OpenPort(u"No port", NET_FW_IP_PROTOCOL_TCP, 0), OpenPort(u"Too high", NET_FW_IP_PROTOCOL_UDP, 70000),
                   OpenPort(u"Unknown protocol", NET_FW_IP_PROTOCOL_UDP, 5000)};
  plat::netfw::Service files{u"File and Printer Sharing", NET_FW_SERVICE_FILE_AND_PRINT, NET_FW_SCOPE_LOCAL_SUBNET,
                             u"LocalSubnet", true,
                             {OpenPort(u"139", NET_FW_IP_PROTOCOL_TCP, 139), OpenPort(u"137", NET_FW_IP_PROTOCOL_UDP, 137)}};
  // A service of type 999 is expected to come out disabled, with the group
  // NET_FW_SERVICE_REMOTE_ASSISTANCE.
  plat::netfw::Service assistance{u"Remote Assistance", 999, NET_FW_SCOPE_ALL, u"*", false, {}};
  plat::netfw::Service broken{u"Broken", NET_FW_SERVICE_UPNP, NET_FW_SCOPE_ALL, u"*", true,
                              {OpenPort(u"2869", NET_FW_IP_PROTOCOL_TCP, 2869)}};
  profile.services = {files, assistance, broken};
  ptxtest::SetLegacyFirewallProfile(NET_FW_PROFILE_STANDARD, profile);
  // A failing get_Type leaves Broken without a group and logs nothing. A failing
  // get_GloballyOpenPorts logs an error and leaves it with no ranges, yet the record is still
  // collected.
  ptxtest::FailWindowsFirewallCall(u"INetFwOpenPort::get_Protocol(Unknown protocol)", E_FAIL);
  ptxtest::FailWindowsFirewallCall(u"INetFwService::get_Type(Broken)", E_FAIL);
  ptxtest::FailWindowsFirewallCall(u"INetFwService::get_GloballyOpenPorts(Broken)", E_ACCESSDENIED);

  WindowsFirewallRule messenger = Record(kWindowsFirewallProgramRule, u"Messenger");
  messenger.applicationPath = u"C:\\Messenger\\msn.exe";
  messenger.remoteAddresses = u"LocalSubnet";
  messenger.profiles = 3;
  // The Remote Assistance application comes out as a service rule with the remote-assistance
  // group, next to the service of the same name.
  WindowsFirewallRule assistanceProgram = Record(kWindowsFirewallServiceRule, u"Remote Assistance");
  assistanceProgram.applicationPath = u"c:\\WINDOWS\\System32\\SESSMGR.EXE";
  assistanceProgram.group = u"NET_FW_SERVICE_REMOTE_ASSISTANCE";
  WindowsFirewallRule custom = Record(kWindowsFirewallProgramRule, u"Custom");
  custom.enabled = false;
  custom.applicationPath = u"C:\\Tools\\tool.exe";
  custom.remoteAddresses = u"10.0.0.1";
  custom.profiles = 7;
  // Legacy ports fill the ranges only, so their port texts stay empty.
  WindowsFirewallRule web = Record(kWindowsFirewallPortRule, u"Web");
  web.tcpPortRanges = {Port(80)};
  WindowsFirewallRule both = Record(kWindowsFirewallPortRule, u"Both");
  both.tcpPortRanges = both.udpPortRanges = {Port(7000)};
  WindowsFirewallRule unknown = Record(kWindowsFirewallPortRule, u"Unknown protocol");
  unknown.tcpPortRanges = unknown.udpPortRanges = {Port(5000)};  // unreadable: any protocol
  WindowsFirewallRule fileService = Record(kWindowsFirewallServiceRule, u"File and Printer Sharing");
  fileService.remoteAddresses = u"LocalSubnet";
  fileService.profiles = 3;
  fileService.group = u"NET_FW_SERVICE_FILE_AND_PRINT";
  fileService.tcpPortRanges = {Port(139)};
  fileService.udpPortRanges = {Port(137)};
  WindowsFirewallRule assistanceService = Record(kWindowsFirewallServiceRule, u"Remote Assistance");
  assistanceService.enabled = false;
  assistanceService.group = u"NET_FW_SERVICE_REMOTE_ASSISTANCE";
  const WindowsFirewallRule brokenService = Record(kWindowsFirewallServiceRule, u"Broken");

  // The list is sorted by name. The two Remote Assistance records share name and group, and the
  // program one, which is enabled, comes first.
  EXPECT_EQ(Read(), (std::vector<WindowsFirewallRule>{both, brokenService, custom, fileService, messenger,
                                                      assistanceProgram, assistanceService, unknown, web}));
  // The get_Port lines report that the call itself returned 0x0 but gave an unusable port number.
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "[WFW] INetFwOpenPort::get_Port returned error 0x0 and portNumber 0",
                          "[WFW] INetFwOpenPort::get_Port returned error 0x0 and portNumber 70000",
                          "[WFW] INetFwService::get_GloballyOpenPorts failed with error 0x80070005 for service Broken"}));
}

struct LegacyFailure {
  const char* name;
  // The named COM call that is made to fail with E_ACCESSDENIED.
  const char16_t* call;
  // The lines expected at level 4.
  std::vector<std::string> errors;
  // The names of the collected records, in sorted order.
  std::vector<std::u16string> collected;
};

class WindowsFirewallLegacyFailure : public WindowsFirewallRules,
                                     public ::testing::WithParamInterface<LegacyFailure> {};

// The profile holds one application, one port and one service. A failure before the profile is
// reached collects nothing, while a failure inside one list drops only that list and the other two
// still come out.
TEST_P(WindowsFirewallLegacyFailure, IsLoggedAndEndsOnlyWhatItReaches) {
  SetOsVersion(501);
  plat::netfw::LegacyProfile profile;
  profile.applications = {{u"App", u"C:\\App\\app.exe", NET_FW_SCOPE_ALL, u"*", true}};
  profile.ports = {OpenPort(u"Port", NET_FW_IP_PROTOCOL_TCP, 80)};
  profile.services = {{u"Service", NET_FW_SERVICE_UPNP, NET_FW_SCOPE_ALL, u"*", true, {}}};
  ptxtest::SetLegacyFirewallProfile(NET_FW_PROFILE_STANDARD, profile);
  ptxtest::FailWindowsFirewallCall(GetParam().call, E_ACCESSDENIED);
  std::vector<std::u16string> names;
  for (const auto& rule : Read()) names.push_back(rule.name);
  EXPECT_EQ(names, GetParam().collected);
  EXPECT_EQ(Errors(), GetParam().errors);
}

// A failing enumerator or count is logged under the call that fetched its list, as the
// ApplicationsWalk and ServicesCount rows show.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsFirewallLegacyFailure,
    ::testing::Values(
        LegacyFailure{"Manager",
                      u"IClassFactory::CreateInstance(HNetCfg.FwMgr)",
                      {"[WFW] Failed to create instance of CLSID_NetFwMgr with error 0x80070005"},
                      {}},
        LegacyFailure{"Policy",
                      u"INetFwMgr::get_LocalPolicy",
                      {"[WFW] INetFwMgr::get_LocalPolicy failed with error 0x80070005"},
                      {}},
        LegacyFailure{"Profile",
                      u"INetFwPolicy::get_CurrentProfile",
                      {"[WFW] INetFwPolicy::get_CurrentProfile failed with error 0x80070005"},
                      {}},
        LegacyFailure{"Applications",
                      u"INetFwProfile::get_AuthorizedApplications",
                      {"[WFW] INetFwProfile::get_AuthorizedApplications failed with error 0x80070005"},
                      {u"Port", u"Service"}},
        LegacyFailure{"ApplicationsWalk",
                      u"INetFwAuthorizedApplications::get__NewEnum",
                      {"[WFW] INetFwProfile::get_AuthorizedApplications failed with error 0x80070005"},
                      {u"Port", u"Service"}},
        LegacyFailure{"Ports",
                      u"INetFwProfile::get_GloballyOpenPorts",
                      {"[WFW] INetFwProfile::get_GloballyOpenPorts failed with error 0x80070005"},
                      {u"App", u"Service"}},
        LegacyFailure{"Services",
                      u"INetFwProfile::get_Services",
                      {"[WFW] INetFwProfile::get_Services failed with error 0x80070005"},
                      {u"App", u"Port"}},
        LegacyFailure{"ServicesCount",
                      u"INetFwServices::get_Count",
                      {"[WFW] INetFwProfile::get_Services failed with error 0x80070005"},
                      {u"App", u"Port"}}),
    [](const ::testing::TestParamInfo<LegacyFailure>& info) { return info.param.name; });

}  // namespace
