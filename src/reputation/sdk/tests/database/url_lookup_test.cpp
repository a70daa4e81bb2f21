// Searches of the database's record sections, the TLD check, and the record of a URL text
// found through the URL index, also when the sections are corrupt.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/database/sq_url_data.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/sdk_fixture.h"

namespace {

// The arguments give a range from first up to but not including end; the result is the matching
// record's index, or -1.
TEST(DatabaseRecordSearch, FindsEqualKeysAndNeverReadsOutsideTheRange) {
  // Three 8-byte records; the range is handed over exactly so that ASan sees any read past it.
  const std::vector<unsigned char> bytes = {1, 1, 1, 1, 1, 1, 0, 0, 3, 3, 3, 3, 3, 3, 0, 0, 5, 5, 5, 5, 5, 5, 0, 0};
  // A heap copy of exactly 24 bytes, so any read past the last record falls outside the
  // allocation.
  auto records = std::make_unique<unsigned char[]>(bytes.size());
  std::memcpy(records.get(), bytes.data(), bytes.size());
  const unsigned char one[6] = {1, 1, 1, 1, 1, 1};
  const unsigned char three[6] = {3, 3, 3, 3, 3, 3};
  const unsigned char five[6] = {5, 5, 5, 5, 5, 5};
  const unsigned char four[6] = {4, 4, 4, 4, 4, 4};
  const unsigned char above[6] = {9, 9, 9, 9, 9, 9};
  const unsigned char below[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sq_db_find_url(records.get(), 0, 3, one), 0);
  EXPECT_EQ(sq_db_find_url(records.get(), 0, 3, three), 1);
  EXPECT_EQ(sq_db_find_url(records.get(), 0, 3, five), 2);
  EXPECT_EQ(sq_db_find_url(records.get(), 0, 3, four), -1);
  EXPECT_EQ(sq_db_find_url(records.get(), 0, 3, above), -1);
  EXPECT_EQ(sq_db_find_url(records.get(), 0, 3, below), -1);
  EXPECT_EQ(sq_db_find_url(records.get(), 1, 1, three), -1) << "an empty range";
  // The range [1, 2) holds only record 1, whose key is 3, so 5 is not found.
  EXPECT_EQ(sq_db_find_url(records.get(), 1, 2, five), -1) << "outside the range";
  EXPECT_EQ(sq_db_find_url(records.get(), 1, 3, five), 2);
}

TEST(DatabaseRecordSearch, EachSectionComparesItsOwnKeyWidth) {
  std::vector<unsigned char> exception(20, 0);
  // Exception records are 20 bytes, compared on their first 12. Byte 12 differs from the key but
  // lies beyond that width, so it still matches.
  std::memset(exception.data(), 7, 12);
  exception[12] = 0xFF;  // beyond the key
  unsigned char key[16];
  std::memset(key, 7, sizeof key);
  EXPECT_EQ(sq_db_find_exception(exception.data(), 0, 1, key), 0);
  std::vector<unsigned char> site(32, 7);
  // One 32-byte record of 7s matches a key of 16 sevens.
  EXPECT_EQ(sq_db_find_search_site(site.data(), 0, 1, key), 0);
  std::vector<unsigned char> tld(16, 7);
  // TLD records are compared on all 16 bytes, so one differing last byte is a miss.
  tld[15] = 8;
  EXPECT_EQ(sq_db_find_tld(tld.data(), 0, 1, key), -1) << "all 16 bytes count";
}

class UrlLookupTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    CreateLoggedHandle();
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &found_), SQ_OK);
  }
  void TearDown() override { SQ_CategoriesDestroy(handle_, &found_); }

  struct Found {
    int hit = 0;
    std::vector<std::uint32_t> categories;
    // Starts at 15, a value none of the rows use, so a lookup that writes no reputation would
    // stand out.
    std::int32_t reputation = 15;
    std::uint16_t flags = 0;
    std::uint32_t pathId = 0;
  };
  Found Fetch(const std::string& text, std::int32_t set = kAnyCategorySet) {
    unsigned char key[16];
    // The key is the text's 16-byte MD5 digest, the form the lookup searches by.
    Drel_Md5String(text.c_str(), key, sizeof key);
    Found found;
    found.hit = sq_fetch_url_data(handle_, text.c_str(), key, set, found_, &found.reputation, &found.flags,
                                  &found.pathId);
    found.categories.assign(found_->items.get(), found_->items.get() + found_->count);
    return found;
  }

  sq_categories* found_ = nullptr;
};

TEST_F(UrlLookupTest, TldListIsCheckedByCaseSensitiveDigest) {
  sdktest::DatabaseBuilder().Header({.flags = kHeaderFlagTldList}).Tlds({"COM", "NET", "ORG"}).Install(handle_);
  // TLDs are stored by the digest of their exact text, so "com" misses where "COM" hits.
  EXPECT_EQ(sq_check_tld(handle_, "COM"), 1);
  EXPECT_EQ(sq_check_tld(handle_, "ORG"), 1);
  EXPECT_EQ(sq_check_tld(handle_, "com"), 0);
  EXPECT_EQ(sq_check_tld(handle_, "TEST"), 0);
  int empty = -1;
  // With a database loaded the call returns 0 and writes the answer; with a null output it returns
  // 1.
  EXPECT_EQ(sq_tld_list_empty_no_lock(handle_, &empty), 0);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(sq_tld_list_empty_no_lock(handle_, nullptr), 1);
  // A null handle gives 0, not a match.
  EXPECT_EQ(sq_check_tld(nullptr, "COM"), 0);
}

TEST_F(UrlLookupTest, TldChecksWithoutDatabaseOrList) {
  EXPECT_EQ(sq_check_tld(handle_, "COM"), 0);
  int empty = -1;
  // Without a database the call returns 1.
  EXPECT_EQ(sq_tld_list_empty_no_lock(handle_, &empty), 1) << "no database";
  sdktest::DatabaseBuilder().Header({.flags = kHeaderFlagTldList}).Tlds({}).Install(handle_);
  EXPECT_EQ(sq_check_tld(handle_, "COM"), 0);
  EXPECT_EQ(sq_tld_list_empty_no_lock(handle_, &empty), 0);
  EXPECT_EQ(empty, 1);
}

TEST_F(UrlLookupTest, DatabaseWithoutTldFlagIsNotEmpty) {
  // Without the TLD-list flag in the header, the list counts as not empty even though it has no
  // entries.
  sdktest::DatabaseBuilder().Header({}).Tlds({}).Install(handle_);
  int empty = -1;
  EXPECT_EQ(sq_tld_list_empty_no_lock(handle_, &empty), 0);
  EXPECT_EQ(empty, 0);
}

TEST_F(UrlLookupTest, RecordsAndExceptionsGiveTheirValues) {
  sdktest::DatabaseBuilder()
      .Header({})
      .UrlRows({sdktest::Row("site.test", {7, 9}, -40, 0x2), sdktest::Row("path.test", {3}, 20, 0x50, 77),
                sdktest::Row("plain.test", {}, 5), sdktest::UnratedRow("unrated.test", 9)})
      .Install(handle_);
  auto found = Fetch("site.test");
  EXPECT_EQ(found.hit, 1);
  EXPECT_EQ(found.categories, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(found.reputation, -40);
  EXPECT_EQ(found.flags, 0x2);
  found = Fetch("path.test");
  EXPECT_EQ(found.hit, 1);
  EXPECT_EQ(found.categories, std::vector<std::uint32_t>{3});
  EXPECT_EQ(found.reputation, 20);
  EXPECT_EQ(found.flags, 0x50);
  // The second row's flags 0x50 and path id 77 come back through the flags and pathId outputs.
  EXPECT_EQ(found.pathId, 77u);
  EXPECT_EQ(Fetch("plain.test").reputation, 5);
  found = Fetch("unrated.test");
  EXPECT_EQ(found.hit, 1);
  // An unrated row is still a hit, just with no categories.
  EXPECT_TRUE(found.categories.empty());
  EXPECT_EQ(Fetch("other.test").hit, 0);
  // Set 0 matches these rows, while set 4 misses; the default kAnyCategorySet matches either.
  EXPECT_EQ(Fetch("site.test", 0).hit, 1) << "the set's own id";
  EXPECT_EQ(Fetch("site.test", 4).hit, 0) << "another set id";
}

// Each corruption of outside data is found and counts as not found.
TEST_F(UrlLookupTest, CorruptSectionsCountAsNotFound) {
  // ex.test carries flag 0x20; the last two corruptions cut the reputation and exception sections
  // to make its lookup fail.
  const std::vector<sdktest::UrlRow> rows = {sdktest::Row("site.test", {7}, 1), sdktest::Row("ex.test", {8}, 2, 0x20)};
  unsigned char key[16];
  Drel_Md5String("site.test", key, sizeof key);
  // The digest's first two bytes pick the bucket: bytes 0x12 and 0x34 would give 0x1234 = 4660.
  // Index entries p and p + 1 bound site.test's bucket.
  const std::size_t prefix = static_cast<std::size_t>(key[0]) * 256 + key[1];
  struct Corruption {
    const char* what;
    const char* text;
    void (*apply)(sq_database&, std::size_t prefix);
  };
  const Corruption corruptions[] = {
      {"an index running backwards", "site.test",
       [](sq_database& db, std::size_t p) {
         // A bucket starting at 5 and ending at 0 runs backwards.
         auto* index = reinterpret_cast<std::uint32_t*>(db.urlIndex.start);
         index[p + 1] = 0;
         index[p] = 5;
       }},
      {"a bucket past its chunk", "site.test",
       [](sq_database& db, std::size_t p) { reinterpret_cast<std::uint32_t*>(db.urlIndex.start)[p + 1] += 50; }},
      {"a short index", "site.test", [](sq_database& db, std::size_t) { db.urlIndex.end = db.urlIndex.start + 4000; }},
      {"a list number past the set", "site.test",
       [](sq_database& db, std::size_t) { db.mappedCategoryTables[0]->count = 0; }},
      {"a short reputation section", "ex.test",
       [](sq_database& db, std::size_t) { db.reputation.end = db.reputation.start + 1; }},
      {"an exception section without the record", "ex.test",
       [](sq_database& db, std::size_t) { db.urlException.end = db.urlException.start; }},
  };
  for (const auto& corruption : corruptions) {
    // Each corruption starts from a freshly built database, so no damage carries over from the
    // previous one.
    sq_database_unload(handle_, nullptr);
    sdktest::DatabaseBuilder().Header({}).UrlRows(rows).Install(handle_);
    // The hit is confirmed first, so a miss afterwards comes from the corruption alone.
    ASSERT_EQ(Fetch(corruption.text).hit, 1) << corruption.what;
    corruption.apply(*handle_->database, prefix);
    EXPECT_EQ(Fetch(corruption.text).hit, 0) << corruption.what;
  }
  sq_database_unload(handle_, nullptr);
}

}  // namespace
