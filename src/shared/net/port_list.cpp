/*
 * Stores port ranges in insertion order without duplicates. Lists under 16 ranges are searched
 * linearly. From then on a hash set of all ranges is built on first need and checked on each later
 * Add. Ranges convert to and from text as a comma list of "low" or "low-high".
 */
#include "shared/net/port_list.h"

#include "shared/util/split_string.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

constexpr int kHighestPort = 0xFFFF;
// Lists up to this long are searched; longer ones keep an index.
constexpr std::size_t kSearchedRanges = 16;

bool IsPort(int number) { return number >= 0 && number <= kHighestPort; }

}  // namespace

bool CPortList::Add(DWORD range, bool skipFullRange) {
  if (skipFullRange && range == kFullPortRange) return false;
  // The 17th Add builds the index from the 16 existing ranges; the index is then kept and updated
  // on every later Add.
  if (m_ranges.size() < kSearchedRanges) {
    if (std::find(m_ranges.begin(), m_ranges.end(), range) != m_ranges.end()) return false;
  } else {
    if (!m_index) m_index = std::make_unique<std::unordered_set<DWORD>>(m_ranges.begin(), m_ranges.end());
    if (!m_index->insert(range).second) return false;
  }
  m_ranges.push_back(range);
  return true;
}

void CPortList::AddAll(const CPortList& other) {
  // Duplicates already present are skipped through Add.
  for (const DWORD range : other.m_ranges) Add(range);
}

void FormatPortRanges(std::u16string& text, const CPortList& list) {
  text.clear();
  const auto append = [&text](unsigned port) {
    char digits[8];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), port).ptr;
    for (const char* digit = digits; digit != end; ++digit) text += static_cast<char16_t>(*digit);
  };
  for (const DWORD range : list.Ranges()) {
    append(LowPort(range));
    // A range of a single port is written alone, so 80 and 8000-8080 give "80,8000-8080".
    if (LowPort(range) != HighPort(range)) {
      text += u'-';
      append(HighPort(range));
    }
    text += u',';
  }
  // Drops the trailing comma; for an empty text npos + 1 wraps to 0 and nothing is left.
  text.erase(text.find_last_not_of(u',') + 1);
}

void ParsePortRanges(const std::u16string& text, CPortList& list) {
  list.RemoveAll();
  for (const std::u16string& token : Tavin::SplitString(text, u',', true)) {
    // The search for the dash starts at index 1, so "-5" reads as -5 and is skipped as not a port.
    const std::size_t dash = token.find(u'-', 1);
    // A dash at the end, as in "80-", is not a range, and _wtoi reads the single port 80.
    const bool isRange = dash != std::u16string::npos && dash + 1 < token.size();
    const int low = _wtoi(isRange ? token.substr(0, dash).c_str() : token.c_str());
    const int high = isRange ? _wtoi(token.c_str() + dash + 1) : low;
    // Numbers outside 0 to 65535 are skipped without affecting the other tokens.
    if (IsPort(low) && IsPort(high)) list.Add(MakePortRange(static_cast<WORD>(low), static_cast<WORD>(high)));
  }
}
