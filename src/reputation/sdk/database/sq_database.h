// The handle's reputation database object: the loaded database's header and tables, who
// frees them, and the limits a download of a new database must keep. One object per handle,
// shared between handles through its user count; a loader (none in this system) fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

// The database header: 44 bytes, little-endian fields at these offsets.
inline constexpr std::size_t kDatabaseHeaderSize = 44;
inline constexpr std::size_t kHeaderChecksumOffset = 4;
inline constexpr std::size_t kHeaderCreationTimeOffset = 16;
inline constexpr std::size_t kHeaderSerialOffset = 24;
inline constexpr std::size_t kHeaderFlagsOffset = 28;

// Load modes: the object owns the header memory, or (4) it does not.
inline constexpr std::uint32_t kLoadModeOwned = 1;
inline constexpr std::uint32_t kLoadModeHeaderNotOwned = 4;

inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
// The largest download a new handle takes: 256 MiB, far above any database of the list
// server, so that an answer that never ends cannot fill the disk. No age limit is set: the
// list server's own answer is the current one.
inline constexpr std::uint32_t kDefaultLargestSizeKiB = 256 * 1024;
// Download flags bit 0: the second list-type names ("xls", "sqs").
inline constexpr std::uint32_t kDownloadFlagSecondListNames = 0x1;
inline constexpr std::uint32_t kExpiredMark = 0x1;
inline constexpr int kUrlDataChunks = 16;

// The u32 at `offset` of a header.
std::uint32_t DatabaseHeaderField(const unsigned char* header, std::size_t offset) noexcept;

}  // namespace sqsdk

// Releases one table block; supplied by the loader.
using sq_database_free_function = void (*)(void* block);

// A table: its first byte and the address just past its last.
struct sq_database_table {
  unsigned char* start = nullptr;
  unsigned char* end = nullptr;
};

// One category set: its table of category lists (allocated with malloc, freed with free),
// the number of slots per list and the set's id, the number of lists in the table and a
// 64-bit number of the loader.
struct sq_mapped_category_table {
  unsigned char* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t id = 0;
  std::uint64_t count = 0;
  std::uint64_t size = 0;
};

struct sq_database {
  // Readers: lookups, the download, the loaded test; writer: handle destruction.
  drel::OwnedRWLock lock;
  std::uint32_t userCount = 1;
  std::uint32_t loadMode = sqsdk::kLoadModeOwned;
  std::int32_t descriptor = -1;
  std::uint64_t expiryTime = 0;  // seconds since 1970
  std::uint32_t expiredFlags = 0;
  sq_database_free_function freeFunction = nullptr;
  // The 44-byte header while a database is loaded (allocated with malloc unless the load
  // mode says it is not the object's).
  unsigned char* header = nullptr;
  sq_database_table categoryList;
  sq_database_table category;
  sq_database_table categoryMap;
  std::uint32_t downloadFlags = sqsdk::kDownloadFlagSecondListNames;
  std::uint32_t greatestAgeDays = sqsdk::kNoLimit;
  std::uint32_t largestSizeKiB = sqsdk::kDefaultLargestSizeKiB;
  // An array (malloc) of records (malloc, null slots allowed) and its number of slots.
  sq_mapped_category_table** mappedCategoryTables = nullptr;
  std::uint32_t mappedCategoryTableCount = 0;
  sq_database_table urlIndex;
  sq_database_table urlData[sqsdk::kUrlDataChunks];
  sq_database_table urlException;
  sq_database_table reputation;
  std::uint32_t exceptionBase = 0;  // reputation position of the first exception record
  sq_database_table tld;
  sq_database_table searchSite;
  sq_database_table keyword;
  std::uint32_t expirationDays = 0;
  std::uint32_t maxCategorySet = 0;
};

// A new object with the start values (user count 1, no descriptor, no age limit and the
// default size limit); false when
// memory is short or its lock cannot be made.
bool sq_database_create(sq_database** out_database) noexcept;
// The handle lets go of its object: under the write lock the user count drops (not below 0);
// the last user unloads the database and frees the object. The handle's pointer is cleared.
void sq_database_release(sq_handle* handle) noexcept;

// Frees every table of the loaded database, closes its file and clears the header; the lock,
// user count, load mode and download limits stay. The caller holds the write lock. Sets the
// out flag (when given) to 1.
void sq_database_unload(sq_handle* handle, int* out_flag) noexcept;
// 1 when a database header is present; the caller holds the lock.
int sq_database_is_loaded(const sq_handle* handle) noexcept;
// The same under the read lock.
int sq_database_is_loaded_locked(sq_handle* handle) noexcept;
