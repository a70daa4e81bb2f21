/*
 * Exercises an intrusive doubly linked list that hands back the very pointers callers append. The
 * fixture creates one list and four zeroed items valued 0 to 3; Values follows First then Next
 * until null to read the order, and Count reads the length. The tests cover popping the last node,
 * stepping from or removing nodes not in the list, stopping a walk early, and refusal of a null
 * list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "reputation/sdk/containers/drel_list.h"

namespace {

// links comes first, so an item's address is its node's address; the tests cast list pointers back
// to ListItem and read links directly.
struct ListItem {
  Drel_ListNode links;
  int value;
};

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Drel_ListCreate(&list_), 1);
    for (int i = 0; i < 4; ++i) items_[i].value = i;
  }
  void TearDown() override { Drel_ListDestroy(list_); }

  std::vector<int> Values() {
    std::vector<int> values;
    for (void* n = Drel_ListFirst(list_); n != nullptr; n = Drel_ListNext(list_, n))
      values.push_back(static_cast<ListItem*>(n)->value);
    return values;
  }

  int Count() {
    // Seeded with -1 so a count call that fails shows up rather than passing for an empty list.
    int32_t count = -1;
    EXPECT_EQ(Drel_ListCount(list_, &count), 1);
    return count;
  }

  Drel_List* list_ = nullptr;
  ListItem items_[4] = {};
};

}  // namespace

TEST_F(ListTest, PoppingTheOnlyNodeClearsItsLinks) {
  ASSERT_EQ(Drel_ListAppend(list_, &items_[0]), 1);
  void* popped = Drel_ListPopFront(list_);
  EXPECT_EQ(popped, &items_[0]);
  // A popped node has both links cleared, so it can be appended again.
  EXPECT_EQ(items_[0].links.previous, nullptr);
  EXPECT_EQ(items_[0].links.next, nullptr);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Drel_ListPopFront(list_), nullptr);
}

TEST_F(ListTest, RemoveAndNextOnlyTouchNodesOfTheList) {
  for (int i = 0; i < 3; ++i) Drel_ListAppend(list_, &items_[i]);
  EXPECT_EQ(Drel_ListNext(list_, &items_[2]), nullptr) << "the tail has no next";
  // items_[3] was never appended: Next on it gives null, and removing it still returns 1 without
  // changing the list.
  EXPECT_EQ(Drel_ListNext(list_, &items_[3]), nullptr) << "a stranger has no next";
  EXPECT_EQ(Drel_ListRemove(list_, &items_[3]), 1);
  EXPECT_EQ(Values(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Drel_ListRemove(list_, &items_[1]), 1);
  EXPECT_EQ(Values(), (std::vector<int>{0, 2}));
  EXPECT_EQ(Drel_ListRemove(list_, &items_[2]), 1);
  EXPECT_EQ(Drel_ListAppend(list_, &items_[3]), 1);
  EXPECT_EQ(Values(), (std::vector<int>{0, 3}));
  EXPECT_EQ(Count(), 2);
}

TEST_F(ListTest, WalkStopsAtTheFirstNonZeroAnswer) {
  for (auto& item : items_) Drel_ListAppend(list_, &item);
  std::vector<int> visited;
  auto stopAtTwo = [](void* node, void* context) {
    auto* seen = static_cast<std::vector<int>*>(context);
    seen->push_back(static_cast<ListItem*>(node)->value);
    return static_cast<ListItem*>(node)->value == 2 ? 1 : 0;
  };
  // Walk returns 0 when a callback stops it and 1 when it reaches the end.
  EXPECT_EQ(Drel_ListWalk(list_, stopAtTwo, &visited), 0);
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
  visited.clear();
  // The next link is read before each call: a callback that clears it does not end the walk.
  auto unlinkEach = [](void* node, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(static_cast<ListItem*>(node)->value);
    static_cast<ListItem*>(node)->links.next = nullptr;
    return 0;
  };
  EXPECT_EQ(Drel_ListWalk(list_, unlinkEach, &visited), 1);
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3}));
}

TEST(List, InvalidListsAreRefused) {
  int32_t count = 0;
  ListItem item{};
  EXPECT_EQ(Drel_ListCreate(nullptr), 0);
  EXPECT_EQ(Drel_ListAppend(nullptr, &item), 0);
  EXPECT_EQ(Drel_ListPopFront(nullptr), nullptr);
  EXPECT_EQ(Drel_ListRemove(nullptr, &item), 0);
  EXPECT_EQ(Drel_ListFirst(nullptr), nullptr);
  EXPECT_EQ(Drel_ListCount(nullptr, &count), 0);
  EXPECT_EQ(Drel_ListWalk(nullptr, [](void*, void*) { return 0; }, nullptr), 0);
  Drel_ListDestroy(nullptr);
}
