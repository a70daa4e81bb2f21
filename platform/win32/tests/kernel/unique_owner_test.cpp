// The owner every handle, key and descriptor owner is: it gives back exactly what it holds,
// once, and never what it gave up.
#include <windows.h>
#include <win32/base/unique_owner.h>
#include <win32/kernel/handle.h>
#include <win32/kernel/unique_handle.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Resources are numbers above 0; each close is recorded, and closing 13 fails.
struct Closes {
  // Shared by all tests, so the fixture clears it in SetUp before each one.
  static inline std::vector<int> closed;
};
struct CountedTraits {
  using Value = int;
  static int Invalid() { return 0; }
  static bool Holds(int value) { return value > 0; }
  static bool Close(int value) {
    Closes::closed.push_back(value);
    return value != 13;
  }
};
using Owner = plat::UniqueOwner<CountedTraits>;

class UniqueOwner : public ::testing::Test {
 protected:
  void SetUp() override { Closes::closed.clear(); }
  static const std::vector<int>& Closed() { return Closes::closed; }
};

TEST_F(UniqueOwner, EachResourceIsGivenBackOnceByWhoeverHoldsItLast) {
  {
    Owner empty;
    EXPECT_FALSE(empty);
    Owner first(1);
    first.reset(2);
    EXPECT_EQ(Closed(), std::vector<int>{1}) << "reset gives back the old one at once";
    Owner moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), 2);
    Owner other(3);
    other = std::move(moved);
    EXPECT_EQ(Closed(), (std::vector<int>{1, 3})) << "the one assigned over is given back";
    // A move onto itself must not close 2; if it did, 2 would show up twice in the final list.
    other = std::move(other);
    EXPECT_EQ(other.get(), 2) << "a move onto itself keeps the resource";
    Owner released(4);
    // release hands the value back without closing it.
    EXPECT_EQ(released.release(), 4);
    Owner filled(5);
    // The returned pointer is the owner's own storage, so writing 6 through it makes filled hold
    // 6, which is closed when filled is destroyed.
    int* slot = filled.put();
    EXPECT_EQ(Closed(), (std::vector<int>{1, 3, 5})) << "put gives back the old one first";
    *slot = 6;
  }
  // Destruction runs in reverse order of declaration: filled closes 6, then other closes 2. empty,
  // first, moved and released hold nothing by then.
  EXPECT_EQ(Closed(), (std::vector<int>{1, 3, 5, 6, 2})) << "each owner's last resource, never 4";
}

TEST_F(UniqueOwner, CloseSaysWhetherGivingBackFailed) {
  Owner failing(13);
  // Closing 13 reports failure yet still drops the value, so the second close finds nothing held.
  EXPECT_FALSE(failing.close());
  EXPECT_FALSE(failing.valid());
  EXPECT_TRUE(failing.close()) << "holding nothing is no failure";
  Owner fine(7);
  EXPECT_TRUE(fine.close());
  EXPECT_EQ(Closed(), (std::vector<int>{13, 7}));
}

TEST(UniqueHandle, ClosesItsHandleAndTakesTheInvalidValueForNothing) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  { const plat::UniqueHandle owner(event); }
  // A null lookup shows the owner's destructor closed the event.
  EXPECT_EQ(plat::LookupHandle(event), nullptr) << "closed with its owner";
  const plat::UniqueHandle invalid(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(invalid.valid());
}

}  // namespace
