/*
 * Stores a policy's groups and rules and a tree's policies in std::list, with hash indexes by uid
 * that hold pointers and iterators into those lists. List nodes stay put when other elements are
 * inserted or erased, which is what keeps the indexes valid. Copying a Policy rebuilds its indexes
 * rather than copying them, since copied pointers would still refer to the source's nodes.
 */
#include "tree.h"

#include <cstring>

namespace hvxfwctl {

bool operator==(const FireAddress& a, const FireAddress& b) {
  return std::memcmp(a.address, b.address, sizeof(a.address)) == 0 && a.version == b.version;
}

// A member-wise copy would leave both indexes pointing into `other`'s lists, so the contents are
// re-added through the normal adders.
Policy::Policy(const Policy& other) { CopyFrom(other); }

Policy& Policy::operator=(const Policy& other) {
  // Without this check, self-assignment would clear the lists and then copy from the now-empty
  // policy.
  if (this != &other) {
    top_.clear();
    groups_.clear();
    groupIndex_.clear();
    ruleIndex_.clear();
    CopyFrom(other);
  }
  return *this;
}

void Policy::CopyFrom(const Policy& other) {
  header = other.header;
  // Groups are declared first so that every grouped rule finds its group; each adder appends, so
  // group and rule order match the source.
  for (const Group& group : other.groups_) AddGroup(group.uid);
  for (const Rule& rule : other.top_) PutRule(nullptr, rule);
  for (const Group& group : other.groups_) {
    for (const Rule& rule : group.rules) PutRule(&group.uid, rule);
  }
}

FWSTATUS Policy::AddGroup(const GUID& uid) {
  if (groupIndex_.contains(uid)) return FWSTATUS_OBJECT_EXISTS;
  Group& group = groups_.emplace_back();
  group.uid = uid;
  groupIndex_.emplace(uid, &group);
  return FWSTATUS_SUCCESS;
}

FWSTATUS Policy::PutRule(const GUID* groupUid, const Rule& rule) {
  if (IsNullGuid(rule.uid)) return FWSTATUS_INVALID_RULE_UID;
  Group* group = nullptr;
  if (groupUid != nullptr) {
    const auto found = groupIndex_.find(*groupUid);
    if (found == groupIndex_.end()) return FWSTATUS_INVALID_GROUP_UID;
    group = found->second;
  }
  // A rule whose uid is already in the same place is replaced where it stands and keeps its
  // position; if the uid is in another group or at the other level, nothing changes.
  if (const auto standing = ruleIndex_.find(rule.uid); standing != ruleIndex_.end()) {
    if (standing->second.group != group) return FWSTATUS_OBJECT_EXISTS;
    *standing->second.rule = rule;
    return FWSTATUS_SUCCESS;
  }
  std::list<Rule>& rules = group != nullptr ? group->rules : top_;
  rules.push_back(rule);
  // std::prev(end()) is the node just appended, and it stays valid until DeleteRule erases it.
  ruleIndex_.emplace(rule.uid, Place{group, std::prev(rules.end())});
  return FWSTATUS_SUCCESS;
}

// Unlike PutRule, this never moves or checks the group; it overwrites the rule wherever its uid
// stands.
FWSTATUS Policy::UpdateRule(const Rule& rule) {
  const auto standing = ruleIndex_.find(rule.uid);
  if (standing == ruleIndex_.end()) return FWSTATUS_INVALID_RULE_UID;
  *standing->second.rule = rule;
  return FWSTATUS_SUCCESS;
}

FWSTATUS Policy::DeleteRule(const GUID& uid) {
  const auto standing = ruleIndex_.find(uid);
  if (standing == ruleIndex_.end()) return FWSTATUS_INVALID_RULE_UID;
  const Place place = standing->second;
  (place.group != nullptr ? place.group->rules : top_).erase(place.rule);
  ruleIndex_.erase(standing);
  return FWSTATUS_SUCCESS;
}

FWSTATUS Tree::AddPolicy(Policy policy) {
  const GUID uid = policy.header.uid;
  if (IsNullGuid(uid)) return FWSTATUS_INVALID_POLICY_UID;
  if (index_.contains(uid)) return FWSTATUS_OBJECT_EXISTS;
  // Moving the policy into the list keeps its lists' nodes, so its own indexes stay valid, and the
  // node's address is what index_ and Find's pointers rely on.
  policies_.push_back(std::move(policy));
  index_.emplace(uid, std::prev(policies_.end()));
  return FWSTATUS_SUCCESS;
}

FWSTATUS Tree::DeletePolicy(const GUID& uid) {
  const auto found = index_.find(uid);
  if (found == index_.end()) return FWSTATUS_INVALID_POLICY_UID;
  // Pointers that Find returned for this policy are invalid after this.
  policies_.erase(found->second);
  index_.erase(found);
  return FWSTATUS_SUCCESS;
}

Policy* Tree::Find(const GUID& uid) {
  const auto found = index_.find(uid);
  return found == index_.end() ? nullptr : &*found->second;
}

// A linear scan in insertion order over all policies.
std::vector<GUID> Tree::Uids(DWORD type) const {
  std::vector<GUID> uids;
  for (const Policy& policy : policies_) {
    if (policy.header.type == type) uids.push_back(policy.header.uid);
  }
  return uids;
}

}  // namespace hvxfwctl
