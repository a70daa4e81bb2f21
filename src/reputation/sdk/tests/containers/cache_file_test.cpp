/*
 * Tests saving a cache to a file and loading it back. A saved file is a 48-byte header holding the
 * entry count at offset 40, then for each entry a 64-byte record followed by that entry's
 * serialised bytes, with a zlib CRC-32 of offset 8 onward stored at offset 4. SaveKey and
 * RestoreKey are the serialise and restore callbacks and carry only the key text. Restored items
 * go into the fixture's deque through restoredPool. Le32, Le64, RecordBytes and WriteCacheFile
 * build files by hand, so that loading can be fed damaged or contradictory input.
 */
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reputation/sdk/tests/containers/cache_fixture.h"
#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

using cachetest::CacheTest;
using cachetest::Found;
using cachetest::Freed;
using cachetest::Item;
using cachetest::kSecond;
using std::chrono::seconds;
using sdktest::Bytes;
using sdktest::FromHex;
using sdktest::Join;

// Saves an item's key text.
int SaveKey(void* data, void* work, int32_t* size) {
  // Writes the key without its terminator and reports its length. Keys are at most 15 characters,
  // so they fit the 64-byte work buffers the tests pass.
  const char* key = static_cast<Item*>(data)->key;
  *size = static_cast<int32_t>(std::strlen(key));
  std::memcpy(work, key, static_cast<std::size_t>(*size));
  return 1;
}

// Restores items from key texts into a pool of the test's.
std::deque<Item>* restoredPool = nullptr;
// The item is zeroed before the copy, and at most 15 bytes are copied, so the key always ends in a
// terminator. emplace_back on a deque keeps earlier items at their addresses, which the cache goes
// on pointing to.
int RestoreKey(void* work, int32_t size, void** out) {
  Item& item = restoredPool->emplace_back();
  std::memset(&item, 0, sizeof item);
  std::memcpy(item.key, work, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof item.key - 1));
  *out = &item;
  return 1;
}

// Little-endian: the least significant byte comes first.
Bytes Le32(uint32_t v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)}; }
// The low 32-bit word goes first, then the high word.
Bytes Le64(uint64_t v) {
  Bytes out = Le32(static_cast<uint32_t>(v));
  const Bytes high = Le32(static_cast<uint32_t>(v >> 32));
  out.insert(out.end(), high.begin(), high.end());
  return out;
}

// crc32 runs from offset from to the end of the bytes, starting from 0.
uint32_t ZlibCrc(const Bytes& bytes, std::size_t from) {
  return static_cast<uint32_t>(crc32(0L, bytes.data() + from, static_cast<uInt>(bytes.size() - from)));
}

// A 64-byte record of the file, with its data.
Bytes RecordBytes(int64_t untilExpiry, int32_t size, const std::string& data) {
  // The record fields, in order: the entry magic, a zero word, the time until expiry, three zeroed
  // 8-byte fields, a hit count of 0, the declared size, a 60 s interval, and two zero words,
  // followed by the data. The size is passed apart from the data so that a test can declare a size
  // the bytes do not match, such as -1 or 1 MiB.
  return Join({Le32(0x43534845), Le32(0), Le64(static_cast<uint64_t>(untilExpiry)), Le64(0), Le64(0), Le64(0), Le32(0),
               Le32(static_cast<uint32_t>(size)), Le64(60 * kSecond), Le32(0), Le32(0), Bytes(data.begin(), data.end())});
}

class CacheFileTest : public CacheTest {
 public:
  // The path includes the process id, so separate test processes write separate files.
  CacheFileTest() {
    restoredPool = &restored_;
    path_ = (std::filesystem::temp_directory_path() / ("ptx-cache-" + std::to_string(getpid()) + ".dat")).string();
  }
  ~CacheFileTest() override {
    // The cache holds pointers into restored_, and destroying it hands each item to RecordFree,
    // which reads the key. cache_ is then cleared so that the base destructor does not destroy it
    // again.
    if (cache_ != nullptr) Drel_CacheDestroy(cache_);  // while the restored items live
    cache_ = nullptr;
    std::filesystem::remove(path_);
    restoredPool = nullptr;
  }

  Bytes ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A whole file: the header with its count, the records, and the CRC zlib computes.
  void WriteCacheFile(uint32_t count, const Bytes& records) {
    // The header: the magic, a CRC placeholder, a saved time of seconds and microseconds, a 3,600
    // s default lifetime, 0xFFFFFFFF in the limit field, hits, misses, the high-water mark, the
    // count and a reserved word, which makes 48 bytes. The CRC over offset 8 onward is then copied
    // into bytes 4 to 8.
    Bytes file = Join({Le32(0x43415348), Le32(0), Le32(1767225600), Le32(0), Le64(3600 * kSecond), Le32(0xFFFFFFFF),
                       Le32(0), Le32(0), Le32(0), Le32(count), Le32(0), records});
    const Bytes crc = Le32(ZlibCrc(file, 8));
    std::copy(crc.begin(), crc.end(), file.begin() + 4);
    WriteFile(file);
  }

  int Save() {
    unsigned char work[64];
    return Drel_CacheSave(cache_, path_.c_str(), SaveKey, work);
  }
  int Load(std::size_t capacity = 64) {
    Bytes work(capacity);  // on the heap, so that the sanitizer sees a write past it
    return Drel_CacheLoad(cache_, path_.c_str(), RestoreKey, work.data(), work.size());
  }

  std::string path_;
  std::deque<Item> restored_;  // stable addresses
};

}  // namespace

TEST_F(CacheFileTest, TwoEntriesSaveToTheGoldenFile) {
  // beta is added before alpha, but alpha's record comes first in the golden file below. After 10
  // s the lookups give 1 hit and 1 miss, which the header records.
  Create(3600 * kSecond, 60 * kSecond);
  ASSERT_EQ(Add("beta", 200 * kSecond), 1);
  ASSERT_EQ(Add("alpha", 100 * kSecond), 1);
  clock_.Advance(seconds(10));
  ASSERT_EQ(Lookup("alpha").hit, 1);
  ASSERT_EQ(Lookup("gamma").hit, 0);
  ASSERT_EQ(Save(), 1);

  const Bytes golden = FromHex(
      // magic, CRC (checked below), saved at 2026-01-01 00:00:10 UTC and 0 us
      "48 53 41 43  00 00 00 00  0a b9 55 69  00 00 00 00"
      // default lifetime 3,600 s, no limit, 1 hit, 1 miss, high-water mark 2, 2 records, reserved
      "00 a4 93 d6 00 00 00 00  ff ff ff ff  01 00 00 00  01 00 00 00  02 00 00 00  02 00 00 00  00 00 00 00"
      // "alpha": 90 s to expiry, added 10 s ago, refresh 50 s ahead, updated 10 s ago, 1 hit,
      // 5 bytes, interval 60 s, not stale
      "45 48 53 43  00 00 00 00  80 4a 5d 05 00 00 00 00  80 96 98 00 00 00 00 00"
      "80 0f 05 fd ff ff ff ff  80 96 98 00 00 00 00 00  01 00 00 00  05 00 00 00"
      "00 87 93 03 00 00 00 00  00 00 00 00  00 00 00 00  61 6c 70 68 61"
      // "beta": 190 s to expiry, no hits, 4 bytes
      "45 48 53 43  00 00 00 00  80 2b 53 0b 00 00 00 00  80 96 98 00 00 00 00 00"
      "80 0f 05 fd ff ff ff ff  80 96 98 00 00 00 00 00  00 00 00 00  04 00 00 00"
      "00 87 93 03 00 00 00 00  00 00 00 00  00 00 00 00  62 65 74 61");
  Bytes file = ReadFile();
  ASSERT_EQ(file.size(), golden.size());
  EXPECT_EQ(Le32(ZlibCrc(file, 8)), Bytes(file.begin() + 4, file.begin() + 8)) << "CRC-32 over offset 8 to the end";
  std::fill(file.begin() + 4, file.begin() + 8, 0);
  EXPECT_EQ(sdktest::HexText(file.data(), file.size()), sdktest::HexText(golden.data(), golden.size()));
}

TEST_F(CacheFileTest, AnyByteChangedFromOffset8OnIsRejectedAndTheCacheKept) {
  Create();
  ASSERT_EQ(Add("alpha", 100 * kSecond), 1);
  ASSERT_EQ(Add("beta", 200 * kSecond), 1);
  ASSERT_EQ(Save(), 1);
  const Bytes saved = ReadFile();
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(Count(), 2);
  // This first load replaced the two entries with restored copies and freed the originals.
  // Clearing the list leaves it to show only frees that come from the rejected loads.
  Freed().clear();
  for (std::size_t offset = 0; offset < saved.size(); ++offset) {
    if (offset >= 4 && offset < 8) continue;  // the CRC itself
    Bytes changed = saved;
    // Flipping the low bit of each byte outside the CRC must break the CRC-32 check, so every one
    // of these loads returns 0.
    changed[offset] ^= 0x01;
    WriteFile(changed);
    EXPECT_EQ(Load(), 0) << "byte " << offset;
  }
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(Freed().empty()) << "a rejected file leaves the cache untouched";
}

TEST_F(CacheFileTest, LoadKeepsTheLifetimeThatRemainsByTheWallClock) {
  Create();
  ASSERT_EQ(Add("fifty", 50 * kSecond), 1);
  ASSERT_EQ(Add("five-hundred", 500 * kSecond), 1);
  ASSERT_EQ(Save(), 1);
  ASSERT_EQ(Add("unsaved", 500 * kSecond), 1);
  // The loaded lifetimes take away the 100 s that passed after the save. 50 - 100 is below zero,
  // so fifty is dropped, and five-hundred keeps 500 - 100 = 400 s.
  clock_.Advance(seconds(100));
  ASSERT_EQ(Load(), 1);
  // A successful load frees all the current entries first, including the one added after the save.
  EXPECT_EQ(Freed(), (cachetest::Strings{"fifty", "five-hundred", "unsaved"})) << "the old content is discarded";
  EXPECT_EQ(Count(), 1) << "the entry with 50 s left expired on the way";
  EXPECT_EQ(RemoveUntilExpiry("five-hundred"), 400 * kSecond);
}

TEST_F(CacheFileTest, LoadRestoresHitsStaleFlagAndRefreshSchedule) {
  Create(3600 * kSecond, 60 * kSecond);
  ASSERT_EQ(Add("k", 1000 * kSecond), 1);
  clock_.Advance(seconds(61));
  // Reporting the refresh doubles the interval to 120 s, so the next refresh falls at 60 + 120 =
  // 180 s after the add. The save keeps that schedule.
  ASSERT_EQ(Lookup("k").refreshDue, 1);  // interval 120 s, next refresh 180 s after the add
  ASSERT_EQ(Save(), 1);
  clock_.Advance(seconds(100));  // 161 s after the add
  ASSERT_EQ(Load(), 1);
  Found f = Lookup("k");
  EXPECT_EQ(f.refreshDue, 0);
  // After the load the entry is still marked stale from the report at 61 s, and at 161 s the next
  // refresh is not yet due.
  EXPECT_EQ(f.stale, 1);
  clock_.Advance(seconds(20));  // 181 s
  EXPECT_EQ(Lookup("k").refreshDue, 1);
  std::uint32_t hits = 0;
  void* data = nullptr;
  std::int64_t sinceAdded = 0;
  ASSERT_EQ(Drel_CacheRemoveEntry(cache_, "k", &data, &sinceAdded, nullptr, nullptr, &hits), 1);
  // Three hits: the lookups at 61 s, 161 s and 181 s. The add time comes back intact, so the entry
  // was added 181 s ago.
  EXPECT_EQ(hits, 3u);
  EXPECT_EQ(sinceAdded, 181 * kSecond);
}

TEST_F(CacheFileTest, AnEmptyCacheSavesOnlyTheHeaderAndLoadingItEmptiesTheCache) {
  Create();
  ASSERT_EQ(Save(), 1);
  const Bytes file = ReadFile();
  // With no entries the file is just the 48-byte header, and the count at offset 40 is 0.
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 44), Le32(0));
  ASSERT_EQ(Add("a", 100 * kSecond), 1);
  // Loading that file discards "a", which was added after the save.
  EXPECT_EQ(Load(), 1);
  EXPECT_EQ(Count(), 0);
}

TEST_F(CacheFileTest, LoadStopsAtARecordLargerThanTheWorkBufferAndKeepsTheRecordsBeforeIt) {
  Create();
  const std::string mebibyte(1 << 20, 'x');
  WriteCacheFile(4, Join({RecordBytes(100 * kSecond, 5, "first"), RecordBytes(200 * kSecond, 6, "second"),
                          RecordBytes(300 * kSecond, 1 << 20, mebibyte), RecordBytes(400 * kSecond, 5, "after")}));
  ASSERT_EQ(Add("old", 100 * kSecond), 1);
  // The third record declares 1 MiB, which is more than the 256-byte work buffer. Loading stops
  // there but still succeeds, keeping first and second, while "old" is discarded and "after" is
  // never read.
  EXPECT_EQ(Load(256), 1);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Lookup("first").hit, 1);
  EXPECT_EQ(Lookup("second").hit, 1);
  EXPECT_EQ(Lookup("after").hit, 0);
}

TEST_F(CacheFileTest, LoadEndsAtTheFirstDamagedRecordOrAtTheEndOfTheFile) {
  struct Case {
    const char* name;
    uint32_t count;
    Bytes records;
    int restored;
  };
  Bytes wrongMagic = RecordBytes(100 * kSecond, 3, "bad");
  wrongMagic[0] ^= 0xFF;
  const Bytes good = RecordBytes(100 * kSecond, 4, "good");
  // Every load returns 1 and keeps only what came before the damage. A count above the records
  // present ends at the end of the file, a count below them stops after that many records, and a
  // record already expired, here 5 us before the save, is skipped while the next one is still
  // restored.
  const Case cases[] = {
      {"a count above the records present", 1000, good, 1},
      {"a record cut short", 2, Join({good, Bytes(good.begin(), good.begin() + 40)}), 1},
      {"data cut short", 2, Join({good, Bytes(good.begin(), good.end() - 2)}), 1},
      {"a record without the entry magic", 3, Join({good, wrongMagic, RecordBytes(9 * kSecond, 4, "next")}), 1},
      {"a negative size", 2, Join({good, RecordBytes(100 * kSecond, -1, "")}), 1},
      {"an expired record is skipped, not an end", 2, Join({RecordBytes(-5, 3, "old"), good}), 1},
      {"a count below the records present", 1, Join({good, RecordBytes(9 * kSecond, 4, "more")}), 1},
  };
  Create();
  // Each load discards what the previous case restored, so Count reflects only the current file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCacheFile(c.count, c.records);
    EXPECT_EQ(Load(), 1);
    EXPECT_EQ(Count(), c.restored);
  }
}

TEST_F(CacheFileTest, RestoredDataThatCannotBeLinkedGoesToTheFreeCallback) {
  Create();
  WriteCacheFile(3, Join({RecordBytes(100 * kSecond, 4, "twin"), RecordBytes(200 * kSecond, 4, "twin"),
                          RecordBytes(300 * kSecond, 5, "other")}));
  ASSERT_EQ(Load(), 1);
  // Both "twin" records are restored, but the second cannot be linked because its key is already
  // present. It goes to the free callback, and the first, with 100 s, stays.
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Freed(), cachetest::Strings{"twin"});
  EXPECT_EQ(RemoveUntilExpiry("twin"), 100 * kSecond);
}

TEST_F(CacheFileTest, FilesThatCannotBeReadAreRefused) {
  Create();
  ASSERT_EQ(Add("kept", 100 * kSecond), 1);
  EXPECT_EQ(Drel_CacheLoad(cache_, "/nonexistent/ptx-cache.dat", RestoreKey, nullptr, 0), 0);
  WriteFile({});
  EXPECT_EQ(Load(), 0) << "empty";
  // 28 bytes with a CRC that matches them, yet still shorter than the 48-byte header.
  Bytes shortHeader = Join({Le32(0x43415348), Le32(0), Bytes(20, 0)});
  const Bytes crc = Le32(ZlibCrc(shortHeader, 8));
  std::copy(crc.begin(), crc.end(), shortHeader.begin() + 4);
  WriteFile(shortHeader);
  EXPECT_EQ(Load(), 0) << "shorter than the header, whatever its CRC";
  // None of the refused loads touched "kept".
  EXPECT_EQ(Count(), 1);
  unsigned char work[8];
  EXPECT_EQ(Drel_CacheSave(cache_, "/nonexistent/ptx-cache.dat", SaveKey, work), 0);
}

TEST_F(CacheFileTest, ASaveStoppedEarlyKeepsAFileThatLoads) {
  struct Case {
    const char* name;
    Drel_CacheSerializeFunc serialize;
    int restored;
  };
  const Case cases[] = {
      {"the serialiser stops at the second entry",
       [](void* data, void* work, int32_t* size) { return std::strcmp(static_cast<Item*>(data)->key, "b") == 0 ? -1 : SaveKey(data, work, size); },
       1},
      {"a size of 0 is a failed write",
       [](void* data, void* work, int32_t* size) {
         const int verdict = SaveKey(data, work, size);
         // The serialiser reports success but sets the size to 0, and the save treats that as a
         // failed write.
         if (std::strcmp(static_cast<Item*>(data)->key, "b") == 0) *size = 0;
         return verdict;
       },
       1},
      {"skipped entries are left out and the save goes on",
       [](void* data, void* work, int32_t* size) { return std::strcmp(static_cast<Item*>(data)->key, "b") == 0 ? 0 : SaveKey(data, work, size); },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create();
    for (const char* key : {"a", "b", "c"}) ASSERT_EQ(Add(key, 100 * kSecond), 1);
    unsigned char work[64];
    // Only skipping an entry lets the save finish and return 1. A stop or a size of 0 returns 0,
    // but the file written so far still loads.
    EXPECT_EQ(Drel_CacheSave(cache_, path_.c_str(), c.serialize, work), c.restored == 2 ? 1 : 0);
    const Bytes file = ReadFile();
    // The header keeps the count from before any entry was written, so loading relies on stopping
    // at the end of the file.
    EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 44), Le32(3)) << "the count when the save began";
    EXPECT_EQ(Load(), 1);
    EXPECT_EQ(Count(), c.restored);
    // Each case creates its own cache, so the old one is destroyed here and cache_ cleared to keep
    // the fixture destructor from destroying it twice.
    Drel_CacheDestroy(cache_);
    cache_ = nullptr;
  }
}
