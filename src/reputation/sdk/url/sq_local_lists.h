// The handle's local lists: URL patterns, custom sites and custom search keywords, each an
// active part that the ratings read and a pending part, with the locks that guard them.
// Nothing in the SDK fills them; their tests and resets work on whatever they hold.
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/containers/drel_list.h"
#include "reputation/sdk/threads/drel_lock.h"

namespace sqsdk {
inline constexpr std::size_t kLocalKeySize = 12;  // leading bytes of an MD5 digest
inline constexpr std::size_t kDigestSize = 16;
inline constexpr std::uint32_t kResetActive = 1;
inline constexpr std::uint32_t kResetPending = 2;
inline constexpr std::uint32_t kResetBoth = 3;

struct ListDeleter {
  void operator()(Drel_List* list) const noexcept { Drel_ListDestroy(list); }
};
using OwnedList = std::unique_ptr<Drel_List, ListDeleter>;
}  // namespace sqsdk

// Pattern flags.
inline constexpr std::uint32_t kPatternAnyProtocol = 0x001;
inline constexpr std::uint32_t kPatternAnyDomain = 0x002;
inline constexpr std::uint32_t kPatternDomainReverse = 0x004;
inline constexpr std::uint32_t kPatternAnyPath = 0x008;
inline constexpr std::uint32_t kPatternPathReverse = 0x010;
inline constexpr std::uint32_t kPatternNoCategoryCondition = 0x020;
inline constexpr std::uint32_t kPatternOnlyUncategorised = 0x040;
inline constexpr std::uint32_t kPatternAnyPort = 0x080;
inline constexpr std::uint32_t kPatternPortReverse = 0x100;

// One URL pattern. Every text and array is the entry's own, the port pattern included.
struct sq_url_pattern {
  std::unique_ptr<sq_url_pattern> next;
  std::uint32_t flags = 0;
  std::unique_ptr<std::uint32_t[]> input_categories;  // ascending
  std::int32_t input_category_count = 0;
  std::unique_ptr<char[]> protocol;
  std::unique_ptr<char[]> domain_pattern;
  std::uint32_t domain_pattern_length = 0;
  std::unique_ptr<char[]> port_pattern;
  std::uint32_t port_pattern_length = 0;
  std::unique_ptr<char[]> path_pattern;
  std::uint32_t path_pattern_length = 0;
  std::unique_ptr<std::uint32_t[]> output_categories;
  std::int32_t output_category_count = 0;
  std::uint32_t override_categories = 0;  // 1: the URL's categories are replaced
};

// Custom-site mode: the entry's categories are final.
inline constexpr std::uint32_t kCustomSiteFinal = 2;

struct sq_custom_site {
  unsigned char key[sqsdk::kLocalKeySize] = {};
  std::int32_t category_count = 0;
  std::unique_ptr<std::uint32_t[]> categories;
  std::int32_t cgi_children = 0;
  std::int32_t path_children = 0;
  std::int32_t protoport_children = 0;
  std::uint32_t mode = 0;
  unsigned char search_parameter_hash[sqsdk::kDigestSize] = {};
};

struct sq_custom_keyword {
  unsigned char key[sqsdk::kLocalKeySize] = {};
  std::int32_t category_count = 0;
  std::unique_ptr<std::uint32_t[]> categories;
};

// A pending custom site: its entry text and its categories as given.
struct sq_pending_site {
  Drel_ListNode node{};
  std::unique_ptr<char[]> text;
  std::unique_ptr<std::uint32_t[]> categories;
};

struct sq_pending_keyword {
  Drel_ListNode node{};
  std::unique_ptr<char[]> text;
};

// A table sorted by memcmp order of the keys.
template <class Entry>
struct sq_local_table {
  std::unique_ptr<Entry[]> entries;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
};

struct sq_local_lists {
  std::unique_ptr<sq_url_pattern> patterns_active;
  std::unique_ptr<sq_url_pattern> patterns_pending;
  std::uint32_t patterns_pending_counters[2] = {};
  drel::OwnedMutex patterns_lock;
  drel::OwnedRWLock patterns_rwlock;

  sq_local_table<sq_custom_site> custom_sites_active;
  sqsdk::OwnedList custom_sites_pending;
  std::uint32_t custom_sites_pending_counters[2] = {};
  drel::OwnedMutex custom_sites_lock;
  drel::OwnedRWLock custom_sites_rwlock;

  sq_local_table<sq_custom_keyword> keywords_active;
  sqsdk::OwnedList keywords_pending;
  std::uint32_t keywords_pending_counters[2] = {};

  // The pending lists and every lock were made.
  bool created() const;
  // Makes the two pending lists; false when memory is short.
  bool Create() noexcept;
};
