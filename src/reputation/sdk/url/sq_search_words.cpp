/*
 * Finds search words in a URL's CGI values and adds their categories. sq_categorize_search_words
 * walks the CGI parameters. For each parameter whose name appears in the NUL-separated list of
 * search parameters, it decodes the value and passes it to MatchKeywords. MatchKeywords splits the
 * value with _get_token, built on _parse_token, in a word mode and a join mode. Each token goes to
 * _categorize_search_word, which tries the custom keywords and then the database's keyword
 * records. Words found in the database are appended to the caller's saved text by _save_cgi_match.
 */
#include "reputation/sdk/url/sq_search_words.h"

#include <cstring>
#include <memory>

#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/database/sq_url_sections.h"
#include "reputation/sdk/url/sq_cgi.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {

constexpr std::uint32_t kWordsArea = kAreaUrlRating;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

// nothingSaved and newParameter point at the flags of sq_categorize_search_words, so the
// saved-text state carries across tokens, phrases and parameters.
struct WordMatch {
  sq_handle* handle;
  sq_categories* categories;
  char* saved;
  std::size_t savedSize;
  std::uint32_t ratingFlags;
  const sq_mapped_category_table* set;
  const char* name;
  int* nothingSaved;
  int* newParameter;
  std::size_t tokenSize;
};

// Tokens of the value in both modes; a quoted phrase that is no keyword has its own words
// tried, one level deep only (its words go to the second buffer, which a phrase inside it
// would overwrite while it is read).
int MatchKeywords(const WordMatch& match, const char* value, char* token, char* inner, bool in_phrase) {
  sq_handle* handle = match.handle;
  SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Parsing tokens from decoded CGI value: '%s'", value);
  // Both modes walk the whole value from its start. So "c a t dogs" gives "c", "a", "t" and "dogs"
  // in word mode, and "cat" in join mode.
  for (int mode : {kTokenModeWords, kTokenModeJoin}) {
    const char* cursor = value;
    while (*cursor != '\0') {
      int quoted = 0;
      if (_get_token(handle, value, mode, token, match.tokenSize, &cursor, &quoted) == nullptr) break;
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Search token: '%s'", token);
      int found = 0;
      int inDatabase = 0;
      const int result =
          _categorize_search_word(handle, match.categories, token, match.ratingFlags, match.set, &found, &inDatabase);
      if (result != 0) return result;
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Token '%s' was%sfound", token, found != 0 ? " " : " not ");
      if (found != 0) {
        // Only a saved word starts the parameter's text: a word found among the custom
        // keywords alone leaves the flags as they are, so that the next saved word still
        // carries its parameter's name.
        if (inDatabase != 0 && match.saved != nullptr) {
          _save_cgi_match(handle, match.saved, match.savedSize, match.name, *match.nothingSaved, token,
                          *match.newParameter);
          *match.nothingSaved = 0;
          *match.newParameter = 0;
        }
      } else if (quoted != 0 && !in_phrase && inner != nullptr) {
        SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea,
                 "Token '%s' was quoted, so checking the individual tokens within the phrase", token);
        const int phrase = MatchKeywords(match, token, inner, nullptr, true);
        if (phrase != 0) return phrase;
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" {

const char* _parse_token(sq_handle* handle, const char* value, const char** out_end, const char** cursor,
                         int* out_quoted) noexcept {
  *out_quoted = 0;
  const char* p = *cursor != nullptr ? *cursor : value;
  if (*p == '\0') {
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "End of string at received loc");
    return nullptr;
  }
  while (IsSpace(*p) || *p == '.') ++p;
  const char* start = p;
  if (IsQuote(*p)) {
    const char quote = *p++;
    *out_quoted = 1;
    while (*p != '\0' && *p != quote) ++p;
  } else {
    while (*p != '\0' && !IsSpace(*p) && *p != '.') ++p;
  }
  const char* end = p;  // the ending character, or the terminator
  *cursor = *p != '\0' ? p + 1 : p;
  auto trimmed = [](char c) { return IsQuote(c) || c == '.' || IsSpace(c) || c == '\0'; };
  while (start < end && trimmed(*start)) ++start;
  while (end > start && trimmed(*end)) --end;
  // Null when nothing is left after trimming, as with a value of only spaces; the caller's loop
  // then stops.
  if (*start == '\0' || trimmed(*end)) return nullptr;
  *out_end = end;
  return start;
}

char* _get_token(sq_handle* handle, const char* value, int mode, char* token, std::size_t size, const char** cursor,
                 int* out_quoted) noexcept {
  if (size == 0) return nullptr;
  token[0] = '\0';
  std::size_t joined = 0;
  int quoted = 0;
  for (;;) {
    const char* end = nullptr;
    const char* start = _parse_token(handle, value, &end, cursor, &quoted);
    if (start == nullptr) break;
    if (*start == '+' || *start == '~') {
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Skipping leading '%c' in token", *start);
      while (start <= end && (*start == '+' || *start == '~')) ++start;
      if (start > end) continue;
    }
    if (*start == '-') {
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Skipping token with leading '-'");
      // A word starting with '-' never becomes a token; in join mode it also ends a join already
      // begun.
      if (mode == kTokenModeJoin && joined > 0) break;
      continue;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Token located");
    const auto length = static_cast<std::size_t>(end - start + 1);
    if (mode != kTokenModeJoin) {
      const std::size_t copied = length < size - 1 ? length : size - 1;
      std::memcpy(token, start, copied);
      token[copied] = '\0';
      break;
    }
    if (length == 1) {
      // Join mode appends one-character tokens and drops those that no longer fit. A longer token
      // is skipped before any join and ends the join after one.
      if (joined + 1 < size) {
        token[joined++] = *start;
        token[joined] = '\0';
      }
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "TOKEN_MODE_JOIN: Added single character token '%c' to joined token",
               *start);
      continue;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "TOKEN_MODE_JOIN: skipping token longer than 1 character");
    if (joined > 0) {
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Using already joined token results");
      break;
    }
  }
  if (token[0] == '\0') return nullptr;
  *out_quoted = quoted;
  return token;
}

int _categorize_search_word(sq_handle* handle, sq_categories* categories, const char* word, std::uint32_t rating_flags,
                            const sq_mapped_category_table* category_set, int* out_found,
                            int* out_found_in_database) noexcept {
  *out_found_in_database = 0;
  int custom = 0;
  // The custom keywords come first, and a word found there skips the database search.
  if ((rating_flags & kRateSkipCustomKeywords) == 0) {
    const int result = sq_custom_search_keywords_test(handle, word, categories, &custom);
    if (result != 0) return result;
  }
  const sq_database_table& words = handle->database->keyword;
  // The section is a run of fixed-size records searched one by one: the first 12 bytes are the
  // digest key, and the next four are the index of a category list in the set.
  const std::size_t records = SectionBytes(words) / kSearchWordRecordSize;
  if (custom == 0 && (rating_flags & kRateSkipDatabaseWords) == 0 && records > 0 && category_set != nullptr) {
    unsigned char digest[16];
    Drel_Md5String(word, digest, sizeof digest);
    for (std::size_t r = 0; r < records; ++r) {
      const unsigned char* record = words.start + r * kSearchWordRecordSize;
      if (std::memcmp(record, digest, kLocalKeySize) != 0) continue;
      const std::uint32_t list = ReadU32(record + kLocalKeySize);
      const std::uint32_t* values = CategoryList(*category_set, list);
      // A list index beyond the set ends the search with the word not found in the database.
      if (values == nullptr) {
        SQ_TRACE(handle, SQ_LOG_ERROR, kWordsArea, "Corrupt database: category list %u of search word %s past its set",
                 list, word);
        break;
      }
      *out_found_in_database = 1;
      for (std::uint32_t i = 0; i < category_set->width; ++i) {
        const std::uint32_t category = ReadU32(values + i);
        // A list holds at most width categories and ends early at 0 or 1.
        if (category == 0 || category == 1) break;
        if (sq_categories_add_category(handle, categories, category) != 1) {
          SQ_TRACE(handle, SQ_LOG_ERROR, kWordsArea,
                   "Failed to add category %#x to categories object for search word %s", category, word);
          return SQ_NOMEM;
        }
      }
      break;
    }
  }
  *out_found = *out_found_in_database != 0 || custom != 0 ? 1 : 0;
  return 0;
}

void _save_cgi_match(sq_handle* handle, char* saved, std::size_t saved_size, const char* name, int nothing_saved,
                     const char* word, int new_parameter) noexcept {
  const std::size_t length = std::strlen(saved);
  const std::size_t wordLength = std::strlen(word);
  std::size_t addition = wordLength;
  // A parameter's first saved word is written as "&name=word", without the '&' while nothing is
  // saved yet; later words are written as "%20word". For example, "q=red" in 16 bytes plus "car"
  // gives "q=red%20car", which takes 12 bytes with its terminator.
  if (new_parameter != 0)
    addition += std::strlen(name) + 1 + (nothing_saved == 0 ? 1 : 0);
  else
    addition += 3;
  // A piece that does not fit is dropped whole, not cut.
  if (length + addition + 1 <= saved_size) {
    char* at = saved + length;
    if (new_parameter != 0) {
      if (nothing_saved == 0) *at++ = '&';
      const std::size_t nameLength = std::strlen(name);
      std::memcpy(at, name, nameLength);
      at += nameLength;
      *at++ = '=';
    } else {
      std::memcpy(at, "%20", 3);
      at += 3;
    }
    std::memcpy(at, word, wordLength + 1);
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Returning");
}

int sq_categorize_search_words(sq_handle* handle, const sq_url* url, sq_categories* categories,
                               const char* parameters, std::size_t parameters_length, std::uint32_t rating_flags,
                               const sq_mapped_category_table* category_set, char* saved, std::size_t saved_size,
                               char* work, std::size_t work_size) noexcept {
  if ((rating_flags & kRateSkipCustomKeywords) != 0 && (rating_flags & kRateSkipDatabaseWords) != 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Skipping both custom and database keywords");
    return 0;
  }
  // The work buffer is split into three areas of work_size+1 bytes (the parameter name, the list
  // name and the decoded value), so it must hold 3 * (work_size + 1) bytes.
  const std::size_t area = work_size + 1;
  char* name = work;
  char* searchName = work + area;
  char* value = work + 2 * area;
  std::unique_ptr<char[]> tokens;
  try {
    // One area holds the value's tokens and the other a quoted phrase's words; failing to allocate
    // them returns 0 with no categories added.
    tokens = std::make_unique<char[]>(2 * area);
  } catch (...) {
    return 0;
  }
  int nothingSaved = 1;
  int newParameter = 0;
  const char* cursor = url->Cgi();
  const char* listEnd = parameters + parameters_length;
  // Names need an '=', and an empty name ends the walk. The cursor is left on the name's '=',
  // where sq_get_cgi_value reads the value.
  sq_get_cgi_parm(handle, &cursor, name, area, SQ_CGI_REQUIRE_EQUALS);
  while (name[0] != '\0') {
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "CGI parameter: '%s'", name);
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Searching through search parameters for CGI parm '%s'", name);
    for (const char* list = parameters; list != nullptr && list < listEnd;) {
      _get_search_parm(handle, &list, listEnd, searchName, area);
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Search parameter: '%s'", searchName);
      // The names are compared case-insensitively, and the first equal one decides. An empty list
      // entry never equals a name.
      if (Drel_StrICmp(searchName, name) != 0) {
        SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea,
                 "Search parameter '%s' does not match CGI parm '%s', trying next search parameter", searchName, name);
        continue;
      }
      SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Search parameter '%s' and CGI parm '%s' match", searchName, name);
      // Without SQ_CGI_DECODE_RESERVED the value decodes in mode 0, where '+' is a space. So
      // "q=red+car" gives "red car", and with both words in the database the saved text becomes
      // "q=red%20car".
      sq_get_cgi_value(handle, cursor, value, area, SQ_CGI_REQUIRE_EQUALS);
      if (value[0] == '\0') {
        SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "No CGI value found for CGI parameter '%s'", name);
      } else {
        // Set for each matched parameter so that its first saved word carries the name;
        // nothingSaved stays across parameters, so '&' goes only between them.
        newParameter = 1;
        const WordMatch match{handle,       categories, saved,         saved_size, rating_flags, category_set,
                              name,         &nothingSaved, &newParameter, area};
        MatchKeywords(match, value, tokens.get(), tokens.get() + area, false);
      }
      break;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Finished searching through search parameters for CGI parm '%s'", name);
    // The next parameter starts at the next '&' after the cursor; without one the walk is over.
    cursor = std::strchr(cursor, '&');
    if (cursor == nullptr) break;
    sq_get_cgi_parm(handle, &cursor, name, area, SQ_CGI_REQUIRE_EQUALS);
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kWordsArea, "Finished processing CGI parameters");
  return 0;
}

}  // extern "C"
