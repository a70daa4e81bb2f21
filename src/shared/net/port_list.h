// Port lists of rules and system-service ports: packed port ranges, their text
// ("80,8000-8080") and its parsing.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// A port range packed in 32 bits: the low port in the low 16 bits, the high port in the
// high 16 bits; a single port has low = high.
inline constexpr DWORD MakePortRange(WORD low, WORD high) { return static_cast<DWORD>(high) << 16 | low; }
inline constexpr WORD LowPort(DWORD range) { return static_cast<WORD>(range & 0xFFFF); }
inline constexpr WORD HighPort(DWORD range) { return static_cast<WORD>(range >> 16); }
// Every port, 0-65535.
inline constexpr DWORD kFullPortRange = MakePortRange(0, 0xFFFF);

// Unique port ranges in the order they were added. Lists come from settings texts of any
// length: adding stays cheap however long a list grows.
class CPortList {
 public:
  CPortList() = default;
  CPortList(const CPortList& other) : m_ranges(other.m_ranges) {}
  CPortList& operator=(const CPortList& other) {
    m_ranges = other.m_ranges;
    m_index.reset();
    return *this;
  }
  CPortList(CPortList&&) = default;
  CPortList& operator=(CPortList&&) = default;

  // Appends a range not yet in the list; with `skipFullRange` the full range is not
  // added. True when the range was appended.
  bool Add(DWORD range, bool skipFullRange = false);
  // Adds each range of `other` in its order (the full range too).
  void AddAll(const CPortList& other);
  void RemoveAll() {
    m_ranges.clear();
    m_index.reset();
  }

  const std::vector<DWORD>& Ranges() const { return m_ranges; }
  bool IsEmpty() const { return m_ranges.empty(); }

 private:
  std::vector<DWORD> m_ranges;
  // The ranges again, once the list is too long to search: made when first needed.
  std::unique_ptr<std::unordered_set<DWORD>> m_index;
};

// The list as "%u" for single ports and "%u-%u" for ranges, joined by ",".
void FormatPortRanges(std::u16string& text, const CPortList& list);

// Replaces the list with the ranges of `text`: comma-separated tokens (empty ones
// skipped), each a number or "low-high" (a "-" after the first character and before the
// last; so "-5" and "5-" are single numbers). Numbers are decimal with leading blanks
// and a sign allowed, read up to the first other character. A token with a number
// outside 0-65535 is dropped, never cut to 16 bits; low above high is kept as it is.
void ParsePortRanges(const std::u16string& text, CPortList& list);
