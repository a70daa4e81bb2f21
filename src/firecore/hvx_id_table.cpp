/*
 * Builds the uid table from the HVXID_TABLE rows. Each row becomes an entry at its enum index and
 * a uid-to-index map entry, and lookups go through either one.
 */
#include "firecore/hvx_id_table.h"

#include <comdef.h>

#include <cstring>
#include <new>

namespace {

#define HVXID_ROW(name, uid) {u"" #name, u"" uid},
constexpr std::pair<std::u16string_view, std::u16string_view> kRows[] = {HVXID_TABLE(HVXID_ROW)};
#undef HVXID_ROW
// Stops the build if the rows and the enum ever differ in count.
static_assert(std::size(kRows) == HVXID_COUNT);

constexpr GUID kNoUid = GUID_NULL;

}  // namespace

std::unique_ptr<HvxIdEntry> MakeHvxIdEntry(std::u16string_view name, std::u16string_view guidText) {
  try {
    auto entry = std::make_unique<HvxIdEntry>();
    entry->name = name;
    entry->guidText = guidText;
    CLSIDFromString(entry->guidText.c_str(), &entry->uid);
    return entry;
  } catch (const std::bad_alloc&) {
    // An allocation failure is turned into a thrown COM error instead of a bad_alloc.
    _com_issue_error(E_FAIL);
  }
}

bool HvxIdTable::UidLess::operator()(const GUID& a, const GUID& b) const {
  // GUID has no ordering of its own; comparing the raw bytes gives the map a strict order.
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

const GUID* HvxIdTable::GetUid(std::size_t index) const {
  const HvxIdEntry* entry = GetEntry(index);
  return entry != nullptr ? &entry->uid : &kNoUid;
}

const HvxIdEntry* HvxIdTable::GetEntry(std::size_t index) const {
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

const HvxIdEntry* HvxIdTable::FindEntry(REFGUID uid) const {
  const auto index = FindIndex(uid);
  // Tests the optional itself, so index 0 still finds its entry.
  return index ? GetEntry(*index) : nullptr;
}

std::optional<std::size_t> HvxIdTable::FindIndex(REFGUID uid) const {
  const auto found = indexByUid_.find(uid);
  if (found == indexByUid_.end()) return std::nullopt;
  return found->second;
}

void BuildHvxIdTable(HvxIdTable& table) {
  table.entries_.resize(HVXID_COUNT);
  for (std::size_t index = 0; index < HVXID_COUNT; ++index) {
    table.entries_[index] = MakeHvxIdEntry(kRows[index].first, kRows[index].second);
    // emplace leaves an existing key alone, so a repeated uid would keep its first index.
    table.indexByUid_.emplace(table.entries_[index]->uid, index);
  }
}

void ClearHvxIdTable(HvxIdTable& table) {
  table.entries_.clear();
  table.indexByUid_.clear();
}
