/*
 * Exercises a red-black tree keyed by signed 64-bit numbers, with a sentinel node standing for
 * every empty child, and checks its shape directly through RedBlackInvariantsHold. Keys order by
 * the sign of their wrapping difference unless a compare is set on an empty tree; after that nodes
 * order by data, and the key argument of lookups carries a pointer to probe data. Walk callbacks
 * return nonzero to go on, Destroy hands each data to a callback, and calls on a null or
 * wrong-magic tree fail and print a message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/containers/drel_tree.h"
#include "reputation/sdk/containers/drel_tree_record.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

// Black height of the subtree, or -1 when a red-black rule or a link is broken below it.
int CheckSubtree(const Drel_Tree& tree, const Drel_TreeNode* node, int* nodes) {
  const Drel_TreeNode* nil = &tree.sentinel;
  // The sentinel counts as one black level, so a black node with two empty children returns 2 and
  // a red one returns 1.
  if (node == nil) return 1;
  ++*nodes;
  if (node->colour != drel::kRed && node->colour != drel::kBlack) return -1;
  for (const Drel_TreeNode* child : {node->left, node->right}) {
    if (child != nil && child->parent != node) return -1;
    if (node->colour == drel::kRed && child->colour == drel::kRed) return -1;
  }
  const int left = CheckSubtree(tree, node->left, nodes);
  const int right = CheckSubtree(tree, node->right, nodes);
  // A failed right subtree returns -1, which never equals a valid left height of at least 1, so
  // this one test covers both sides.
  if (left < 0 || left != right) return -1;
  return left + (node->colour == drel::kBlack ? 1 : 0);
}

::testing::AssertionResult RedBlackInvariantsHold(const Drel_Tree& tree) {
  if (tree.sentinel.colour != drel::kBlack) return ::testing::AssertionFailure() << "red sentinel";
  if (tree.root->colour != drel::kBlack) return ::testing::AssertionFailure() << "red root";
  if (tree.root != &tree.sentinel && tree.root->parent != &tree.sentinel) return ::testing::AssertionFailure() << "root parent";
  int nodes = 0;
  if (CheckSubtree(tree, tree.root, &nodes) < 0) return ::testing::AssertionFailure() << "colour, height or links broken";
  // The count must match the nodes reached, so a node dropped during rebalancing is caught.
  if (nodes != tree.count) return ::testing::AssertionFailure() << nodes << " nodes, count " << tree.count;
  return ::testing::AssertionSuccess();
}

struct Visit {
  std::vector<int64_t> keys;
  std::vector<void*> data;
  std::size_t stopAfter = std::numeric_limits<std::size_t>::max();
};

int RecordVisit(int64_t key, void* data, void* context) {
  auto* visit = static_cast<Visit*>(context);
  visit->keys.push_back(key);
  visit->data.push_back(data);
  // Returns 1 to continue and 0 once stopAfter keys are gathered: with stopAfter 2 the second key
  // makes the size 2 and ends the walk.
  return visit->keys.size() < visit->stopAfter ? 1 : 0;
}

using sdktest::Tag;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Drel_TreeCreate(&tree_), 1); }
  // SetUp can fail before tree_ is set, and then no destroy is attempted.
  void TearDown() override {
    if (tree_ != nullptr) {
      EXPECT_EQ(Drel_TreeDestroy(tree_, nullptr), 1);
    }
  }

  std::vector<int64_t> Keys() {
    Visit visit;
    EXPECT_EQ(Drel_TreeWalk(tree_, RecordVisit, &visit), 1);
    return visit.keys;
  }

  Drel_Tree* tree_ = nullptr;
};

// Once set as the compare, both arguments are C strings, the probe and a node's data, and the sign
// of strcmp gives the order.
int CompareText(const void* probe, const void* nodeData) {
  return std::strcmp(static_cast<const char*>(probe), static_cast<const char*>(nodeData));
}

}  // namespace

TEST_F(TreeTest, WalksInKeyOrderAndRefusesDuplicates) {
  for (int64_t key : {5, 3, 8}) ASSERT_EQ(Drel_TreeInsert(tree_, key, Tag(key * 10)), 1);
  EXPECT_EQ(Drel_TreeInsert(tree_, 5, Tag(99)), 0);
  EXPECT_EQ(Drel_TreeCount(tree_), 3);
  EXPECT_EQ(Keys(), (std::vector<int64_t>{3, 5, 8}));
  void* data = nullptr;
  ASSERT_EQ(Drel_TreeFind(tree_, 5, &data), 1);
  EXPECT_EQ(data, Tag(50)) << "the refused duplicate changed nothing";
  EXPECT_EQ(Drel_TreeFind(tree_, 4, &data), 0);
}

// Keys compare by the sign of their wrapping difference.
TEST(Tree, KeysCompareByWrappingDifference) {
  struct Case {
    int64_t first, second;
    std::vector<int64_t> walked;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // With first 0 and second -1, 0 - (-1) is 1, so -1 walks first; min - max wraps to 1, so max
  // walks before min, unlike plain integer order.
  const Case cases[] = {
      {0, -1, {-1, 0}},
      {100, -100, {-100, 100}},
      {min, max, {max, min}},  // max - min wraps to -1
  };
  for (const auto& c : cases) {
    Drel_Tree* tree = nullptr;
    ASSERT_EQ(Drel_TreeCreate(&tree), 1);
    Drel_TreeInsert(tree, c.first, nullptr);
    Drel_TreeInsert(tree, c.second, nullptr);
    Visit visit;
    Drel_TreeWalk(tree, RecordVisit, &visit);
    EXPECT_EQ(visit.keys, c.walked) << c.first << " " << c.second;
    Drel_TreeDestroy(tree, nullptr);
  }
}

TEST_F(TreeTest, RemovingANodeWithTwoChildrenReturnsItsOwnData) {
  for (int64_t key : {50, 30, 70, 20, 40, 60, 80}) ASSERT_EQ(Drel_TreeInsert(tree_, key, Tag(key + 1000)), 1);
  // Both children must exist, so the root removed below is a node with two children.
  ASSERT_NE(tree_->root->left, &tree_->sentinel);
  ASSERT_NE(tree_->root->right, &tree_->sentinel);
  const int64_t rootKey = tree_->root->key;
  void* data = nullptr;
  ASSERT_EQ(Drel_TreeRemove(tree_, rootKey, &data), 1);
  EXPECT_EQ(data, Tag(rootKey + 1000));
  EXPECT_EQ(Keys(), (std::vector<int64_t>{20, 30, 40, 60, 70, 80}));
  EXPECT_TRUE(RedBlackInvariantsHold(*tree_));
  EXPECT_EQ(Drel_TreeRemove(tree_, rootKey, &data), 0);
}

TEST_F(TreeTest, FirstAndPopFirst) {
  int64_t key = -7;
  void* data = Tag(-7);
  // On an empty tree both calls return 0 and leave key and data as they were.
  EXPECT_EQ(Drel_TreePopFirst(tree_, &key, &data), 0);
  EXPECT_EQ(Drel_TreeFirst(tree_, &key, &data), 0);
  EXPECT_EQ(key, -7);
  EXPECT_EQ(data, Tag(-7));

  for (int64_t k : {9, 4, 6}) Drel_TreeInsert(tree_, k, Tag(k));
  ASSERT_EQ(Drel_TreeFirst(tree_, &key, &data), 1);
  EXPECT_EQ(key, 4);
  // Either output may be null; after 4 is popped the smallest key left is 6.
  ASSERT_EQ(Drel_TreePopFirst(tree_, &key, nullptr), 1);
  EXPECT_EQ(key, 4);
  ASSERT_EQ(Drel_TreePopFirst(tree_, nullptr, &data), 1);
  EXPECT_EQ(data, Tag(6));
  EXPECT_EQ(Drel_TreeCount(tree_), 1);
}

TEST_F(TreeTest, WalkStopsWhenTheCallbackSaysSo) {
  for (int64_t k = 1; k <= 5; ++k) Drel_TreeInsert(tree_, k, nullptr);
  Visit visit;
  visit.stopAfter = 2;
  EXPECT_EQ(Drel_TreeWalk(tree_, RecordVisit, &visit), 0);
  EXPECT_EQ(visit.keys, (std::vector<int64_t>{1, 2}));
}

TEST_F(TreeTest, OrdersByDataOnceACompareIsSet) {
  ASSERT_EQ(Drel_TreeSetCompare(tree_, CompareText), 1);
  const char* words[] = {"pear", "apple", "fig"};
  // The key 123 is ignored once a compare is set, and the walk reports key 0 for every node.
  for (const char* w : words) ASSERT_EQ(Drel_TreeInsert(tree_, 123, const_cast<char*>(w)), 1);
  // Refused because the compare finds an equal string, though the key differs.
  EXPECT_EQ(Drel_TreeInsert(tree_, 0, const_cast<char*>("fig")), 0);
  Visit visit;
  Drel_TreeWalk(tree_, RecordVisit, &visit);
  ASSERT_EQ(visit.data.size(), 3u);
  EXPECT_STREQ(static_cast<char*>(visit.data[0]), "apple");
  EXPECT_STREQ(static_cast<char*>(visit.data[2]), "pear");
  EXPECT_EQ(visit.keys, (std::vector<int64_t>{0, 0, 0}));

  const std::string probe = "fig";
  void* found = nullptr;
  // The key argument carries a pointer to a separate copy of "fig", so the match is by string
  // content, not by address.
  ASSERT_EQ(Drel_TreeFind(tree_, reinterpret_cast<int64_t>(probe.c_str()), &found), 1);
  EXPECT_EQ(found, words[2]);
  ASSERT_EQ(Drel_TreeRemove(tree_, reinterpret_cast<int64_t>(probe.c_str()), &found), 1);
  EXPECT_EQ(found, words[2]);
}

TEST_F(TreeTest, CompareCanOnlyBeSetWhileEmpty) {
  Drel_TreeInsert(tree_, 2, nullptr);
  Drel_TreeInsert(tree_, 1, nullptr);
  // Refused because nodes exist, and the order stays by key.
  EXPECT_EQ(Drel_TreeSetCompare(tree_, CompareText), 0);
  EXPECT_EQ(Keys(), (std::vector<int64_t>{1, 2}));
}

TEST_F(TreeTest, RedBlackInvariantsHoldThroughRandomInsertsAndRemoves) {
  // A fixed seed keeps the run repeatable; keys 0 to 399 make repeats common, and about two steps
  // in three insert.
  std::mt19937 random(1000);
  std::set<int64_t> expected;
  for (int i = 0; i < 1000; ++i) {
    const int64_t key = static_cast<int64_t>(random() % 400);
    if (random() % 3 != 0) {
      // Insert returns 1 exactly when the model set did not yet hold the key.
      EXPECT_EQ(Drel_TreeInsert(tree_, key, Tag(key)), expected.insert(key).second ? 1 : 0);
    } else {
      void* data = nullptr;
      const bool present = expected.erase(key) != 0;
      ASSERT_EQ(Drel_TreeRemove(tree_, key, &data), present ? 1 : 0);
      if (present) {
        EXPECT_EQ(data, Tag(key));
      }
    }
    ASSERT_TRUE(RedBlackInvariantsHold(*tree_)) << "after operation " << i;
  }
  EXPECT_EQ(Keys(), std::vector<int64_t>(expected.begin(), expected.end()));
  for (int64_t k = 0; k < 1000; ++k) Drel_TreeInsert(tree_, 1000 + k, nullptr);  // ascending run
  EXPECT_TRUE(RedBlackInvariantsHold(*tree_));
  while (Drel_TreePopFirst(tree_, nullptr, nullptr) == 1) ASSERT_TRUE(RedBlackInvariantsHold(*tree_));
}

TEST(Tree, DestroyHandsEveryDataToTheCallback) {
  // Static so the capture-less lambda below, which must convert to a plain function pointer, can
  // reach it; cleared in case the test runs again.
  static std::multiset<std::intptr_t> destroyed;
  destroyed.clear();
  Drel_Tree* tree = nullptr;
  ASSERT_EQ(Drel_TreeCreate(&tree), 1);
  for (std::intptr_t k = 1; k <= 20; ++k) Drel_TreeInsert(tree, k, Tag(k));
  EXPECT_EQ(Drel_TreeDestroy(tree, [](void* data) { destroyed.insert(reinterpret_cast<std::intptr_t>(data)); }), 1);
  EXPECT_EQ(destroyed.size(), 20u);
  EXPECT_EQ(*destroyed.begin(), 1);
  EXPECT_EQ(*destroyed.rbegin(), 20);
}

TEST(Tree, InvalidTreesAreRefusedAndReported) {
  Drel_Tree wrong;
  // Setting magic to 0 makes this tree fail the validity check like a null pointer.
  wrong.magic = 0;
  for (Drel_Tree* tree : {static_cast<Drel_Tree*>(nullptr), &wrong}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Drel_TreeFirst(tree, nullptr, nullptr), 0);
    EXPECT_EQ(Drel_TreeWalk(tree, RecordVisit, nullptr), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid tree\nInvalid tree\n");
    EXPECT_EQ(Drel_TreeInsert(tree, 1, nullptr), 0);
    EXPECT_EQ(Drel_TreeFind(tree, 1, nullptr), 0);
    EXPECT_EQ(Drel_TreeRemove(tree, 1, nullptr), 0);
    EXPECT_EQ(Drel_TreeSetCompare(tree, CompareText), 0);
    EXPECT_EQ(Drel_TreeDestroy(tree, nullptr), 0);
  }
  EXPECT_EQ(Drel_TreeCreate(nullptr), 0);

  Drel_Tree* tree = nullptr;
  ASSERT_EQ(Drel_TreeCreate(&tree), 1);
  ::testing::internal::CaptureStdout();
  // A null walk function is refused with -1 and its own message.
  EXPECT_EQ(Drel_TreeWalk(tree, nullptr, nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Walk function is NULL\n");
  Drel_TreeDestroy(tree, nullptr);
}

// Several threads insert and remove their own keys in one shared tree.
TEST(TreeThreads, SharedTreeStaysConsistent) {
  Drel_Tree* tree = nullptr;
  ASSERT_EQ(Drel_TreeCreate(&tree), 1);
  constexpr int kThreads = 4;
  constexpr int kKeys = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Thread t owns keys t*300 to t*300+299 and removes the even ones, so 150 stay per thread and
    // 600 in all; the finds of keys 0 to 49 may overlap thread 0's changes.
    threads.emplace_back([tree, t] {
      for (int i = 0; i < kKeys; ++i) Drel_TreeInsert(tree, t * kKeys + i, nullptr);
      for (int i = 0; i < kKeys; i += 2) Drel_TreeRemove(tree, t * kKeys + i, nullptr);
      for (int i = 0; i < 50; ++i) Drel_TreeFind(tree, i, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Drel_TreeCount(tree), kThreads * kKeys / 2);
  EXPECT_TRUE(RedBlackInvariantsHold(*tree));
  Drel_TreeDestroy(tree, nullptr);
}
