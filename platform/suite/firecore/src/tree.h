// The policy tree the stand-in core keeps: policies by uid, each with its top-level rules
// and its declared groups in order, each group with its rules in order. Every rule is
// indexed by uid within its policy, so finding, replacing and deleting a rule costs the
// same however large the tree grows.
#pragma once

#include "guid_key.h"

#include <hvxfire/hvxfire.h>

#include <array>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hvxfwctl {

enum class MatchKind {
  Port,
  PortRange,
  Application,
  Protocol,
  Address,
  AddressRange,
  AddressPrefix,
  Domain,
  ApplicationHash,
  Direction,
  EventKind,
  TcpFlags,
  IcmpType,
  Icmpv6Type,
  EtherType,
  ServicePort,
  ProcessId,
};

bool operator==(const FireAddress& a, const FireAddress& b);

// One condition of a rule, as the match-list builder received it. Which fields count
// depends on the kind: `value` holds the port (network order), first port, protocol,
// direction, kind, flags, type or process id; `value2` the last port or the prefix length;
// `negate` the last argument of the adder (AddPortRange's flags).
struct Match {
  MatchKind kind = MatchKind::Protocol;
  DWORD side = 0;
  DWORD value = 0;
  DWORD value2 = 0;
  FireAddress first{};
  FireAddress last{};
  std::u16string text;
  std::array<BYTE, 16> hash{};
  DWORD negate = 0;

  bool operator==(const Match&) const = default;
};

// One rule as the rule builder holds it; the initial values are those after Reset.
struct Rule {
  GUID uid = GUID_NULL;
  bool enabled = true;
  DWORD action = FW_ACTION_INVALID;
  std::optional<GUID> actionTarget;
  DWORD actionFlags = 0;
  DWORD log = 0;
  std::optional<GUID> target;
  bool invert = false;
  bool edgeTraversal = false;
  DWORD edgeFlags = 0;
  std::vector<BYTE> pluginData;
  std::u16string name;
  std::vector<Match> matches;

  bool operator==(const Rule&) const = default;
};

// A policy's own attributes; the initial values are those after Reset.
struct PolicyHeader {
  GUID uid = GUID_NULL;
  DWORD type = 0;
  std::u16string name;
  DWORD defaultAction = FW_ACTION_INVALID;
  std::optional<GUID> defaultTarget;
  bool log = false;
  std::map<DWORD, DWORD> options;  // option number -> value; 0 values are not kept
  bool inspectBeforeRedirect = false;

  bool operator==(const PolicyHeader&) const = default;
};

struct Group {
  GUID uid = GUID_NULL;
  std::list<Rule> rules;
};

class Policy {
 public:
  Policy() = default;
  Policy(const Policy& other);
  Policy& operator=(const Policy& other);
  Policy(Policy&&) = default;
  Policy& operator=(Policy&&) = default;

  PolicyHeader header;

  // FWSTATUS_OBJECT_EXISTS when the group is declared already.
  FWSTATUS AddGroup(const GUID& uid);
  // Appends the rule at the top level (group null) or to a declared group, or replaces the
  // rule of the same uid in that place. A uid that stands elsewhere in the policy is
  // FWSTATUS_OBJECT_EXISTS; an undeclared group FWSTATUS_INVALID_GROUP_UID; a null uid
  // FWSTATUS_INVALID_RULE_UID.
  FWSTATUS PutRule(const GUID* group, const Rule& rule);
  // Replaces the rule of the same uid where it stands; FWSTATUS_INVALID_RULE_UID when the
  // policy holds none.
  FWSTATUS UpdateRule(const Rule& rule);
  // Removes the rule wherever it stands; FWSTATUS_INVALID_RULE_UID when there is none.
  FWSTATUS DeleteRule(const GUID& uid);

  bool HasGroup(const GUID& uid) const { return groupIndex_.contains(uid); }
  bool HasRule(const GUID& uid) const { return ruleIndex_.contains(uid); }
  std::size_t RuleCount() const { return ruleIndex_.size(); }
  const std::list<Rule>& TopRules() const { return top_; }
  const std::list<Group>& Groups() const { return groups_; }

 private:
  struct Place {
    Group* group;  // null at the top level
    std::list<Rule>::iterator rule;
  };

  void CopyFrom(const Policy& other);

  std::list<Rule> top_;
  std::list<Group> groups_;
  std::unordered_map<GUID, Group*, GuidHash> groupIndex_;
  std::unordered_map<GUID, Place, GuidHash> ruleIndex_;
};

class Tree {
 public:
  // FWSTATUS_OBJECT_EXISTS for a uid present already; FWSTATUS_INVALID_POLICY_UID for the
  // null uid.
  FWSTATUS AddPolicy(Policy policy);
  // FWSTATUS_INVALID_POLICY_UID when there is no such policy.
  FWSTATUS DeletePolicy(const GUID& uid);
  Policy* Find(const GUID& uid);
  // The uids of the policies of one type, in tree order.
  std::vector<GUID> Uids(DWORD type) const;
  const std::list<Policy>& Policies() const { return policies_; }

 private:
  std::list<Policy> policies_;
  std::unordered_map<GUID, std::list<Policy>::iterator, GuidHash> index_;
};

}  // namespace hvxfwctl
