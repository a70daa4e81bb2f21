/*
 * Writes a handle's local lists directly for tests. Each spec becomes an entry whose texts and
 * category arrays are copied into buffers that entry owns. Site and keyword entries are keyed by
 * Drel_Md5String of their text and kept in tables sorted by key, patterns form a singly linked
 * list, and pending sites and keywords are appended to the handle's pending lists. The sites table
 * and the patterns list are put in place under their write locks.
 */
#include "local_lists_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/url/sq_local_lists.h"

namespace sdktest {

namespace {

// Copies the terminator as well, so the result is a C string of the text's length.
std::unique_ptr<char[]> TextCopy(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// Allocating one element more than there are values keeps the array allocated even for an empty
// list; the count stored beside it is the true size.
std::unique_ptr<std::uint32_t[]> ArrayCopy(const std::vector<std::uint32_t>& values) {
  auto copy = std::make_unique<std::uint32_t[]>(values.size() + 1);
  std::copy(values.begin(), values.end(), copy.get());
  return copy;
}

template <class Entry, class Spec, class Fill>
void LoadTable(sq_local_table<Entry>& table, const std::vector<Spec>& specs, Fill fill) {
  auto entries = std::make_unique<Entry[]>(specs.size() + 1);
  for (std::size_t i = 0; i < specs.size(); ++i) fill(entries[i], specs[i]);
  std::sort(entries.get(), entries.get() + specs.size(), [](const Entry& a, const Entry& b) {
    return std::memcmp(a.key, b.key, sqsdk::kLocalKeySize) < 0;
  });
  table.entries = std::move(entries);
  table.count = static_cast<std::int32_t>(specs.size());
  table.capacity = static_cast<std::int32_t>(specs.size() + 1);
}

}  // namespace

void LoadPatterns(sq_handle* handle, const std::vector<PatternSpec>& patterns, bool pending) {
  std::unique_ptr<sq_url_pattern> head;
  // Walks the specs backwards and pushes each onto the front, so the finished list keeps the
  // specs' order.
  for (auto spec = patterns.rbegin(); spec != patterns.rend(); ++spec) {
    auto entry = std::make_unique<sq_url_pattern>();
    entry->flags = spec->flags;
    entry->input_categories = ArrayCopy(spec->input);
    entry->input_category_count = static_cast<std::int32_t>(spec->input.size());
    if (!spec->protocol.empty()) entry->protocol = TextCopy(spec->protocol);
    entry->domain_pattern = TextCopy(spec->domain);
    entry->domain_pattern_length = static_cast<std::uint32_t>(spec->domain.size());
    entry->port_pattern = TextCopy(spec->port);
    entry->port_pattern_length = static_cast<std::uint32_t>(spec->port.size());
    entry->path_pattern = TextCopy(spec->path);
    entry->path_pattern_length = static_cast<std::uint32_t>(spec->path.size());
    entry->output_categories = ArrayCopy(spec->output);
    entry->output_category_count = static_cast<std::int32_t>(spec->output.size());
    entry->override_categories = spec->overrideCategories;
    entry->next = std::move(head);
    head = std::move(entry);
  }
  sq_local_lists& lists = handle->lists;
  // The lock is held only for the swap, and assigning the new head destroys the list it replaces.
  drel::WriteLockGuard guard(lists.patterns_rwlock.get());
  (pending ? lists.patterns_pending : lists.patterns_active) = std::move(head);
  // Only the pending list's counter is set, to the number of entries loaded.
  if (pending) lists.patterns_pending_counters[0] = static_cast<std::uint32_t>(patterns.size());
}

void LoadCustomSites(sq_handle* handle, const std::vector<SiteSpec>& sites) {
  drel::WriteLockGuard guard(handle->lists.custom_sites_rwlock.get());
  LoadTable(handle->lists.custom_sites_active, sites, [](sq_custom_site& entry, const SiteSpec& spec) {
    Drel_Md5String(spec.text.c_str(), entry.key, sizeof entry.key);
    entry.category_count = static_cast<std::int32_t>(spec.categories.size());
    entry.categories = ArrayCopy(spec.categories);
    entry.cgi_children = spec.cgiChildren;
    entry.path_children = spec.pathChildren;
    entry.protoport_children = spec.protoportChildren;
    entry.mode = spec.mode;
    // An empty search parameter leaves the entry's parameter digest as the entry was created.
    if (!spec.searchParameter.empty())
      Drel_Md5String(spec.searchParameter.c_str(), entry.search_parameter_hash, sizeof entry.search_parameter_hash);
  });
}

void LoadCustomKeywords(sq_handle* handle, const std::vector<KeywordSpec>& keywords) {
  LoadTable(handle->lists.keywords_active, keywords, [](sq_custom_keyword& entry, const KeywordSpec& spec) {
    Drel_Md5String(spec.word.c_str(), entry.key, sizeof entry.key);
    entry.category_count = static_cast<std::int32_t>(spec.categories.size());
    entry.categories = ArrayCopy(spec.categories);
  });
}

void AddPendingSite(sq_handle* handle, const std::string& text, const std::vector<std::uint32_t>& categories) {
  auto entry = std::make_unique<sq_pending_site>();
  entry->text = TextCopy(text);
  entry->categories = ArrayCopy(categories);
  // When the append reports 1 the list holds the entry and the pointer gives up ownership;
  // otherwise the unique_ptr frees the entry on return.
  if (Drel_ListAppend(handle->lists.custom_sites_pending.get(), entry.get()) == 1) entry.release();
  ++handle->lists.custom_sites_pending_counters[0];
}

void AddPendingKeyword(sq_handle* handle, const std::string& word) {
  auto entry = std::make_unique<sq_pending_keyword>();
  entry->text = TextCopy(word);
  if (Drel_ListAppend(handle->lists.keywords_pending.get(), entry.get()) == 1) entry.release();
  ++handle->lists.keywords_pending_counters[0];
}

}  // namespace sdktest
