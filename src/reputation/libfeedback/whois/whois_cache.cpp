/*
 * Keeps whois answers in a fixed pool of entries linked from newest to oldest, with a uthash index
 * keyed on each entry's own domain string. An insertion that misses reuses the oldest entry after
 * taking it out of the index. The same lock also guards the time at which the next network lookup
 * may start.
 */
#include "reputation/libfeedback/whois/whois_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace feedback::whois_index {
// Set by uthash's non-fatal out-of-memory hook; Insert clears it before each addition and reads it
// after.
thread_local bool outOfMemory = false;
}

namespace feedback {
namespace {

bool Later(const WallTime& a, const WallTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.microseconds > b.microseconds;
}

WallTime Plus(WallTime time, std::int64_t seconds) {
  time.seconds += seconds;
  return time;
}

}  // namespace

// Each entry in turn becomes the oldest, so pool_[0] ends up newest and the last element oldest;
// the vector is never resized, so the list and index pointers into it stay valid.
WhoisCache::WhoisCache(std::size_t capacity, WallTime now) : pool_(capacity), next_(now) {
  for (Entry& entry : pool_) {
    entry.newer = oldest_;
    if (oldest_ != nullptr) oldest_->older = &entry;
    oldest_ = &entry;
    if (newest_ == nullptr) newest_ = &entry;
  }
}

// Frees only the index's own tables; the entries belong to pool_.
WhoisCache::~WhoisCache() { HASH_CLEAR(hh, index_); }

WhoisCache::Entry* WhoisCache::Lookup(std::string_view domain) {
  Entry* found = nullptr;
  HASH_FIND(hh, index_, domain.data(), static_cast<unsigned>(domain.size()), found);
  return found;
}

// A null neighbour means the entry is at that end, so the head pointer is updated instead.
void WhoisCache::Unlink(Entry& entry) {
  (entry.newer != nullptr ? entry.newer->older : newest_) = entry.older;
  (entry.older != nullptr ? entry.older->newer : oldest_) = entry.newer;
  entry.newer = entry.older = nullptr;
}

void WhoisCache::MakeMostRecent(Entry& entry) {
  if (newest_ == &entry) return;
  Unlink(entry);
  entry.older = newest_;
  if (newest_ != nullptr) newest_->newer = &entry;
  newest_ = &entry;
  if (oldest_ == nullptr) oldest_ = &entry;
}

bool WhoisCache::Find(std::string_view domain, char* buffer, std::size_t size, std::size_t& length) {
  std::lock_guard guard(lock_);
  Entry* entry = Lookup(domain);
  if (entry == nullptr) return false;
  // An answer of 10 characters with size 5 copies 4 characters and the terminator, and reports
  // length 4.
  length = std::min(entry->answer.size(), size - 1);
  std::memcpy(buffer, entry->answer.data(), length);
  buffer[length] = '\0';
  MakeMostRecent(*entry);
  return true;
}

void WhoisCache::Insert(std::string_view domain, std::string_view answer) {
  // Both texts are cut at their first NUL; with none, find gives npos and the full size remains.
  domain = domain.substr(0, std::min(domain.size(), domain.find('\0')));
  answer = answer.substr(0, std::min(answer.size(), answer.find('\0')));
  // An empty pool has no oldest entry to reuse.
  if (domain.empty() || pool_.empty()) return;
  std::lock_guard guard(lock_);
  Entry* entry = Lookup(domain);
  try {
    if (entry != nullptr) {
      entry->answer.assign(answer);
    } else {
      entry = oldest_;
      // The old key points into the entry's domain string, which is about to be overwritten, so
      // the entry leaves the index first.
      if (entry->indexed) {
        HASH_DELETE(hh, index_, entry);
        entry->indexed = false;
      }
      entry->domain.assign(domain);
      entry->answer.assign(answer);
      whois_index::outOfMemory = false;
      HASH_ADD_KEYPTR(hh, index_, entry->domain.data(), static_cast<unsigned>(entry->domain.size()), entry);
      // An entry the index could not take still becomes the newest, but it is never found.
      entry->indexed = !whois_index::outOfMemory;
    }
  } catch (const std::bad_alloc&) {
    return;  // a reused entry is out of the index already
  }
  MakeMostRecent(*entry);
}

bool WhoisCache::ClaimLookup(WallTime now) {
  std::lock_guard guard(lock_);
  // Strictly later: a call at exactly the next whois time is refused.
  if (!Later(now, next_)) return false;
  next_ = Plus(now, intervalSeconds_);
  return true;
}

void WhoisCache::LookupDone(WallTime now) {
  std::lock_guard guard(lock_);
  // Measured from the end of the lookup, so a slow lookup pushes the next one back.
  next_ = Plus(now, intervalSeconds_);
}

void WhoisCache::SetInterval(std::int64_t seconds, WallTime now) {
  std::lock_guard guard(lock_);
  intervalSeconds_ = seconds;
  // With 0 seconds, any later call may look up again.
  next_ = Plus(now, seconds);
}

}  // namespace feedback
