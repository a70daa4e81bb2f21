/*
 * Tests the SDK's category sets: items kept in ascending unsigned order without duplicates, growth
 * in steps of eight, copying into a caller's buffer with its size rules, emptying, copying between
 * sets, and the refusal of bad arguments with their logged messages. The fixture creates a logged
 * handle and one set per test and destroys the set afterwards unless the test already did. Tests
 * read items through Items, which asks for up to 32 and trims to the count returned.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using Ids = std::vector<uint32_t>;

class CategoriesTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    CreateLoggedHandle();
    ASSERT_EQ(SQ_CategoriesCreate(handle_, &set_), SQ_OK);
  }
  void TearDown() override {
    if (set_ != nullptr) {
      EXPECT_EQ(SQ_CategoriesDestroy(handle_, &set_), SQ_OK);
    }
  }

  // Offers room for 32 ids, then shrinks the vector to the count the call wrote back.
  Ids Items(const sq_categories* set) {
    Ids ids(32);
    int32_t count = static_cast<int32_t>(ids.size());
    EXPECT_EQ(SQ_CategoriesToArray(handle_, set, ids.data(), &count), SQ_OK);
    ids.resize(static_cast<std::size_t>(count));
    return ids;
  }

  sq_categories* set_ = nullptr;
};

}  // namespace

TEST_F(CategoriesTest, KeepsCategoriesAscendingWithoutDuplicates) {
  const struct {
    Ids added;
    Ids items;
  } cases[] = {
      {{5, 3, 9, 3}, {3, 5, 9}},
      {{0xFFFFFFFF, 0, 0x80000000, 1}, {0, 1, 0x80000000, 0xFFFFFFFF}},
      {{}, {}},
  };
  // Each row starts from an empty set; the extreme values show that ordering is unsigned,
  // 0x80000000 after 1.
  for (const auto& c : cases) {
    ASSERT_EQ(SQ_CategoriesCategoryRemoveAll(handle_, set_), SQ_OK);
    for (uint32_t id : c.added) EXPECT_EQ(SQ_CategoriesCategoryAdd(handle_, set_, id), SQ_OK) << id;
    EXPECT_EQ(Items(set_), c.items);
    for (uint32_t id : c.items) EXPECT_EQ(sq_categories_category_is_member(handle_, set_, id), 1) << id;
    EXPECT_EQ(sq_categories_category_is_member(handle_, set_, 4), 0);
  }
}

TEST_F(CategoriesTest, TheNinthCategoryGrowsTheSetByEight) {
  SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  // The internal add answers 1, and eight ids fit the starting capacity of 8.
  for (uint32_t id = 1; id <= 8; ++id) ASSERT_EQ(sq_categories_add_category(handle_, set_, id * 10), 1);
  EXPECT_EQ(set_->capacity, 8);
  sdktest::TakeMessages(SQ_LOG_INFO);
  // The ninth id grows capacity from 8 to 16, logs two info messages, and 5 lands first so the
  // order stays ascending.
  ASSERT_EQ(sq_categories_add_category(handle_, set_, 5), 1);
  EXPECT_EQ(set_->capacity, 16);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO), (std::vector<std::string>{"Reallocating space for 16 categories (from 8)",
                                                          "Successfully reallocated space for 16 categories (from 8)"}));
  EXPECT_EQ(Items(set_), (Ids{5, 10, 20, 30, 40, 50, 60, 70, 80}));
  // A duplicate still answers 1 and logs the id in hex, 10 as 0xa.
  ASSERT_EQ(sq_categories_add_category(handle_, set_, 10), 1);
  EXPECT_EQ(sdktest::TakeMessages(SQ_LOG_INFO), std::vector<std::string>{"Category 0xa is already set"});
}

TEST_F(CategoriesTest, ToArrayNeedsRoomForEveryCategory) {
  for (uint32_t id : {7u, 8u, 9u}) ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, set_, id), SQ_OK);
  const struct {
    int32_t room;
    int result;
    int32_t count;
    Ids copied;
  } cases[] = {
      {2, SQ_BUFFER_TOO_SMALL, 3, {0, 0}},
      {3, SQ_OK, 3, {7, 8, 9}},
      {5, SQ_OK, 3, {7, 8, 9, 0, 0}},
  };
  for (const auto& c : cases) {
    Ids array(static_cast<std::size_t>(c.room));
    int32_t count = c.room;
    EXPECT_EQ(SQ_CategoriesToArray(handle_, set_, array.data(), &count), c.result) << c.room;
    EXPECT_EQ(count, c.count) << c.room;
    EXPECT_EQ(array, c.copied) << c.room;
  }
}

TEST_F(CategoriesTest, RemoveAllKeepsTheStorage) {
  for (uint32_t id = 0; id < 12; ++id) ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, set_, id), SQ_OK);
  ASSERT_EQ(SQ_CategoriesCategoryRemoveAll(handle_, set_), SQ_OK);
  for (uint32_t id = 0; id < 12; ++id) EXPECT_EQ(sq_categories_category_is_member(handle_, set_, id), 0);
  // Twelve items grew capacity to 16, and emptying keeps it.
  EXPECT_EQ(set_->capacity, 16);
  EXPECT_EQ(Items(set_), Ids{});
}

TEST_F(CategoriesTest, CopyGivesTheDestinationTheSourcesItemsAndCapacity) {
  sq_categories* copy = nullptr;
  ASSERT_EQ(SQ_CategoriesCreate(handle_, &copy), SQ_OK);
  ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, copy, 99), SQ_OK);
  for (uint32_t id = 20; id > 10; --id) ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, set_, id), SQ_OK);
  // The copy's item 99 is replaced by the source's ten items and it takes capacity 16.
  ASSERT_EQ(SQ_CategoriesCopy(handle_, set_, copy), SQ_OK);
  EXPECT_EQ(Items(copy), Items(set_));
  EXPECT_EQ(copy->capacity, 16);
  ASSERT_EQ(SQ_CategoriesCategoryAdd(handle_, copy, 1), SQ_OK);
  EXPECT_EQ(sq_categories_category_is_member(handle_, set_, 1), 0) << "the copy owns its items";
  // Copying a set onto itself keeps its ten items.
  EXPECT_EQ(SQ_CategoriesCopy(handle_, set_, set_), SQ_OK) << "a set copied onto itself stays";
  EXPECT_EQ(Items(set_).size(), 10u);
  EXPECT_EQ(SQ_CategoriesDestroy(handle_, &copy), SQ_OK);
}

TEST_F(CategoriesTest, BadArgumentsAreRefusedWithTheirMessages) {
  sq_categories dead;
  dead.magic = 0;
  uint32_t array[4];
  int32_t count = 4;
  sq_categories* none = nullptr;
  // The calls run while the array is built, row by row, so the logged messages come in row order.
  const struct {
    const char* name;
    int result;
    const char* message;
  } cases[] = {
      {"create without out pointer", SQ_CategoriesCreate(handle_, nullptr), "Invalid (NULL) categories parameter"},
      {"destroy without pointer", SQ_CategoriesDestroy(handle_, nullptr), "NULL categories parameter"},
      {"destroy a null set", SQ_CategoriesDestroy(handle_, &none), "Invalid categories object"},
      {"copy from a dead set", SQ_CategoriesCopy(handle_, &dead, set_), "Invalid source categories parameter"},
      {"copy to a dead set", SQ_CategoriesCopy(handle_, set_, &dead), "Invalid destination categories parameter"},
      {"array of a dead set", SQ_CategoriesToArray(handle_, &dead, array, &count), "Invalid categories parameter"},
      {"array without array", SQ_CategoriesToArray(handle_, set_, nullptr, &count), "Invalid cat_arry parameter"},
      {"array without count", SQ_CategoriesToArray(handle_, set_, array, nullptr), "Invalid num_cats parameter"},
      {"add to a dead set", SQ_CategoriesCategoryAdd(handle_, &dead, 1), "Invalid categories parameter"},
      {"empty a dead set", SQ_CategoriesCategoryRemoveAll(handle_, &dead), "Invalid categories parameter"},
  };
  const auto errors = sdktest::TakeMessages(SQ_LOG_ERROR);
  ASSERT_EQ(errors.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, SQ_ERROR) << cases[i].name;
    EXPECT_EQ(errors[i], cases[i].message) << cases[i].name;
  }
  // Refused without a handle, and the set stays empty.
  EXPECT_EQ(SQ_CategoriesCategoryAdd(nullptr, set_, 1), SQ_ERROR) << "no handle";
  EXPECT_EQ(Items(set_), Ids{});
}

TEST_F(CategoriesTest, DestroyingTwiceIsRefusedTheSecondTime) {
  SQ_LogLevelSet(handle_, SQ_LOG_FUNCTION, SQ_LOG_AREAS_ALL);
  ASSERT_EQ(SQ_CategoriesDestroy(handle_, &set_), SQ_OK);
  EXPECT_EQ(set_, nullptr);
  EXPECT_EQ(SQ_CategoriesDestroy(handle_, &set_), SQ_ERROR);
  const auto records = sdktest::RecordedLog::Take();
  ASSERT_FALSE(records.empty());
  // The last log record of the refused second destroy is expected to contain Returning 1.
  EXPECT_NE(records.back().text.find("Returning 1"), std::string::npos);
}
