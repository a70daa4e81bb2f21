// Loads arbitrary bytes as a cache file (the CRC made to match, so that the records behind it
// are reached), saves what was restored and loads that again. The clock stands still, so the
// remaining lifetimes depend on the file alone.
#include <sys/mman.h>
#include <unistd.h>
#include <win32/base/unique_fd.h>
#include <win32/threads/clock.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/containers/drel_cache.h"
#include "reputation/sdk/containers/drel_cache_record.h"
#include "reputation/sdk/crypto/drel_crc32.h"

namespace {

// Fixed clock readings, with no real duration to give, so every run sees the same times.
class StillClock final : public plat::Clock {
 public:
  std::uint64_t MonotonicNanos() override { return 3600ULL * 1000 * 1000 * 1000; }
  // 2026-01-01 00:00:00 UTC.
  std::uint64_t SystemTimeTicks() override { return 134116992000000000ULL; }
  std::optional<std::chrono::nanoseconds> RealDuration(std::uint64_t) override { return std::nullopt; }
};

// The size of the work area given to Restore and Save; Save refuses data longer than this.
constexpr std::size_t kWorkBuffer = 128;

// A file in memory, reached by a path.
class MemoryFile {
 public:
  // The memfd is reached through its /proc/self/fd path, so the cache's path-based load and save
  // work without touching disk.
  MemoryFile() : fd_(memfd_create("ptx-cache-fuzz", 0)), path_("/proc/self/fd/" + std::to_string(fd_.get())) {}

  bool Write(const std::vector<std::uint8_t>& bytes) {
    // Truncating first keeps a shorter input from carrying the tail of the one before.
    if (ftruncate(fd_.get(), 0) != 0) return false;
    return pwrite(fd_.get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  const char* path() const { return path_.c_str(); }

 private:
  plat::UniqueFd fd_;
  std::string path_;
};

// Keys and data are both std::string objects, compared as text.
int Compare(const void* probe, const void* data) {
  return static_cast<const std::string*>(probe)->compare(*static_cast<const std::string*>(data));
}

// Takes ownership so the string is deleted.
void Free(void* data) { std::unique_ptr<std::string> owned(static_cast<std::string*>(data)); }

// Leaves out data that begins with 0xFF, to reach that road too.
int Restore(void* work, int32_t size, void** out) {
  const auto* bytes = static_cast<const char*>(work);
  if (size > 0 && static_cast<unsigned char>(bytes[0]) == 0xFF) return 0;
  *out = std::make_unique<std::string>(bytes, static_cast<std::size_t>(size)).release();
  return 1;
}

int Save(void* data, void* work, int32_t* size) {
  const auto& text = *static_cast<const std::string*>(data);
  // Data longer than the work area is not saved.
  if (text.size() > kWorkBuffer) return 0;
  std::memcpy(work, text.data(), text.size());
  *size = static_cast<int32_t>(text.size());
  return 1;
}

struct CacheDeleter {
  void operator()(Drel_Cache* cache) const { Drel_CacheDestroy(cache); }
};
using Cache = std::unique_ptr<Drel_Cache, CacheDeleter>;

Cache NewCache() {
  Drel_Cache* cache = nullptr;
  Drel_CacheCreate(&cache, 3600000000, 60000000, Compare, Free);
  return Cache(cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the clock and both files live across runs; the clock is installed again on each
  // run.
  static StillClock clock;
  plat::SetClock(&clock);
  static MemoryFile input;
  static MemoryFile saved;

  std::vector<std::uint8_t> bytes(data, data + size);
  // The CRC of the bytes from offset 8 on is stored little-endian at offset 4, so the file's check
  // passes; inputs under 8 bytes are left as they are.
  if (bytes.size() >= 8) drel::StoreLe32(bytes.data() + 4, Drel_Crc32(bytes.data() + 8, bytes.size() - 8));
  if (!input.Write(bytes)) return 0;

  std::vector<unsigned char> work(kWorkBuffer);
  Cache cache = NewCache();
  if (Drel_CacheLoad(cache.get(), input.path(), Restore, work.data(), work.size()) != 1) return 0;
  const std::int32_t restored = Drel_TreeCount(cache->keys);
  // Two fixed keys are looked up with a zero-byte copy, reaching the lookup path over the restored
  // entries.
  for (const std::string probe : {"a", "key"}) {
    unsigned char copy[1];
    Drel_CacheLookupCopy(cache.get(), &probe, copy, 0, nullptr, nullptr);
  }

  // The save's result is not checked; whatever it wrote is loaded into a fresh cache, which must
  // not hold more entries than were restored.
  Drel_CacheSave(cache.get(), saved.path(), Save, work.data());
  Cache again = NewCache();
  if (Drel_CacheLoad(again.get(), saved.path(), Restore, work.data(), work.size()) == 1 &&
      Drel_TreeCount(again->keys) > restored)
    __builtin_trap();  // a save never adds entries
  // Lowers the limit to half the restored count, which is 0 when one or no entry was restored.
  Drel_CacheSetMaxEntries(again.get(), restored / 2);
  return 0;
}
