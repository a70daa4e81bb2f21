/*
 * Tests the release of a handle's database object. A DatabaseBuilder fills the object, then an
 * explicit unload or handle destruction must free each section once, in a fixed order traced at
 * info level, and leave the download limits alone. FreedBlocks counts what went through the
 * object's free function, and the recorded log gives the freeing messages. Other tests cover a new
 * object's defaults, a borrowed header, a category-set array with a null slot, and an object
 * shared by two handles.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/tests/database/database_builder.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using sdktest::DatabaseBuilder;
using sdktest::FreedBlocks;

class DatabaseTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    CreateLoggedHandle();
    // Info level with the 0x10 mask is the setting under which the freeing traces compared below
    // are recorded.
    ASSERT_EQ(SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x10), SQ_OK);
    // The counts map is shared by every test; emptying it here keeps frees from earlier tests out
    // of this test's totals.
    FreedBlocks::Take();
  }

  sq_database& database() { return *handle_->database; }

  // Unloads under the write lock as handle destruction does.
  void Unload() {
    int unloaded = 0;
    {
      drel::WriteLockGuard guard(database().lock.get());
      sq_database_unload(handle_, &unloaded);
    }
    // The flag is 1 even when nothing was loaded, as the empty unload test relies on.
    EXPECT_EQ(unloaded, 1);
  }
};

std::string FreeingTrace(const sq_handle* handle) {
  char text[64];
  // The unload's first trace names the handle by its %p pointer; 64 bytes hold the text with room
  // for a 64-bit address.
  std::snprintf(text, sizeof text, "Attempting to free database for handle %p", static_cast<const void*>(handle));
  return text;
}

TEST_F(DatabaseTest, NewHandleHasAnEmptyObjectWithTheDefaultSizeLimitAndNoAgeLimit) {
  const sq_database& d = database();
  EXPECT_TRUE(d.lock.created());
  EXPECT_EQ(d.userCount, 1u);
  EXPECT_EQ(d.loadMode, 1u);
  EXPECT_EQ(d.descriptor, -1);
  EXPECT_EQ(d.downloadFlags, 1u);
  EXPECT_EQ(d.greatestAgeDays, 0xFFFFFFFFu);
  EXPECT_EQ(d.largestSizeKiB, 262144u);
  EXPECT_EQ(d.header, nullptr);
  EXPECT_EQ(sq_database_is_loaded(handle_), 0);
  EXPECT_EQ(sq_database_is_loaded_locked(handle_), 0);
  EXPECT_EQ(handle_->downloadFunction, &sq_database_download_func_default);
}

TEST_F(DatabaseTest, UnloadReleasesEveryTableInOrderAndKeepsTheLimits) {
  // /dev/null gives a real descriptor for the unload to close; F_GETFD returning -1 afterwards
  // shows that it was closed.
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  DatabaseBuilder builder;
  builder.Header({.checksum = 7, .created = 1000, .serial = 42, .flags = 0x200})
      .Table(&sq_database::categoryList, {1})
      .Table(&sq_database::category, {2})
      .Table(&sq_database::categoryMap, {3})
      .Table(&sq_database::urlIndex, {4})
      .Table(&sq_database::urlException, {5})
      .Table(&sq_database::reputation, {6})
      .Table(&sq_database::searchSite, {7})
      .Table(&sq_database::keyword, {8})
      .Table(&sq_database::tld, {9})
      .UrlDataChunk(0, {10})
      .UrlDataChunk(15, {11})
      .CategorySets({true})
      .Descriptor(file)
      .Expiry(5000);
  builder.Install(handle_);
  // Limits set after installation must survive the unload.
  database().greatestAgeDays = 7;
  database().largestSizeKiB = 1024;
  EXPECT_EQ(sq_database_is_loaded_locked(handle_), 1);
  // Drops the messages written so far, so only the unload's messages are compared.
  sdktest::TakeMessages(SQ_LOG_INFO);

  Unload();
  // The header is freed last, the category sets between the keyword and TLD tables, and the chunks
  // by index.
  const std::vector<std::string> expected = {
      FreeingTrace(handle_),
      "freeing category list table memory",
      "freeing category table memory",
      "freeing category map table memory",
      "freeing url index table memory",
      "freeing url exception table memory",
      "freeing reputation table table memory",
      "freeing search site table memory",
      "freeing keyword table memory",
      "freeing mapped_category_table memory",
      "freeing mapped_category_table memory array",
      "freeing TLD table memory",
      "freeing URL data chunk 0",
      "freeing URL data chunk 15",
      "freeing database header memory",
  };
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO), expected);
  // Pointers end up null, expiry 0 and descriptor -1, while the limits and user count stay; the 11
  // counted blocks below are the nine tables and two chunks.
  const sq_database& d = database();
  EXPECT_EQ(d.header, nullptr);
  EXPECT_EQ(d.expiryTime, 0u);
  EXPECT_EQ(d.descriptor, -1);
  EXPECT_EQ(fcntl(file, F_GETFD), -1) << "the database file is closed";
  EXPECT_EQ(d.categoryList.start, nullptr);
  EXPECT_EQ(d.urlData[15].end, nullptr);
  EXPECT_EQ(d.mappedCategoryTables, nullptr);
  EXPECT_EQ(d.greatestAgeDays, 7u);
  EXPECT_EQ(d.largestSizeKiB, 1024u);
  EXPECT_EQ(d.userCount, 1u);
  EXPECT_EQ(sq_database_is_loaded(handle_), 0);
  // The tables and chunks went through the free function; header and category sets did not.
  EXPECT_EQ(FreedBlocks::Take().size(), 11u);
}

TEST_F(DatabaseTest, BorrowedHeaderIsLeftAloneByTheUnload) {
  std::vector<unsigned char> header = sdktest::DatabaseHeaderBytes({.serial = 9});
  const std::vector<unsigned char> before = header;
  // The builder copies nothing for a borrowed header; the object points into the vector owned
  // here.
  DatabaseBuilder().BorrowedHeader(header.data()).Install(handle_);
  EXPECT_EQ(database().loadMode, 4u);
  Unload();
  EXPECT_EQ(database().header, nullptr);
  EXPECT_EQ(header, before) << "neither zeroed nor freed";
}

TEST_F(DatabaseTest, CategorySetArrayWithANullSlotFreesTheOtherRecordsAndTheArray) {
  // Slots true, false, true: the two records and the array are freed, and the null middle slot is
  // skipped.
  DatabaseBuilder().CategorySets({true, false, true}).Install(handle_);
  sdktest::TakeMessages(SQ_LOG_INFO);
  Unload();
  const std::vector<std::string> expected = {
      FreeingTrace(handle_),
      "freeing mapped_category_table memory",
      "freeing mapped_category_table memory",
      "freeing mapped_category_table memory array",
  };
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO), expected);
  EXPECT_EQ(database().mappedCategoryTables, nullptr);
}

TEST_F(DatabaseTest, UnloadOfNothingLoadedFreesNothing) {
  sdktest::TakeMessages(SQ_LOG_INFO);
  Unload();
  // Only the opening 'Attempting to free' trace is written.
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO).size(), 1u);
  EXPECT_TRUE(FreedBlocks::Take().empty());
}

TEST_F(DatabaseTest, DestroyedHandleFreesEverySectionOnce) {
  DatabaseBuilder builder;
  // urlIndex, tld and the 16 chunks give the 18 blocks counted below; the header and category sets
  // do not go through the counter.
  builder.Header({.serial = 3}).Table(&sq_database::urlIndex, {1, 2, 3}).Table(&sq_database::tld, {4});
  for (int chunk = 0; chunk < sqsdk::kUrlDataChunks; ++chunk) builder.UrlDataChunk(chunk, {5});
  builder.CategorySets({true, true});
  builder.Install(handle_);
  // Handle destruction performs the unload itself.
  ASSERT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  // The free function saw the 18 tables once each; AddressSanitizer would report a block
  // freed twice or one left behind.
  const auto freed = FreedBlocks::Take();
  EXPECT_EQ(freed.size(), 18u);
  for (const auto& [block, count] : freed) EXPECT_EQ(count, 1) << block;
}

TEST_F(DatabaseTest, SharedObjectIsUnloadedByItsLastUser) {
  sq_handle* second = nullptr;
  ASSERT_EQ(SQ_HandleCreate(&second, "serial-2", "client-2", "Product", "1.0"), SQ_OK);
  DatabaseBuilder().Header({.serial = 5}).Table(&sq_database::keyword, {1}).Install(handle_);
  // The second handle drops its own object and uses the first one's.
  sq_database_release(second);
  second->database = handle_->database;
  ++handle_->database->userCount;

  ASSERT_EQ(SQ_HandleDestroy(&handle_), SQ_OK);
  // With one user left, the object stays loaded.
  EXPECT_TRUE(FreedBlocks::Take().empty()) << "still in use";
  EXPECT_EQ(second->database->userCount, 1u);
  EXPECT_EQ(sq_database_is_loaded_locked(second), 1);
  // The owned header did not go through the free function, so the keyword table is the only block
  // counted.
  ASSERT_EQ(SQ_HandleDestroy(&second), SQ_OK);
  EXPECT_EQ(FreedBlocks::Take().size(), 1u) << "the keyword table, once";
}

}  // namespace
