// The names this process has reported, kept for its life: at most a number of them, the least
// recently seen dropped first (a dropped name may be reported again).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace dns_feedback {

inline constexpr std::size_t kMaxSentNames = 10000;

class SentNames {
 public:
  explicit SentNames(std::size_t capacity = kMaxSentNames) : capacity_(capacity) {}

  // True when the name was not there (it is now, as the most recent); a name already there
  // becomes the most recent.
  bool Insert(const std::u16string& name);
  // Takes the name out again (a report that never reached the service).
  void Remove(const std::u16string& name);
  bool Contains(const std::u16string& name) const { return index_.contains(name); }
  std::size_t size() const { return index_.size(); }

 private:
  const std::size_t capacity_;
  std::list<std::u16string> recency_;  // most recent first
  std::unordered_map<std::u16string, std::list<std::u16string>::iterator> index_;
};

// The process's set.
SentNames& ProcessSentNames();

}  // namespace dns_feedback
