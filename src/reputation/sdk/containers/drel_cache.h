/* Time-limited cache of the caller's data blocks, found by the caller's key comparison and
   removed when their lifetime runs out or when the cache is over its size limit. Each entry
   carries a refresh schedule whose interval doubles on every refresh report (at most one
   hour). The cache can be saved to a file and loaded back with its remaining lifetimes.
   Durations are microseconds; instants are counter readings (drel_counter.h). */
#ifndef PTX_REPUTATION_SDK_DREL_CACHE_H
#define PTX_REPUTATION_SDK_DREL_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_Cache Drel_Cache;

/* (probe data or key, entry data) -> negative, 0 or positive. */
typedef int (*Drel_CacheCompareFunc)(const void *probe, const void *entry_data);
/* Receives the data of every entry the cache itself discards. */
typedef void (*Drel_CacheFreeFunc)(void *data);
/* Writes the entry's data into the work buffer: 1 and *out_size = the bytes to save; -1 to
   stop the save; any other value leaves the entry out. */
typedef int (*Drel_CacheSerializeFunc)(void *data, void *work_buffer, int32_t *out_size);
/* Restores an entry's data from `size` bytes of the work buffer: 1 and *out_data = the new
   block; any other value leaves the entry out. */
typedef int (*Drel_CacheDeserializeFunc)(void *work_buffer, int32_t size, void **out_data);

/* Callbacks run with the cache's lock held and must not call back into the same cache. */

/* 1; 0 when out_cache is null or a part cannot be made (nothing stays allocated). */
int Drel_CacheCreate(Drel_Cache **out_cache, int64_t default_lifetime, int64_t refresh_interval,
                     Drel_CacheCompareFunc compare, Drel_CacheFreeFunc free_data) DREL_NOTHROW;
/* Discards every entry through the free callback and frees the cache; 1, or 0 for an invalid
   cache. */
int Drel_CacheDestroy(Drel_Cache *cache) DREL_NOTHROW;
/* 1 when stored: the data belongs to the cache (even when the limit evicts it at once).
   0 otherwise (a duplicate key, no unique expiry time, no memory): the data stays the
   caller's. */
int Drel_CacheAdd(Drel_Cache *cache, void *data, int64_t lifetime) DREL_NOTHROW;
/* On a hit copies the first n bytes of the entry's data, reports its stale flag and whether a
   refresh is due, and returns 1; 0 on a miss, for a null buffer or an invalid cache. Expired
   entries are found until a purge removes them. Either flag pointer may be null. */
int Drel_CacheLookupCopy(Drel_Cache *cache, const void *key, void *out_buffer, size_t n, int *out_stale,
                         int *out_refresh_due) DREL_NOTHROW;
/* Removes the entry of the key: 1 and its data (the caller's again), with its ages when asked
   (microseconds since added, until expiry, since update; its hits). 0 when absent. */
int Drel_CacheRemoveEntry(Drel_Cache *cache, const void *key, void **out_data, int64_t *out_since_added,
                          int64_t *out_until_expiry, int64_t *out_since_update, uint32_t *out_hits) DREL_NOTHROW;
/* Removes the entry that expires first when its time has passed: 1 and its data (with the
   same reports); 0 and nothing removed otherwise. */
int Drel_CachePopExpired(Drel_Cache *cache, void **out_data, int64_t *out_since_added, int64_t *out_until_expiry,
                         int64_t *out_since_update, uint32_t *out_hits) DREL_NOTHROW;
/* Sets the limit (-1: none). Above a limit, purges expired entries and then discards those
   that expire first; returns how many entries were discarded. */
int32_t Drel_CacheSetMaxEntries(Drel_Cache *cache, int32_t max_entries) DREL_NOTHROW;
/* Writes the cache file. 1 when every entry was handled; 0 for an invalid cache, a file that
   cannot be created, or a save that stopped early (by the serialiser, a size of 0 or less, or
   a failed write). */
int Drel_CacheSave(Drel_Cache *cache, const char *file_name, Drel_CacheSerializeFunc serialize,
                   void *work_buffer) DREL_NOTHROW;
/* Replaces the cache's content with the file's unexpired entries. A record larger than the
   work buffer's size (or of negative size) ends the load; so does the end of the file. 1
   with the entries restored so far; 0 for an invalid cache, a file that cannot be opened or
   is shorter than its header, or a wrong magic or CRC (the cache is then untouched). */
int Drel_CacheLoad(Drel_Cache *cache, const char *file_name, Drel_CacheDeserializeFunc deserialize,
                   void *work_buffer, size_t work_buffer_size) DREL_NOTHROW;

DREL_END_DECLS

#endif
