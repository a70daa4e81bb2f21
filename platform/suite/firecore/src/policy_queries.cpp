// What the core tells about its tree: the list of policies of a type, and the walk over
// one policy's groups and their rules.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"

#include <list>

namespace hvxfwctl {
namespace {

class PolicyList final : public RefCounted<HvxFire::IExistingPolicyList> {
 public:
  explicit PolicyList(std::vector<GUID> uids) : uids_(std::move(uids)) {}

  const GUID* GetUids() override {
    if (Injected(Op::IExistingPolicyList_GetUids)) return nullptr;
    return uids_.data();
  }
  ULONGLONG GetCount() override { return uids_.size(); }

 private:
  std::vector<GUID> uids_;
};

class GroupItem final : public HvxFire::IGroupItem {
 public:
  explicit GroupItem(const GUID& uid) : uid_(uid) {}
  const GUID* GroupUid() override { return &uid_; }

 private:
  GUID uid_;
};

class RuleItem final : public HvxFire::IRuleItem {
 public:
  explicit RuleItem(const GUID& uid) : uid_(uid) {}
  const GUID* RuleUid() override { return &uid_; }

 private:
  GUID uid_;
};

class PolicyIterator final : public RefCounted<HvxFire::IPolicyIterator> {
 public:
  explicit PolicyIterator(const GUID& policyUid) : policyUid_(policyUid) {}

  // Takes the policy as it is now; false when the machine holds no such policy.
  bool Take() {
    Walk& walk = walks_.emplace_back();
    const bool found = Machine::Get().WithData([&](MachineData& data) {
      const Policy* policy = data.tree.Find(policyUid_);
      if (policy == nullptr) return false;
      for (const Group& group : policy->Groups()) {
        Walk::Entry& entry = walk.groups.emplace_back(group.uid);
        for (const Rule& rule : group.rules) entry.rules.emplace_back(rule.uid);
      }
      return true;
    });
    nextGroup_ = walk.groups.begin();
    current_ = nullptr;
    return found;
  }

  FWSTATUS Rewind(DWORD) override {
    if (const auto failed = Injected(Op::IPolicyIterator_Rewind)) return *failed;
    return Take() ? FWSTATUS_SUCCESS : FWSTATUS_INVALID_POLICY_UID;
  }

  HvxFire::IGroupItem* NextGroup() override {
    if (Injected(Op::IPolicyIterator_NextGroup) || nextGroup_ == walks_.back().groups.end()) return nullptr;
    current_ = &*nextGroup_++;
    nextRule_ = current_->rules.begin();
    return &current_->group;
  }

  HvxFire::IRuleItem* NextRuleInGroup() override {
    if (Injected(Op::IPolicyIterator_NextRuleInGroup) || current_ == nullptr || nextRule_ == current_->rules.end())
      return nullptr;
    return &*nextRule_++;
  }

 private:
  // One taking of the policy. Earlier ones are kept: their items stay valid for the
  // iterator's life.
  struct Walk {
    struct Entry {
      explicit Entry(const GUID& uid) : group(uid) {}
      GroupItem group;
      std::list<RuleItem> rules;
    };
    std::list<Entry> groups;
  };

  GUID policyUid_;
  std::list<Walk> walks_;
  std::list<Walk::Entry>::iterator nextGroup_;
  Walk::Entry* current_ = nullptr;
  std::list<RuleItem>::iterator nextRule_;
};

}  // namespace

HvxFire::IExistingPolicyList* NewPolicyList(std::vector<GUID> uids) { return new PolicyList(std::move(uids)); }

HvxFire::IPolicyIterator* NewPolicyIterator(const GUID& policyUid) {
  auto* iterator = new PolicyIterator(policyUid);
  if (!iterator->Take()) {
    iterator->Release();
    return nullptr;
  }
  return iterator;
}

}  // namespace hvxfwctl
