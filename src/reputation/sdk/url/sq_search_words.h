// Search words typed into a search site: the values of its search parameters split into
// words (ordinary tokens, and single characters joined), each looked up in the custom search
// keywords and the database's search-word records, their categories added to the URL's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/url/sq_url.h"

// Rating flags: skip the custom search keywords; skip the database's words.
inline constexpr std::uint32_t kRateSkipCustomKeywords = 0x1;
inline constexpr std::uint32_t kRateSkipDatabaseWords = 0x8;
inline constexpr int kTokenModeWords = 1;
inline constexpr int kTokenModeJoin = 2;
inline constexpr std::size_t kSearchWordRecordSize = 16;

extern "C" {

// For every CGI parameter named in the list of NUL-separated names [parameters, +length):
// its decoded value's words categorise the URL; words found in the database are saved as
// CGI text ("name=word%20word&name=word") when they fit. The work buffer holds three areas of
// size + 1 bytes. 0.
int sq_categorize_search_words(sq_handle* handle, const sq_url* url, sq_categories* categories,
                               const char* parameters, std::size_t parameters_length, std::uint32_t rating_flags,
                               const sq_mapped_category_table* category_set, char* saved, std::size_t saved_size,
                               char* work, std::size_t work_size) noexcept;
// The next token of the value from *cursor into the buffer (null when none is left).
char* _get_token(sq_handle* handle, const char* value, int mode, char* token, std::size_t size, const char** cursor,
                 int* out_quoted) noexcept;
// The start of the next token (it ends at *out_end, inclusive), or null.
const char* _parse_token(sq_handle* handle, const char* value, const char** out_end, const char** cursor,
                         int* out_quoted) noexcept;
// 0, or SQ_NOMEM when a category cannot be added.
int _categorize_search_word(sq_handle* handle, sq_categories* categories, const char* word, std::uint32_t rating_flags,
                            const sq_mapped_category_table* category_set, int* out_found,
                            int* out_found_in_database) noexcept;
void _save_cgi_match(sq_handle* handle, char* saved, std::size_t saved_size, const char* name, int nothing_saved,
                     const char* word, int new_parameter) noexcept;

}  // extern "C"
