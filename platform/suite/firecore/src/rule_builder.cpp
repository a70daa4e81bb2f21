// The rule builder and its match list: they record every setter's value and every match in
// call order; the policy builder and the policy manager copy the rule when it is added.
#include "objects.h"
#include "ref_counted.h"

#include <cstring>

namespace hvxfwctl {
namespace {

// The conditions of the rule being built. Lives inside its rule builder.
class MatchList final : public HvxFire::IMatchListBuilder {
 public:
  // Holds a reference to the owning rule's match vector; every Add appends there, so matches keep
  // call order.
  explicit MatchList(std::vector<Match>& matches) : matches_(matches) {}

  FWSTATUS AddPort(DWORD side, USHORT port, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddPort, Of(MatchKind::Port, negate, side, port));
  }
  // For a port range the third argument is flags, not negation; it is kept in `negate`, and the
  // writer prints it as flags=.
  FWSTATUS AddPortRange(DWORD side, USHORT firstPort, USHORT lastPort, DWORD flags) override {
    Match match = Of(MatchKind::PortRange, 0, side, firstPort, lastPort);
    match.negate = flags;
    return Add(Op::IMatchListBuilder_AddPortRange, std::move(match));
  }
  FWSTATUS AddApplication(LPCWSTR pattern, DWORD length, BOOL negate) override {
    if (pattern == nullptr) return Refuse(Op::IMatchListBuilder_AddApplication);
    Match match = Of(MatchKind::Application, negate);
    // Copies exactly `length` characters, so `pattern` need not end in a null. AddDomain below
    // reads up to the terminating null instead.
    match.text.assign(pattern, length);
    return Add(Op::IMatchListBuilder_AddApplication, std::move(match));
  }
  FWSTATUS AddProtocol(BYTE protocol, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddProtocol, Of(MatchKind::Protocol, negate, 0, protocol));
  }
  FWSTATUS AddAddress(DWORD side, const FireAddress* address, BOOL negate) override {
    if (address == nullptr) return Refuse(Op::IMatchListBuilder_AddAddress);
    Match match = Of(MatchKind::Address, negate, side);
    // The address is copied, so the caller's struct is not kept.
    match.first = *address;
    return Add(Op::IMatchListBuilder_AddAddress, std::move(match));
  }
  FWSTATUS AddAddressRange(DWORD side, const FireAddress* first, const FireAddress* last, BOOL negate) override {
    if (first == nullptr || last == nullptr) return Refuse(Op::IMatchListBuilder_AddAddressRange);
    Match match = Of(MatchKind::AddressRange, negate, side);
    match.first = *first;
    match.last = *last;
    return Add(Op::IMatchListBuilder_AddAddressRange, std::move(match));
  }
  FWSTATUS AddAddressPrefix(DWORD side, const FireAddress* address, BYTE prefixLength, BOOL negate) override {
    if (address == nullptr) return Refuse(Op::IMatchListBuilder_AddAddressPrefix);
    // The prefix length goes to value2, and value stays 0.
    Match match = Of(MatchKind::AddressPrefix, negate, side, 0, prefixLength);
    match.first = *address;
    return Add(Op::IMatchListBuilder_AddAddressPrefix, std::move(match));
  }
  FWSTATUS AddDomain(DWORD side, LPCWSTR domain, BOOL negate) override {
    if (domain == nullptr) return Refuse(Op::IMatchListBuilder_AddDomain);
    Match match = Of(MatchKind::Domain, negate, side);
    match.text = domain;
    return Add(Op::IMatchListBuilder_AddDomain, std::move(match));
  }
  FWSTATUS AddApplicationHash(const BYTE* md5, BOOL negate) override {
    if (md5 == nullptr) return Refuse(Op::IMatchListBuilder_AddApplicationHash);
    Match match = Of(MatchKind::ApplicationHash, negate);
    // Reads hash.size() bytes from `md5`, so the caller must supply that many.
    std::memcpy(match.hash.data(), md5, match.hash.size());
    return Add(Op::IMatchListBuilder_AddApplicationHash, std::move(match));
  }
  FWSTATUS AddDirection(DWORD direction, BOOL negate) override {
    // Direction, event kind and the other single-value kinds store their value in `value`, with
    // side 0.
    return Add(Op::IMatchListBuilder_AddDirection, Of(MatchKind::Direction, negate, 0, direction));
  }
  FWSTATUS AddEventKind(DWORD kind, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddEventKind, Of(MatchKind::EventKind, negate, 0, kind));
  }
  FWSTATUS AddTcpFlags(BYTE flags, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddTcpFlags, Of(MatchKind::TcpFlags, negate, 0, flags));
  }
  FWSTATUS AddIcmpType(BYTE type, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddIcmpType, Of(MatchKind::IcmpType, negate, 0, type));
  }
  FWSTATUS AddIcmpv6Type(BYTE type, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddIcmpv6Type, Of(MatchKind::Icmpv6Type, negate, 0, type));
  }
  FWSTATUS AddEtherType(USHORT etherType, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddEtherType, Of(MatchKind::EtherType, negate, 0, etherType));
  }
  FWSTATUS AddServicePort(USHORT port, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddServicePort, Of(MatchKind::ServicePort, negate, 0, port));
  }
  FWSTATUS AddProcessId(DWORD processId, BOOL negate) override {
    return Add(Op::IMatchListBuilder_AddProcessId, Of(MatchKind::ProcessId, negate, 0, processId));
  }

  HVXFWCTL_RESERVED(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
  HVXFWCTL_RESERVED(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29)

 private:
  // Absent side and values default to 0. A BOOL negate is stored as its raw DWORD, so TRUE stores
  // 1 and any other non-zero value stays as given.
  static Match Of(MatchKind kind, BOOL negate, DWORD side = 0, DWORD value = 0, DWORD value2 = 0) {
    Match match;
    match.kind = kind;
    match.side = side;
    match.value = value;
    match.value2 = value2;
    match.negate = static_cast<DWORD>(negate);
    return match;
  }

  // Appends only inside Perform's callback, with `op` naming the interface call. The match is
  // taken by value so the lambda can move it in.
  FWSTATUS Add(Op op, Match match) {
    return Perform(op, [&] { matches_.push_back(std::move(match)); });
  }

  std::vector<Match>& matches_;
};

// Holds one Rule. Setters overwrite its fields in place, and GetMatchListBuilder hands out the
// embedded MatchList, which appends to the same rule.
class RuleBuilder final : public RefCounted<HvxFire::IRuleBuilder> {
 public:
  const Rule& rule() const { return rule_; }

  FWSTATUS Reset() override {
    // Assigns a fresh Rule into the same object, which drops all matches while matches_ still
    // refers to rule_.matches.
    return Perform(Op::IRuleBuilder_Reset, [&] { rule_ = Rule{}; });
  }
  FWSTATUS SetUid(const GUID* uid) override {
    // A null uid is refused before Perform, leaving the rule unchanged.
    if (uid == nullptr) return Refuse(Op::IRuleBuilder_SetUid);
    return Perform(Op::IRuleBuilder_SetUid, [&] { rule_.uid = *uid; });
  }
  FWSTATUS SetEnabled(BOOL enabled) override {
    return Perform(Op::IRuleBuilder_SetEnabled, [&] { rule_.enabled = enabled != 0; });
  }
  FWSTATUS SetAction(DWORD action, const GUID* target, DWORD flags) override {
    return Perform(Op::IRuleBuilder_SetAction, [&] {
      rule_.action = action;
      // A null target clears any earlier action target instead of being refused.
      rule_.actionTarget = target != nullptr ? std::optional<GUID>(*target) : std::nullopt;
      rule_.actionFlags = flags;
    });
  }
  FWSTATUS SetLog(DWORD log) override {
    return Perform(Op::IRuleBuilder_SetLog, [&] { rule_.log = log; });
  }
  FWSTATUS SetTarget(const GUID* target) override {
    return Perform(Op::IRuleBuilder_SetTarget,
                   [&] { rule_.target = target != nullptr ? std::optional<GUID>(*target) : std::nullopt; });
  }
  FWSTATUS SetInvertMatch(BOOL invert) override {
    return Perform(Op::IRuleBuilder_SetInvertMatch, [&] { rule_.invert = invert != 0; });
  }
  FWSTATUS SetName(LPCWSTR name) override {
    if (name == nullptr) return Refuse(Op::IRuleBuilder_SetName);
    return Perform(Op::IRuleBuilder_SetName, [&] { rule_.name = name; });
  }
  // Returns a pointer into this builder, not a new reference, so it is valid only while the
  // builder lives. It is null when Injected returns true for this op.
  HvxFire::IMatchListBuilder* GetMatchListBuilder() override {
    if (Injected(Op::IRuleBuilder_GetMatchListBuilder)) return nullptr;
    return &matches_;
  }
  FWSTATUS SetEdgeTraversal(BOOL enabled, DWORD flags) override {
    return Perform(Op::IRuleBuilder_SetEdgeTraversal, [&] {
      rule_.edgeTraversal = enabled != 0;
      rule_.edgeFlags = flags;
    });
  }
  FWSTATUS SetPluginData(const void* data, DWORD size) override {
    // Null data is accepted only with size 0, which empties pluginData.
    if (data == nullptr && size != 0) return Refuse(Op::IRuleBuilder_SetPluginData);
    const auto* bytes = static_cast<const BYTE*>(data);
    return Perform(Op::IRuleBuilder_SetPluginData, [&] { rule_.pluginData.assign(bytes, bytes + size); });
  }
  HVXFWCTL_RESERVED(1, 2)

 private:
  // rule_ must be declared before matches_: members are built in declaration order, and matches_
  // binds to rule_.matches when it is constructed.
  Rule rule_;
  MatchList matches_{rule_.matches};
};

}  // namespace

HvxFire::IRuleBuilder* NewRuleBuilder() { return new RuleBuilder(); }

// dynamic_cast yields null both for a null builder and for one not made by NewRuleBuilder. The
// returned pointer lives as long as the builder and reflects later setter calls.
const Rule* RuleOf(HvxFire::IRuleBuilder* builder) {
  const auto* ours = dynamic_cast<const RuleBuilder*>(builder);
  return ours != nullptr ? &ours->rule() : nullptr;
}

}  // namespace hvxfwctl
