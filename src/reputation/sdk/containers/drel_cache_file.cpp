// The cache file: a 48-byte header, then per entry a 64-byte record and the serialiser's
// bytes, all little-endian. Times are stored relative to the save, so that a cache loaded
// later keeps its remaining lifetimes. The CRC-32 at offset 4 covers offset 8 to the end.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/containers/drel_cache_record.h"
#include "reputation/sdk/base/drel_counter.h"
#include "reputation/sdk/crypto/drel_crc32.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/base/sdk_alloc.h"

using namespace drel;

namespace {

namespace header {
constexpr std::size_t kSize = 48;
constexpr std::size_t kMagic = 0;
constexpr std::size_t kCrc = 4;
constexpr std::size_t kCovered = 8;  // the CRC covers the file from here
constexpr std::size_t kSeconds = 8;
constexpr std::size_t kMicroseconds = 12;
constexpr std::size_t kDefaultLifetime = 16;
constexpr std::size_t kMaxEntries = 24;
constexpr std::size_t kHits = 28;
constexpr std::size_t kMisses = 32;
constexpr std::size_t kHighWater = 36;
constexpr std::size_t kCount = 40;
}  // namespace header

namespace record {
constexpr std::size_t kSize = 64;
constexpr std::size_t kMagic = 0;
constexpr std::size_t kUntilExpiry = 8;
constexpr std::size_t kSinceAdded = 16;
constexpr std::size_t kSinceRefresh = 24;
constexpr std::size_t kSinceUpdate = 32;
constexpr std::size_t kHits = 40;
constexpr std::size_t kDataSize = 44;
constexpr std::size_t kRefreshInterval = 48;
constexpr std::size_t kStale = 56;
}  // namespace record

constexpr std::size_t kCrcBlock = 1024;

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

bool WriteAll(std::FILE* file, const void* bytes, std::size_t n) { return n > 0 && std::fwrite(bytes, 1, n, file) == n; }
bool ReadAll(std::FILE* file, void* bytes, std::size_t n) { return n == 0 || std::fread(bytes, 1, n, file) == n; }

std::int64_t LoadSigned64(const unsigned char* in) { return static_cast<std::int64_t>(LoadLe64(in)); }

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The reading `micros` before `now`.
std::int64_t Before(std::int64_t now, std::int64_t micros) {
  Drel_CounterAddMicros(&now, micros == INT64_MIN ? INT64_MAX : -micros);
  return now;
}

// --- saving ---

struct Saving {
  std::FILE* file;
  Drel_CacheSerializeFunc serialize;
  void* work;
  std::int64_t now;
  std::uint32_t crc;
};

void FillRecord(unsigned char (&out)[record::kSize], const Drel_CacheEntry& entry, std::int64_t now, std::int32_t size) {
  StoreLe32(out + record::kMagic, kCacheEntryMagic);
  StoreLe64(out + record::kUntilExpiry, static_cast<std::uint64_t>(Drel_CounterDiffMicros(entry.expiry, now)));
  StoreLe64(out + record::kSinceAdded, static_cast<std::uint64_t>(Drel_CounterDiffMicros(now, entry.added)));
  StoreLe64(out + record::kSinceRefresh, static_cast<std::uint64_t>(Drel_CounterDiffMicros(now, entry.refresh)));
  StoreLe64(out + record::kSinceUpdate, static_cast<std::uint64_t>(Drel_CounterDiffMicros(now, entry.update)));
  StoreLe32(out + record::kHits, entry.hits);
  StoreLe32(out + record::kDataSize, static_cast<std::uint32_t>(size));
  StoreLe64(out + record::kRefreshInterval, static_cast<std::uint64_t>(entry.refreshInterval));
  StoreLe32(out + record::kStale, static_cast<std::uint32_t>(entry.stale));
}

// Returns 0 to stop the walk: the serialiser asked for it or a write failed.
int SaveEntry(std::int64_t, void* node, void* context) {
  auto& s = *static_cast<Saving*>(context);
  const auto& entry = *static_cast<const Drel_CacheEntry*>(node);
  std::int32_t size = 0;
  const int verdict = s.serialize(entry.data, s.work, &size);
  if (verdict == -1) return 0;
  if (verdict != 1) return 1;
  unsigned char bytes[record::kSize] = {};
  FillRecord(bytes, entry, s.now, size);
  if (size <= 0 || !WriteAll(s.file, bytes, sizeof bytes) || !WriteAll(s.file, s.work, static_cast<std::size_t>(size)))
    return 0;
  s.crc = Drel_Crc32Update(bytes, sizeof bytes, s.crc);
  s.crc = Drel_Crc32Update(s.work, static_cast<std::uint64_t>(size), s.crc);
  return 1;
}

void FillHeader(unsigned char (&out)[header::kSize], const Drel_Cache& cache, const Drel_TimeVal& wall) {
  StoreLe32(out + header::kMagic, kCacheMagic);
  StoreLe32(out + header::kSeconds, wall.seconds);
  StoreLe32(out + header::kMicroseconds, wall.microseconds);
  StoreLe64(out + header::kDefaultLifetime, static_cast<std::uint64_t>(cache.defaultLifetime));
  StoreLe32(out + header::kMaxEntries, cache.maxEntries);
  StoreLe32(out + header::kHits, cache.hits);
  StoreLe32(out + header::kMisses, cache.misses);
  StoreLe32(out + header::kHighWater, cache.highWater);
  StoreLe32(out + header::kCount, static_cast<std::uint32_t>(Drel_TreeCount(cache.keys)));
}

bool WriteCrc(std::FILE* file, std::uint32_t crc) {
  unsigned char bytes[4];
  StoreLe32(bytes, Drel_Crc32End(crc));
  return std::fseek(file, header::kCrc, SEEK_SET) == 0 && WriteAll(file, bytes, sizeof bytes);
}

// --- loading ---

// The magic, the header's length and the CRC over offset 8 to the end.
bool FileIsIntact(std::FILE* file) {
  unsigned char start[header::kCovered];
  if (!ReadAll(file, start, sizeof start) || LoadLe32(start + header::kMagic) != kCacheMagic) return false;
  std::uint32_t crc = Drel_Crc32Begin();
  std::uint64_t covered = 0;
  unsigned char block[kCrcBlock];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0; covered += got)
    crc = Drel_Crc32Update(block, got, crc);
  return std::ferror(file) == 0 && covered >= header::kSize - header::kCovered &&
         Drel_Crc32End(crc) == LoadLe32(start + header::kCrc);
}

struct Loading {
  std::FILE* file;
  Drel_CacheDeserializeFunc deserialize;
  void* work;
  std::size_t capacity;
  std::int64_t elapsed;  // microseconds from the save to now, by the wall clock
  std::int64_t now;
};

// Rebuilds the entry of one record whose data the deserialiser restored; data that cannot be
// linked goes to the free callback.
void Restore(Drel_Cache& cache, const unsigned char (&bytes)[record::kSize], std::int64_t remaining, void* data,
             const Loading& l) {
  auto entry = MakeNoThrow<Drel_CacheEntry>();
  if (entry) {
    entry->data = data;
    entry->owner = &cache;
    entry->expiry = l.now;
    Drel_CounterAddMicros(&entry->expiry, remaining);
    entry->added = Before(l.now, SaturatingAdd(LoadSigned64(bytes + record::kSinceAdded), l.elapsed));
    entry->update = Before(l.now, SaturatingAdd(LoadSigned64(bytes + record::kSinceUpdate), l.elapsed));
    entry->refresh = Before(l.now, SaturatingAdd(LoadSigned64(bytes + record::kSinceRefresh), l.elapsed));
    entry->hits = LoadLe32(bytes + record::kHits);
    entry->stale = static_cast<std::int32_t>(LoadLe32(bytes + record::kStale));
    entry->refreshInterval = LoadSigned64(bytes + record::kRefreshInterval);
    if (InsertCacheEntry(cache, entry.get())) {
      entry.release();  // the trees hold it now
      return;
    }
  }
  if (cache.freeData != nullptr) cache.freeData(data);
}

// Reads one record and its data; false at the end of the file or at a record that cannot be
// read whole, has no entry magic, or is larger than the work buffer.
bool LoadRecord(Drel_Cache& cache, const Loading& l) {
  unsigned char bytes[record::kSize];
  if (!ReadAll(l.file, bytes, sizeof bytes) || LoadLe32(bytes + record::kMagic) != kCacheEntryMagic) return false;
  const auto size = static_cast<std::int32_t>(LoadLe32(bytes + record::kDataSize));
  if (size < 0 || static_cast<std::size_t>(size) > l.capacity) return false;
  if (!ReadAll(l.file, l.work, static_cast<std::size_t>(size))) return false;
  // The elapsed time comes from two 32-bit second counts: its negation cannot overflow.
  const std::int64_t remaining = SaturatingAdd(LoadSigned64(bytes + record::kUntilExpiry), -l.elapsed);
  void* data = nullptr;
  if (remaining > 0 && l.deserialize(l.work, size, &data) == 1) Restore(cache, bytes, remaining, data, l);
  return true;
}

}  // namespace

extern "C" {

int Drel_CacheSave(Drel_Cache* cache, const char* file_name, Drel_CacheSerializeFunc serialize,
                   void* work_buffer) noexcept {
  if (!ValidCache(cache) || file_name == nullptr || serialize == nullptr) return 0;
  MutexGuard guard(cache->lock);
  File file(std::fopen(file_name, "wb"));
  if (!file) return 0;
  Drel_TimeVal wall{};
  Drel_GetTimeOfDay(&wall, nullptr);
  const std::int64_t now = Drel_CounterNow();
  if (now == -1) return 0;

  unsigned char head[header::kSize] = {};
  FillHeader(head, *cache, wall);
  if (!WriteAll(file.get(), head, sizeof head)) return 0;
  Saving saving{file.get(), serialize, work_buffer, now,
                Drel_Crc32Update(head + header::kCovered, header::kSize - header::kCovered, Drel_Crc32Begin())};
  const bool complete = Drel_TreeWalk(cache->keys, SaveEntry, &saving) == 1;
  const bool crcWritten = WriteCrc(file.get(), saving.crc);
  const bool closed = std::fclose(file.release()) == 0;
  return complete && crcWritten && closed ? 1 : 0;
}

int Drel_CacheLoad(Drel_Cache* cache, const char* file_name, Drel_CacheDeserializeFunc deserialize, void* work_buffer,
                   size_t work_buffer_size) noexcept {
  if (!ValidCache(cache) || file_name == nullptr || deserialize == nullptr) return 0;
  File file(std::fopen(file_name, "rb"));
  if (!file || !FileIsIntact(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0) return 0;

  MutexGuard guard(cache->lock);
  DiscardAllCacheEntries(*cache);
  unsigned char head[header::kSize];
  if (!ReadAll(file.get(), head, sizeof head)) return 0;
  cache->defaultLifetime = LoadSigned64(head + header::kDefaultLifetime);
  cache->maxEntries = LoadLe32(head + header::kMaxEntries);
  cache->hits = LoadLe32(head + header::kHits);
  cache->misses = LoadLe32(head + header::kMisses);
  cache->highWater = LoadLe32(head + header::kHighWater);
  const std::uint32_t count = LoadLe32(head + header::kCount);

  Drel_TimeVal wall{};
  Drel_GetTimeOfDay(&wall, nullptr);
  const Drel_TimeVal saved{LoadLe32(head + header::kSeconds), LoadLe32(head + header::kMicroseconds)};
  Loading loading{file.get(), deserialize, work_buffer, work_buffer != nullptr ? work_buffer_size : 0,
                  Drel_TimeDiffMicros(wall, saved), Drel_CounterNow()};
  if (loading.now == -1) return 0;
  // Every record takes at least its 64 bytes, so the file's end bounds a count that is too high.
  for (std::uint32_t i = 0; i < count && LoadRecord(*cache, loading); ++i) {
  }
  return 1;
}

}  // extern "C"
