// The whois answers kept by domain: a pool of entries made once, an index by exact domain
// text (uthash) and a list from the most to the least recently used; and the next time a
// network lookup may run. One lock guards all of it.
#pragma once

// The index reports a failed allocation instead of ending the process: the entry then stays
// out of the index, as a dropped insertion.
namespace feedback::whois_index {
extern thread_local bool outOfMemory;
}
#define HASH_NONFATAL_OOM 1
#define uthash_nonfatal_oom(element) (::feedback::whois_index::outOfMemory = true)
#include <uthash.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "reputation/libfeedback/transmission/feedback_wait.h"

namespace feedback {

inline constexpr std::size_t kWhoisCacheEntries = 10000;
inline constexpr std::int64_t kDefaultWhoisIntervalSeconds = 10;

class WhoisCache {
 public:
  // The first network lookup may run as soon as `now` has passed.
  WhoisCache(std::size_t capacity, WallTime now);
  ~WhoisCache();
  WhoisCache(const WhoisCache&) = delete;
  WhoisCache& operator=(const WhoisCache&) = delete;

  // A hit copies at most size - 1 characters of the answer and a terminator into `buffer`
  // (size at least 1), gives the answer's copied length and makes the entry the most recent.
  bool Find(std::string_view domain, char* buffer, std::size_t size, std::size_t& length);
  // Keeps the answer under the domain: the entry of the domain, else the least recently used
  // one; dropped when its buffers cannot grow or the index has no memory.
  void Insert(std::string_view domain, std::string_view answer);

  // Whether a network lookup may run now (now later than the next whois time); if so, the
  // next whois time moves one interval on at once, so that concurrent callers do not both run.
  bool ClaimLookup(WallTime now);
  // After a lookup: the next whois time is `now` plus the interval.
  void LookupDone(WallTime now);
  // A new interval; the next whois time becomes `now` plus it.
  void SetInterval(std::int64_t seconds, WallTime now);

 private:
  struct Entry {
    std::string domain;
    std::string answer;
    bool indexed = false;
    Entry* newer = nullptr;
    Entry* older = nullptr;
    UT_hash_handle hh;
  };

  Entry* Lookup(std::string_view domain);  // lock held
  void MakeMostRecent(Entry& entry);       // lock held
  void Unlink(Entry& entry);               // lock held

  std::mutex lock_;
  std::vector<Entry> pool_;
  Entry* index_ = nullptr;   // uthash head
  Entry* newest_ = nullptr;
  Entry* oldest_ = nullptr;
  std::int64_t intervalSeconds_ = kDefaultWhoisIntervalSeconds;
  WallTime next_;
};

}  // namespace feedback
