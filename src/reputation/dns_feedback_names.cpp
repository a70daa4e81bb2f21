#include "reputation/dns_feedback_names.h"

#include <win32/base/no_destructor.h>

namespace dns_feedback {

bool SentNames::Insert(const std::u16string& name) {
  if (const auto found = index_.find(name); found != index_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second);
    return false;
  }
  if (capacity_ == 0) return true;
  if (index_.size() >= capacity_) {
    index_.erase(recency_.back());
    recency_.pop_back();
  }
  recency_.push_front(name);
  index_.emplace(name, recency_.begin());
  return true;
}

void SentNames::Remove(const std::u16string& name) {
  const auto found = index_.find(name);
  if (found == index_.end()) return;
  recency_.erase(found->second);
  index_.erase(found);
}

SentNames& ProcessSentNames() {
  static plat::NoDestructor<SentNames> names;
  return *names;
}

}  // namespace dns_feedback
