// The fixed rules of the three policies, as data: one definition per rule, which the policy
// builders and every update that switches a rule on or off apply alike, so that a rule is
// always replaced by the same rule with only its enabled flag (or its matches) changed.
// CFireCore::DefineFixedRule sends a definition to a rule builder.
#pragma once

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <span>

#include "firecore/hvx_id_table.h"

// One condition of a fixed rule. Ports are given in host order here and reach the core in
// network order.
struct FixedMatch {
  enum Kind {
    LocalPort,
    RemotePort,
    Protocol,
    AnyApplication,  // the pattern "*": traffic that belongs to a program
    Direction,
    IcmpType,
    Icmpv6Type,
    TcpFlags,
    EtherType,
    ServicePort,
    EventKind,
  };
  Kind kind;
  DWORD value;
  BOOL negate = FALSE;
};

// What a definition does beyond the standard setter sequence and its matches.
enum class FixedRuleExtra {
  None,
  InvertMatch,   // the rule applies when its match list does not match
  KnownDomains,  // each trusted domain suffix of the reputation client as a remote domain
};

struct FixedRule {
  HvxIdIndex id;
  bool enabled;  // the definition's own flag; some callers give another
  DWORD action;
  HvxIdIndex target;  // the group a JUMP goes to; HVXID_COUNT for no target
  DWORD log;
  std::span<const FixedMatch> matches;
  // Sent even when the core gives no match list (then without its matches); every other
  // rule with matches is left out then, since without them it would apply to everything.
  bool sentWithoutMatches;
  FixedRuleExtra extra;
};

// The definition of a fixed rule; null for an identifier that has none.
const FixedRule* FindFixedRule(HvxIdIndex id);

// Adds one condition; the status of the core's call.
FWSTATUS AddFixedMatch(HvxFire::IMatchListBuilder* matches, const FixedMatch& match);
