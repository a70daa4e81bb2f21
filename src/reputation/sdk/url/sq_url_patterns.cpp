/*
 * Matches a URL against the handle's active pattern list and applies the first entry whose
 * category, protocol, domain, port and path conditions all hold, adding its output categories.
 * sq_patterns_test walks the list under the read side of patterns_rwlock. sq_patterns_reset takes
 * the write side before freeing the active list, so no test can see it being freed. The URL text
 * is formatted once into the caller's work buffer and split in place. Each part is then checked
 * with sq_pattern_match, a '*' wildcard matcher that can compare from either end.
 */
#include "reputation/sdk/url/sq_url_patterns.h"

#include <cstring>

#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {

// The scheme is left out because entries test it separately against Scheme().
constexpr std::uint32_t kPatternUrlFormat =
    SQ_URL_FMT_DOMAIN | SQ_URL_FMT_PORT | SQ_URL_FMT_PATH | SQ_URL_FMT_CGI | SQ_URL_FMT_ROOT_SLASH;

// Whether two ascending lists share a value.
bool ShareCategory(const sq_categories& url, const sq_url_pattern& entry) {
  // Walks both lists like a merge, advancing the side with the smaller value, so each is read
  // once; e.g. {3,7,9} against {5,9}: 3<5, 7>5, 7<9, then 9 matches.
  std::int32_t i = 0;
  std::int32_t j = 0;
  while (i < url.count && j < entry.input_category_count) {
    const std::uint32_t a = url.items[i];
    const std::uint32_t b = entry.input_categories[j];
    if (a == b) return true;
    if (a < b)
      ++i;
    else
      ++j;
  }
  return false;
}

bool CategoryConditionHolds(const sq_categories& url, const sq_url_pattern& entry) {
  // The no-condition flag wins over the uncategorised flag; without either, a URL with no
  // categories never matches.
  if ((entry.flags & kPatternNoCategoryCondition) != 0) return true;
  if ((entry.flags & kPatternOnlyUncategorised) != 0) return url.count == 0;
  return url.count != 0 && ShareCategory(url, entry);
}

// The URL text cut into its domain, port and path parts (pointers into the work buffer).
struct PatternUrlParts {
  const char* domain = "";
  const char* port = "";
  const char* path = "";
};

// Cuts the text in place: the first '/' starts the path, then the first ':' before it starts the
// port, so "host:8080/a:b" gives "host", "8080" and "a:b"; absent parts stay empty strings.
PatternUrlParts SplitPatternText(char* text) {
  PatternUrlParts parts;
  if (char* slash = std::strchr(text, '/')) {
    *slash = '\0';
    parts.path = slash + 1;
  }
  if (char* colon = std::strchr(text, ':')) {
    *colon = '\0';
    parts.port = colon + 1;
  }
  parts.domain = text;
  return parts;
}

bool PartMatches(const char* pattern, std::uint32_t pattern_length, const char* text, bool reverse) {
  return sq_pattern_match(pattern, pattern_length, text, static_cast<std::uint32_t>(std::strlen(text)),
                          reverse ? 1 : 0) == 1;
}

void TracePattern(sq_handle* handle, const sq_url_pattern& entry) {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlPatterns,
           "Testing pattern: input categories %d, protocol %s, domain %s, port %s, path %s, output categories %d, "
           "override %s",
           entry.input_category_count, entry.protocol ? entry.protocol.get() : "Any",
           entry.domain_pattern ? entry.domain_pattern.get() : "", entry.port_pattern ? entry.port_pattern.get() : "",
           entry.path_pattern ? entry.path_pattern.get() : "", entry.output_category_count,
           entry.override_categories == 1 ? "Yes" : "No");
}

// Frees a list from its head without recursing down the links.
void FreePatternList(std::unique_ptr<sq_url_pattern>& head) {
  while (head) head = std::move(head->next);
}

}  // namespace

extern "C" {

// Greedy match that remembers the last '*': on a mismatch it returns to just after that star and
// retries one text character later. Success comes as soon as the pattern is used up, so the text
// need only start (or, reversed, end) with a match. Example "a*c" on "abxc": 'a' matches, the star
// sets restart 2 and matchStart 1, 'c' fails on 'b' and 'x', then matches at t 3 and the pattern
// ends: 1.
int sq_pattern_match(const char* pattern, std::uint32_t pattern_length, const char* text, std::uint32_t text_length,
                     int reverse) noexcept {
  if (pattern == nullptr || pattern_length == 0) return 0;
  if (text == nullptr) text_length = 0;
  // Reverse matching reads both strings from their last characters.
  auto p_at = [&](std::uint32_t i) { return reverse ? pattern[pattern_length - 1 - i] : pattern[i]; };
  auto t_at = [&](std::uint32_t i) { return reverse ? text[text_length - 1 - i] : text[i]; };
  std::uint32_t p = 0;
  std::uint32_t t = 0;
  bool star = false;
  std::uint32_t restart = 0;
  std::uint32_t matchStart = 0;
  for (;;) {
    if (p == pattern_length) return 1;
    // An exhausted text matches only a lone '*' left of the pattern.
    if (t == text_length) return p + 1 == pattern_length && p_at(p) == '*' ? 1 : 0;
    if (p_at(p) == '*') {
      star = true;
      if (++p == pattern_length) return 1;
      restart = p;
      matchStart = t;
      continue;
    }
    if (p_at(p) == t_at(t)) {
      ++p;
      ++t;
      continue;
    }
    if (!star) return 0;
    // If nothing past the star matched yet, only the text advances; otherwise the pattern goes
    // back to restart and the text to one past the previous attempt.
    if (p == restart) {
      matchStart = ++t;
    } else {
      p = restart;
      t = ++matchStart;
    }
  }
}

// *out_matched is cleared first, so every early return leaves it 0.
int sq_patterns_test(sq_handle* handle, const sq_url* url, sq_categories* categories, int* out_matched,
                     char* work, std::size_t work_size) noexcept {
  *out_matched = 0;
  sq_local_lists& lists = handle->lists;
  drel::ReadLockGuard guard(lists.patterns_rwlock.get());
  bool built = false;
  PatternUrlParts parts;
  const sq_url_pattern* applied = nullptr;
  for (const sq_url_pattern* entry = lists.patterns_active.get(); entry != nullptr; entry = entry->next.get()) {
    TracePattern(handle, *entry);
    if (!CategoryConditionHolds(*categories, *entry)) continue;
    if ((entry->flags & kPatternAnyProtocol) == 0 &&
        (entry->protocol == nullptr || std::strcmp(entry->protocol.get(), url->Scheme()) != 0))
      continue;
    // Formatting waits until an entry passes the cheaper category and protocol tests and happens
    // at most once per call; failure returns 1 with nothing matched.
    if (!built) {
      if (sq_url_format(url, work, work_size, kPatternUrlFormat, SQ_URL_MAX_SEGMENTS, -1) != 1) return 1;
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlPatterns, "Rebuilt url string: %s", work);
      parts = SplitPatternText(work);
      built = true;
    }
    // The reverse flag makes the part test a suffix test rather than a prefix test.
    if ((entry->flags & kPatternAnyDomain) == 0 &&
        !PartMatches(entry->domain_pattern.get(), entry->domain_pattern_length, parts.domain,
                     (entry->flags & kPatternDomainReverse) != 0))
      continue;
    if ((entry->flags & kPatternAnyPort) == 0 &&
        !PartMatches(entry->port_pattern.get(), entry->port_pattern_length, parts.port,
                     (entry->flags & kPatternPortReverse) != 0))
      continue;
    if ((entry->flags & kPatternAnyPath) == 0 &&
        !PartMatches(entry->path_pattern.get(), entry->path_pattern_length, parts.path,
                     (entry->flags & kPatternPathReverse) != 0))
      continue;
    applied = entry;
    break;
  }
  if (applied == nullptr) return 0;
  // With override the URL's categories are emptied first, so the output list replaces them; a
  // failed add returns SQ_NOMEM with *out_matched still 0.
  if (applied->override_categories == 1) categories->count = 0;
  for (std::int32_t i = 0; i < applied->output_category_count; ++i)
    if (sq_categories_add_category(handle, categories, applied->output_categories[i]) != 1) return SQ_NOMEM;
  *out_matched = 1;
  return 0;
}

// A `which` other than the three reset codes changes nothing and still returns 0.
int sq_patterns_reset(sq_handle* handle, std::uint32_t which) noexcept {
  sq_local_lists& lists = handle->lists;
  drel::MutexGuard guard(lists.patterns_lock);
  if (which == kResetActive || which == kResetBoth) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlPatterns, "Resetting active patterns list for handle %p",
             static_cast<void*>(handle));
    drel::WriteLockGuard write(lists.patterns_rwlock.get());
    FreePatternList(lists.patterns_active);
  }
  if (which == kResetPending || which == kResetBoth) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlPatterns, "Resetting pending patterns list for handle %p",
             static_cast<void*>(handle));
    FreePatternList(lists.patterns_pending);
    lists.patterns_pending_counters[0] = 0;
    lists.patterns_pending_counters[1] = 0;
  }
  return 0;
}

}  // extern "C"
