// The bridge bound to a fresh stand-in core for the policy tests, with a settings object
// to push and helpers that cut the core's snapshot into the parts a test compares: one
// policy, one rule with its matches.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_fixture.h"
#include "shared/net/port_list.h"
#include "shared/settings/ptx_settings.h"

namespace firecore_test {

class PolicyTest : public BridgeTest {
 protected:
  void SetUp() override { ASSERT_TRUE(bridge_.Init()); }

  // A program of the settings; its MD5 is 16 times `hashByte`.
  CPTXAppRule& AddProgram(std::u16string path, BYTE hashByte, DWORD permission, DWORD scope = 0) {
    auto rule = std::make_unique<CPTXAppRule>();
    rule->path = std::move(path);
    rule->md5Hash.fill(hashByte);
    rule->permission = permission;
    rule->scope = scope;
    settings_.appRules.push_back(std::move(rule));
    return *settings_.appRules.back();
  }
  void AddIdsEntry(DWORD id, DWORD value) { settings_.idsRules.push_back(std::make_unique<CIDS>(id, value)); }
  // An IP rule of the settings over an IPv4 range.
  CPTXIPRule& AddIpV4Rule(DWORD level, std::array<BYTE, 4> from, std::array<BYTE, 4> to,
                          std::u16string description = u"") {
    auto rule = std::make_unique<CPTXIPRule>();
    rule->accessLevel = level;
    rule->fromAddress.family = 2;
    rule->toAddress.family = 2;
    std::copy(from.begin(), from.end(), rule->fromAddress.address);
    std::copy(to.begin(), to.end(), rule->toAddress.address);
    rule->description = std::move(description);
    settings_.ipRules.push_back(std::move(rule));
    return *settings_.ipRules.back();
  }
  // An IP rule of the settings over an IPv6 prefix.
  CPTXIPRule& AddIpV6Rule(DWORD level, std::array<BYTE, 16> from, LONG prefixLength,
                          std::u16string description = u"") {
    auto rule = std::make_unique<CPTXIPRule>();
    rule->accessLevel = level;
    rule->fromAddress.family = 23;
    std::copy(from.begin(), from.end(), rule->fromAddress.address);
    rule->toAddress = rule->fromAddress;
    rule->ipv6PrefixLength = prefixLength;
    rule->description = std::move(description);
    settings_.ipRules.push_back(std::move(rule));
    return *settings_.ipRules.back();
  }
  // A system-service port of the settings with its TCP-in and UDP-in port texts.
  CSystemServicePort& AddService(std::u16string name, bool enabled, bool standardOnly, bool forward,
                                 std::u16string tcpIn, std::u16string udpIn) {
    auto port = std::make_unique<CSystemServicePort>();
    port->name = std::move(name);
    port->enabled = enabled;
    port->standardOnly = standardOnly;
    port->forward = forward;
    port->tcpIn = std::move(tcpIn);
    port->udpIn = std::move(udpIn);
    ParsePortRanges(port->tcpIn, port->tcpInPorts);
    ParsePortRanges(port->udpIn, port->udpInPorts);
    settings_.sysPorts.push_back(std::move(port));
    return *settings_.sysPorts.back();
  }
  // The gateway link-layer addresses of the connected networks.
  void SetGatewayMacs(std::vector<std::array<BYTE, 16>> macs) {
    bridge_.gatewayMacs = std::move(macs);
    bridge_.GetGatewayMacAddresses();
  }

  // Builds the three policies into the empty core.
  void BuildAll() {
    ASSERT_TRUE(bridge_.BuildApplicationPolicy(settings_));
    ASSERT_TRUE(bridge_.BuildNetworkPolicy());
    ASSERT_TRUE(bridge_.BuildIdsPolicy());
  }

  // The snapshot's lines of one policy: its own line and everything below it.
  std::string PolicyText(HvxIdIndex policy);
  // The line of the first rule named `name` in `text` (or whose uid is `name`, when that
  // is a braced uid) and its match lines, indented relative to the rule; empty when there
  // is none.
  static std::string RuleText(const std::string& text, std::u16string_view name);
  std::string RuleText(std::u16string_view name) { return RuleText(control().Snapshot(), name); }
  // The rules of one group of the policy, in order, each as its line from the name on;
  // with `address`, a rule named by its uid also with the value of its first remote address
  // match.
  std::vector<std::string> GroupRules(HvxIdIndex policy, HvxIdIndex group, bool address = false);
  // `text` without the rules named (each with its matches).
  static std::string WithoutRules(const std::string& text, const std::vector<std::u16string>& names);
  // `text` with the rule named kept but its match lines dropped.
  static std::string WithoutMatchesOf(const std::string& text, std::u16string_view name);
  // The snapshot with the service's own process id (in its process rule's uid and in
  // process-id matches) written as "OWN", so that it compares across runs.
  static std::string WithOwnProcessMasked(std::string text);
  // A golden snapshot of the test folder.
  static std::string Golden(const char* fileName);

  CPTXSettings settings_{FALSE, PTX_SETTINGS_RUNTIME, FALSE};
  EngineDouble bridge_;
};

}  // namespace firecore_test
