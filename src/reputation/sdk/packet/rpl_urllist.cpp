// The URL list and the scan that fills it.
#include "reputation/sdk/packet/rpl_urllist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "reputation/sdk/base/drel_ascii.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

// Each entry owns a NUL-terminated copy; length does not count the terminator.
struct UrlEntry {
  std::unique_ptr<unsigned char[]> text;
  std::uint32_t length;
};

// Where a URL may start: its scheme, colon included, matched in any case in this order.
constexpr std::string_view kUrlSchemes[] = {"http:", "https:", "ftp:", "mailto:", "javascript:", "script:", "file:"};

// Whether the `scheme.size()` characters ending at `end` (exclusive) spell the scheme.
bool EndsWithScheme(const char* text, std::uint32_t end, std::string_view scheme) {
  // For example, text "xhttp:" with end 6 and "http:" compares characters 1 to 5, lowering the
  // text's case.
  if (end < scheme.size()) return false;
  const char* at = text + end - scheme.size();
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (drel::ToAsciiLower(static_cast<unsigned char>(at[i])) != scheme[i]) return false;
  return true;
}

bool IsLetterW(char c) { return c == 'w' || c == 'W'; }

}  // namespace

// total sums the lengths added and is what the budget is checked against.
struct rpl_urllist {
  std::vector<UrlEntry> entries;
  std::uint32_t total = 0;
};

// next is the index that rpl_urllist_iter_next returns; rpl_urllist_iter_at moves it.
struct rpl_urllist_iter {
  rpl_urllist* list;
  std::uint32_t next = 0;
};

namespace {

// The scan's state between characters.
struct UrlScan {
  rpl_urllist* list;
  const char* text;
  // 0 means no limit on the number of URLs.
  std::uint32_t maximum;
  // A negative budget means no limit on the total length.
  std::int32_t budget;
  bool inUrl = false;
  // Index where the open URL, or the next candidate, starts.
  std::uint32_t start = 0;
  // Holds '\'' while inside single quotes; then a space or tab does not end a URL.
  char quote = 0;
  // The code of the last failed addition, returned when the scan ends.
  int result = RPL_URLLIST_OK;

  void Reset(std::uint32_t next) {
    inUrl = false;
    quote = 0;
    start = next;
  }

  // Ends the URL open before `at`; false when the scan stops here.
  bool EndUrl(std::uint32_t at) {
    if (inUrl) {
      // A long URL keeps its start and is cut. For example, start 10 and at 5000 give 4990, which
      // becomes 4095.
      const std::uint32_t length = std::min<std::uint32_t>(at - start, RPL_URLLIST_MAX_URL);
      // The budget is checked before the addition, and an addition over it stops the whole scan
      // without adding.
      if (budget >= 0 && static_cast<std::int64_t>(list->total) + length > budget) return false;
      const int added = rpl_urllist_add(list, text + start, length);
      if (added != RPL_URLLIST_OK) {
        std::printf("Could not add URL into the list.\n");
        result = added;
        return true;  // the URL stays open
      }
    }
    // The next candidate starts after the delimiter, whether or not a URL was open.
    Reset(at + 1);
    return true;
  }

  bool Full() const { return maximum != 0 && list->entries.size() >= maximum; }
};

}  // namespace

extern "C" {

// The caller owns the list and frees it with rpl_urllist_destroy.
rpl_urllist* rpl_urllist_create(void) noexcept { return drel::MakeNoThrow<rpl_urllist>().release(); }

int rpl_urllist_destroy(rpl_urllist* list) noexcept {
  if (list == nullptr) return 1;
  // The unique_ptr frees the list, its entries and their copies.
  std::unique_ptr<rpl_urllist> owned(list);
  return 0;
}

int rpl_urllist_add(rpl_urllist* list, const char* text, uint32_t length) noexcept {
  if (list == nullptr || text == nullptr || length == 0) return RPL_URLLIST_INVALID;
  // The size is computed in size_t, so length + 1 cannot wrap at 32 bits.
  auto copy = drel::MakeBytesNoThrow(std::size_t{length} + 1);
  if (!copy) {
    std::printf("Could not allocate memory.\n");
    return RPL_URLLIST_NOMEM;
  }
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  // If push_back throws, the copy is still owned by its unique_ptr and is freed.
  try {
    list->entries.push_back({std::move(copy), length});
  } catch (...) {
    return RPL_URLLIST_NOMEM;
  }
  list->total += length;
  return RPL_URLLIST_OK;
}

int rpl_urllist_extract(rpl_urllist* list, const char* text, uint32_t length, uint32_t maximum,
                        int32_t budget) noexcept {
  if (list == nullptr || text == nullptr || length == 0) return RPL_URLLIST_INVALID;
  UrlScan scan{list, text, maximum, budget};
  // The list is checked for being full before each character, so the scan stops as soon as maximum
  // URLs are in it.
  for (std::uint32_t at = 0; at < length && !scan.Full(); ++at) {
    const char c = text[at];
    switch (c) {
      // A NUL ends the text early; a URL still open there is dropped.
      case '\0':
        return scan.result;
      // Outside a URL a space or tab only moves the candidate start.
      case ' ':
      case '\t':
        if (!scan.inUrl)
          scan.Reset(at + 1);
        else if (scan.quote == 0 && !scan.EndUrl(at))
          return scan.result;
        break;
      // These delimiters end a URL even inside single quotes.
      case '\n':
      case '\r':
      case '"':
      case ';':
      case '<':
      case '>':
      case '\\':
        if (!scan.EndUrl(at)) return scan.result;
        break;
      case '\'':
        scan.quote = scan.quote == '\'' ? 0 : '\'';
        break;
      case ':':
        // A scheme is found by looking back from its colon. In "see HTTP:", the colon is at 8 and
        // "http:" has 5 characters, so the URL starts at 9 - 5 = 4.
        if (!scan.inUrl) {
          for (std::string_view scheme : kUrlSchemes) {
            if (!EndsWithScheme(text, at + 1, scheme)) continue;
            scan.inUrl = true;
            scan.start = at + 1 - static_cast<std::uint32_t>(scheme.size());
            break;
          }
        }
        break;
      case 'w':
      case 'W':
        // Needs two more characters after this one; only the three letters are checked, not what
        // follows them.
        if (!scan.inUrl && length - at > 2 && IsLetterW(text[at + 1]) && IsLetterW(text[at + 2])) {
          scan.inUrl = true;
          scan.start = at;
        }
        break;
      default:
        break;
    }
  }
  // Reaching the length also drops a URL still open.
  return scan.result;
}

uint32_t rpl_urllist_count(const rpl_urllist* list) noexcept {
  return list != nullptr ? static_cast<std::uint32_t>(list->entries.size()) : 0;
}

uint32_t rpl_urllist_total_length(const rpl_urllist* list) noexcept { return list != nullptr ? list->total : 0; }

rpl_urllist_iter* rpl_urllist_iter_create(rpl_urllist* list) noexcept {
  if (list == nullptr) return nullptr;
  // The iterator keeps a pointer to the list, so the list must outlive it.
  return drel::MakeNoThrow<rpl_urllist_iter>(rpl_urllist_iter{list}).release();
}

const char* rpl_urllist_iter_at(rpl_urllist_iter* iter, uint32_t* out_length, uint32_t index) noexcept {
  if (iter == nullptr || index >= iter->list->entries.size()) return nullptr;
  const UrlEntry& entry = iter->list->entries[index];
  if (out_length != nullptr) *out_length = entry.length;
  // Moves the iterator, so rpl_urllist_iter_next goes on after this index.
  iter->next = index + 1;
  return reinterpret_cast<const char*>(entry.text.get());
}

const char* rpl_urllist_iter_next(rpl_urllist_iter* iter, uint32_t* out_length) noexcept {
  return iter != nullptr ? rpl_urllist_iter_at(iter, out_length, iter->next) : nullptr;
}

int rpl_urllist_iter_destroy(rpl_urllist_iter* iter) noexcept {
  if (iter == nullptr) return 1;
  // Frees only the iterator, not its list.
  std::unique_ptr<rpl_urllist_iter> owned(iter);
  return 0;
}

}  // extern "C"
