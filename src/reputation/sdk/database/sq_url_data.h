// What the loaded database knows of one URL text: its record found by the MD5 digest of the
// text through the URL index and the 16 chunks of URL records, or through the exception
// records, with its categories, reputation, flags and path id.
#pragma once

#include <cstdint>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/api/sq_sdk.h"

// Info bits of a URL record: the category-list number in the low 12 bits, flags above.
inline constexpr std::uint16_t kUrlInfoListMask = 0x0FFF;
inline constexpr std::uint16_t kUrlInfoException = 0x1000;
// Result flags of a database entry.
inline constexpr std::uint16_t kUrlFlagSearchSite = 0x1;
inline constexpr std::uint16_t kUrlFlagHasChildren = 0x2;
inline constexpr std::uint16_t kUrlFlagApplyToChildren = 0x8;
inline constexpr std::uint16_t kUrlFlagPathId = 0x10;
inline constexpr std::uint16_t kUrlFlagProtocolPort = 0x20;
inline constexpr std::uint16_t kUrlFlagDisableEmbedded = 0x40;
// Any category set whose id is whatever it is.
inline constexpr std::int32_t kAnyCategorySet = -3;

// One lookup: 1 when the text (with its 16-byte key) has a record, else 0.
using sq_url_fetch_function = int (*)(sq_handle* handle, const char* text, const unsigned char* key,
                                      std::int32_t set_id, sq_categories* categories, std::int32_t* reputation,
                                      std::uint16_t* flags, std::uint32_t* path_id);
// The handle's URL-lookup hook: called for every lookup with the fetch function to use.
using sq_url_lookup_hook = int (*)(sq_handle* handle, const char* text, const unsigned char* key,
                                   std::int32_t set_id, sq_categories* categories, std::int32_t* reputation,
                                   std::uint16_t* flags, std::uint32_t* path_id, sq_url_fetch_function fetch);

struct sq_database;

extern "C" {

// The record of the text under its key, read from the database (the caller holds its read
// lock). A record whose sections are out of order or out of range counts as not found.
int sq_fetch_url_data(sq_handle* handle, const char* text, const unsigned char* key, std::int32_t set_id,
                      sq_categories* categories, std::int32_t* reputation, std::uint16_t* flags,
                      std::uint32_t* path_id) noexcept;
// The default hook: what the fetch function returns.
int sq_url_lookup_hook_default(sq_handle* handle, const char* text, const unsigned char* key, std::int32_t set_id,
                               sq_categories* categories, std::int32_t* reputation, std::uint16_t* flags,
                               std::uint32_t* path_id, sq_url_fetch_function fetch) noexcept;
// The global number of the URL record of the key (out: the record's 8 bytes), or -1.
std::int64_t sq_url_index_lookup(sq_handle* handle, const sq_database* database, const unsigned char* key,
                                 const unsigned char** out_record) noexcept;

}  // extern "C"
