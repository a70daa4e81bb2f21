// Searches of the loaded database's sorted record sections, and the top-level-domain check.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_sdk.h"

inline constexpr std::uint32_t kExceptionRecordSize = 20;
inline constexpr std::uint32_t kUrlRecordSize = 8;
inline constexpr std::uint32_t kSearchSiteRecordSize = 32;
inline constexpr std::uint32_t kTldRecordSize = 16;
inline constexpr std::uint32_t kSearchParameterNameSize = 20;
// Header flag: the database carries a list of top-level domains.
inline constexpr std::uint32_t kHeaderFlagTldList = 0x200;

extern "C" {

// Binary searches over records [first, end) of a section ascending by memcmp order of the
// compared key bytes: the index of the record whose bytes equal the key, or -1.
std::int32_t sq_db_find_exception(const unsigned char* base, std::int32_t first, std::int32_t end,
                                  const unsigned char* key) noexcept;
std::int32_t sq_db_find_url(const unsigned char* base, std::int32_t first, std::int32_t end,
                            const unsigned char* key) noexcept;
std::int32_t sq_db_find_search_site(const unsigned char* base, std::int32_t first, std::int32_t end,
                                    const unsigned char* key) noexcept;
std::int32_t sq_db_find_tld(const unsigned char* base, std::int32_t first, std::int32_t end,
                            const unsigned char* key) noexcept;

// 1 when the MD5 digest of the text is in the database's TLD list, else 0. Takes the
// database's read lock.
int sq_check_tld(sq_handle* handle, const char* text) noexcept;
// *out_empty = 1 exactly when the database carries a TLD list and it is empty: 0; 1 for an
// invalid handle, a null out or no database. The caller holds the database lock.
int sq_tld_list_empty_no_lock(sq_handle* handle, int* out_empty) noexcept;

}  // extern "C"
