/*
 * Exercises an allocator of 32-bit ids in a range low to high that hands out the lowest free id
 * and takes ids back. It keeps blocks of ids in two trees, allBlocks covering the range in order
 * and availableBlocks holding blocks with a free id; a block spanning at least kBlockIds holds no
 * taken ids, and a narrower one marks taken ids as set bits of its bitmap. BlocksHoldTogether
 * reads both trees after steps to check coverage, merging and availability, while scenarios, a
 * broken-tree case, a random run against std::set models and a threaded run drive the public
 * calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/containers/drel_uniqueid.h"
#include "reputation/sdk/containers/drel_uniqueid_record.h"

// A named namespace: in a unity batch the helpers must not meet other tests' names.
namespace uniqueid_test {

// The allocator's blocks in order, gathered from the all-blocks tree.
std::vector<Drel_UniqueIdBlock> Blocks(Drel_Tree* tree) {
  std::vector<Drel_UniqueIdBlock> blocks;
  Drel_TreeWalk(
      tree,
      [](int64_t, void* data, void* context) {
        // Blocks are copied by value, so the vector stays readable whatever the allocator does
        // next.
        static_cast<std::vector<Drel_UniqueIdBlock>*>(context)->push_back(*static_cast<Drel_UniqueIdBlock*>(data));
        return 1;
      },
      &blocks);
  return blocks;
}

bool HasFreeId(const Drel_UniqueIdBlock& block) {
  // A block this wide has no taken ids, so it always has a free one.
  if (block.last - block.first >= drel::kBlockIds) return true;
  const std::uint32_t span = block.last - block.first + 1;
  // 1u << 32 is undefined, so a 32-id block uses the full bitmap; a span of 8 gives the mask 0xFF.
  const std::uint32_t usable = span == 32 ? drel::kFullBitmap : (1u << span) - 1;
  return (block.bitmap & usable) != usable;
}

// The blocks cover the range without overlap, range blocks hold no taken id, no two
// neighbours are both wholly free (they would have merged), and the available tree holds
// exactly the blocks with a free id (and perhaps the full short block at the top).
::testing::AssertionResult BlocksHoldTogether(const Drel_UniqueId& ids) {
  const auto blocks = Blocks(ids.allBlocks);
  if (blocks.empty() || blocks.front().first != ids.low || blocks.back().last != ids.high)
    return ::testing::AssertionFailure() << "the blocks do not span the range";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    if (b.last - b.first >= drel::kBlockIds && b.bitmap != 0)
      return ::testing::AssertionFailure() << "range block [" << b.first << ", " << b.last << "] has taken ids";
    // Each block must start one past the previous block's last id.
    if (i > 0 && blocks[i - 1].last + 1 != b.first)
      return ::testing::AssertionFailure() << "gap or overlap before " << b.first;
    if (i > 0 && blocks[i - 1].bitmap == 0 && b.bitmap == 0)
      return ::testing::AssertionFailure() << "free neighbours at " << b.first << " not merged";
    const bool available = Drel_UniqueId_FindBlock(ids.availableBlocks, b.first) != nullptr;
    // A full top block may still be found as available; every other block must be found exactly
    // when it has a free id.
    const bool fullTop = i + 1 == blocks.size() && !HasFreeId(b);
    if (available != HasFreeId(b) && !(available && fullTop))
      return ::testing::AssertionFailure() << "block [" << b.first << ", " << b.last << "] available: " << available;
  }
  return ::testing::AssertionSuccess();
}

struct IdsForTestDeleter {
  // Takes the pointer's address so destroy can null it; a failed destroy shows as a test failure.
  void operator()(Drel_UniqueId* ids) const { EXPECT_EQ(Drel_UniqueId_HandleDestroy(&ids, 0), 1); }
};
using OwnedIdsForTest = std::unique_ptr<Drel_UniqueId, IdsForTestDeleter>;

OwnedIdsForTest MakeIds(std::uint32_t low, std::uint32_t high) {
  Drel_UniqueIdHandle handle = DREL_UNIQUEID_HANDLE_NULL;
  EXPECT_EQ(Drel_UniqueId_HandleCreate(&handle, low, high, DREL_UNIQUEID_HANDLECREATE_FLAG_DEFAULT, 512), 1);
  // The handle converts to a Drel_UniqueId pointer and is owned from here, so every path destroys
  // it.
  return OwnedIdsForTest(handle);
}

// One step of a scenario: acquire (expecting an id, or 0 for a refusal), acquire every id up
// to a number, release (expecting a result), or count the blocks.
struct IdStep {
  enum Kind { kAcquire, kFillTo, kRelease, kBlocks } kind;
  // The id for acquire, fill and release steps, or the block count for kBlocks.
  std::uint32_t value;
  // What the call should return, 1 or 0; kFillTo and kBlocks do not read it.
  int expected;
};
IdStep Acquire(std::uint32_t id) { return {IdStep::kAcquire, id, 1}; }
IdStep Refused() { return {IdStep::kAcquire, 0, 0}; }
IdStep FillTo(std::uint32_t id) { return {IdStep::kFillTo, id, 1}; }
IdStep Release(std::uint32_t id, int result = 1) { return {IdStep::kRelease, id, result}; }
IdStep BlockCount(std::uint32_t n) { return {IdStep::kBlocks, n, 0}; }

struct IdScenario {
  const char* name;
  std::uint32_t low;
  std::uint32_t high;
  std::vector<IdStep> steps;
};

TEST(UniqueId, ScenariosGiveTheLowestFreeIdAndMergeFreedBlocks) {
  // In the 1 to 100 case, taking id 33 makes a third block, and releasing it lets that block merge
  // again, so two remain.
  const IdScenario scenarios[] = {
      {"ids in order, a released one comes back first",
       1,
       65535,
       {Acquire(1), Acquire(2), Acquire(3), Release(2), Acquire(2), Acquire(4), BlockCount(2)}},
      {"double release and ids outside the range",
       1,
       65535,
       {Acquire(1), Release(1), Release(1, 0), Release(0, 0), Release(65536, 0), Release(77, 0), BlockCount(1)}},
      {"a range of one id", 7, 7, {Acquire(7), Refused(), Release(7), Acquire(7), Release(8, 0)}},
      {"forty ids: a full block and a short top block",
       1,
       40,
       {FillTo(40), BlockCount(2), Refused(), Refused(), Release(40), Acquire(40), Release(3), Acquire(3)}},
      {"an emptied block merges with the free range above",
       1,
       100,
       {FillTo(33), BlockCount(3), Release(33), BlockCount(2), Acquire(33), Release(33), Release(1), BlockCount(2)}},
      {"every id taken, then one given back at each end and in the middle",
       1,
       65535,
       {FillTo(65535), Refused(), Release(65535), Acquire(65535), Release(1000), Acquire(1000), Refused()}},
      {"whole range of 32-bit ids", 0, 0xFFFFFFFFu, {Acquire(0), Acquire(1), Release(0), Acquire(0), BlockCount(2)}},
      {"the top id of the 32-bit range",
       0xFFFFFFF0u,
       0xFFFFFFFFu,
       {FillTo(0xFFFFFFFFu), Refused(), Release(0xFFFFFFFFu), Acquire(0xFFFFFFFFu), BlockCount(1)}},
  };
  for (const IdScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    OwnedIdsForTest ids = MakeIds(scenario.low, scenario.high);
    ASSERT_TRUE(ids);
    // next is advanced only by kFillTo and starts at low, so a FillTo must come before any single
    // Acquire in a scenario.
    std::uint32_t next = scenario.low;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const IdStep& step = scenario.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      std::uint32_t id = 0;
      switch (step.kind) {
        case IdStep::kAcquire:
          EXPECT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), step.expected);
          if (step.expected == 1) {
            EXPECT_EQ(id, step.value);
          }
          break;
        case IdStep::kFillTo:
          // Breaks after the comparison rather than testing next <= value, so filling to
          // 0xFFFFFFFF ends instead of wrapping next to 0 and going on.
          for (;; ++next) {
            ASSERT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), 1);
            ASSERT_EQ(id, next);
            if (next == step.value) break;
          }
          break;
        case IdStep::kRelease: EXPECT_EQ(Drel_UniqueId_Release(ids.get(), step.value), step.expected); break;
        case IdStep::kBlocks: EXPECT_EQ(Blocks(ids->allBlocks).size(), step.value); break;
      }
      EXPECT_TRUE(BlocksHoldTogether(*ids));
    }
  }
}

TEST(UniqueId, CreationAndDestructionRefuseWhatIsNoAllocator) {
  Drel_UniqueIdHandle handle = DREL_UNIQUEID_HANDLE_NULL;
  // A null output, or low above high, is refused, and the handle stays null.
  EXPECT_EQ(Drel_UniqueId_HandleCreate(nullptr, 1, 2, 0, 0), 0);
  EXPECT_EQ(Drel_UniqueId_HandleCreate(&handle, 5, 4, 0, 0), 0);
  EXPECT_EQ(handle, DREL_UNIQUEID_HANDLE_NULL);
  EXPECT_EQ(Drel_UniqueId_HandleDestroy(nullptr, 0), 0);
  EXPECT_EQ(Drel_UniqueId_HandleDestroy(&handle, 0), 0);
  std::uint32_t id = 0;
  EXPECT_EQ(Drel_UniqueId_Acquire(nullptr, &id), 0);
  EXPECT_EQ(Drel_UniqueId_Release(nullptr, 1), 0);

  ASSERT_EQ(Drel_UniqueId_HandleCreate(&handle, 1, 65535, DREL_UNIQUEID_HANDLECREATE_FLAG_DEFAULT, -1), 1);
  // A null output for the id is refused.
  EXPECT_EQ(Drel_UniqueId_Acquire(handle, nullptr), 0);
  EXPECT_EQ(handle->flags & drel::kUniqueIdLockMade, drel::kUniqueIdLockMade);
  EXPECT_EQ(Drel_UniqueId_Acquire(handle, &id), 1) << "ids still held go with the allocator";
  EXPECT_EQ(Drel_UniqueId_HandleDestroy(&handle, DREL_UNIQUEID_HANDLEDESTROY_FLAG_DEFAULT), 1);
  // Destroy nulls the caller's handle.
  EXPECT_EQ(handle, DREL_UNIQUEID_HANDLE_NULL);
}

// A block found in the available tree but missing from the all-blocks tree makes the split
// of the next acquire fail half-way.
TEST(UniqueId, AHalfDoneTreeUpdateBreaksTheAllocatorForGood) {
  OwnedIdsForTest ids = MakeIds(1, 100);
  std::uint32_t id = 0;
  // Ids 1 to 32 are taken, so the next acquire has to split the wide block above them.
  for (std::uint32_t expected = 1; expected <= 32; ++expected) ASSERT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), 1);
  const Drel_UniqueIdBlock probe{50, 50, 0};
  void* taken = nullptr;
  // Removes from allBlocks alone the block matched by a probe for id 50; range owns it from here,
  // so it is freed when the test ends.
  ASSERT_EQ(Drel_TreeRemove(ids->allBlocks, reinterpret_cast<std::intptr_t>(&probe), &taken), 1);
  const std::unique_ptr<Drel_UniqueIdBlock> range(static_cast<Drel_UniqueIdBlock*>(taken));

  EXPECT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), 0);
  // The failed split marks the allocator inconsistent, and acquires stay refused from then on.
  EXPECT_EQ(ids->consistent, 0u);
  EXPECT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), 0);
  // While inconsistent, release accepts any id in the range, taken or not.
  EXPECT_EQ(Drel_UniqueId_Release(ids.get(), 5), 1);
  EXPECT_EQ(Drel_UniqueId_Release(ids.get(), 5), 1) << "no double release is seen any more";
  EXPECT_EQ(Drel_UniqueId_Release(ids.get(), 99), 1);
  EXPECT_EQ(Drel_UniqueId_Release(ids.get(), 101), 0) << "the range is still checked";
  EXPECT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), 0);
}

// Random acquires and releases against a model of the taken ids; once every id is home the
// allocator is one block again.
TEST(UniqueId, RandomUseMatchesASetAndCollapsesBackToOneBlock) {
  constexpr std::uint32_t kLow = 1;
  constexpr std::uint32_t kHigh = 65535;
  OwnedIdsForTest ids = MakeIds(kLow, kHigh);
  std::set<std::uint32_t> taken;
  std::set<std::uint32_t> free;
  // Inserting at the end with a hint keeps filling the free set linear.
  for (std::uint32_t id = kLow; id <= kHigh; ++id) free.insert(free.end(), id);
  std::mt19937 random(70);
  // Draws include 0 and 65536, just outside the range, so refused releases are exercised too.
  std::uniform_int_distribution<std::uint32_t> anyId(0, kHigh + 1);
  std::size_t mostBlocks = 0;
  for (int op = 0; op < 100000; ++op) {
    // Phases that fill and drain, so runs of ids are taken and come home again.
    const bool filling = (op / 10000) % 2 == 0;
    const std::uint32_t roll = random() % 100;
    // Acquire takes 70% of rolls while filling and 30% while draining; the phases switch every
    // 10000 ops.
    if (roll < (filling ? 70u : 30u)) {
      std::uint32_t id = 0;
      ASSERT_EQ(Drel_UniqueId_Acquire(ids.get(), &id), 1) << "op " << op;
      // The allocator must give the lowest free id, the first in the model's free set.
      ASSERT_EQ(id, *free.begin()) << "op " << op;
      free.erase(free.begin());
      taken.insert(id);
    } else if (roll < 97u && !taken.empty()) {
      // A taken id picked at random.
      auto it = taken.lower_bound(anyId(random));
      // A draw above every taken id falls back to the lowest.
      if (it == taken.end()) it = taken.begin();
      const std::uint32_t id = *it;
      ASSERT_EQ(Drel_UniqueId_Release(ids.get(), id), 1) << "op " << op << " id " << id;
      taken.erase(it);
      free.insert(id);
    } else {
      const std::uint32_t id = anyId(random);
      // Rolls 97 to 99, or any roll with nothing taken, release a random id, which succeeds only
      // if it is taken.
      const int expected = taken.count(id) != 0 ? 1 : 0;
      ASSERT_EQ(Drel_UniqueId_Release(ids.get(), id), expected) << "op " << op << " id " << id;
      if (expected == 1) {
        taken.erase(id);
        free.insert(id);
      }
    }
    // Full checks run every 997th op, since each one walks every block.
    if (op % 997 == 0) {
      ASSERT_TRUE(BlocksHoldTogether(*ids)) << "op " << op;
      const std::size_t blocks = Blocks(ids->allBlocks).size();
      mostBlocks = std::max(mostBlocks, blocks);
      // Ties block count to ids in use: 10 taken ids allow at most 21 blocks.
      ASSERT_LE(blocks, 2 * taken.size() + 1) << "memory follows the ids in use, op " << op;
    }
  }
  EXPECT_GT(mostBlocks, 10u) << "the random walk never spread out";
  for (const std::uint32_t id : taken) ASSERT_EQ(Drel_UniqueId_Release(ids.get(), id), 1);
  const auto blocks = Blocks(ids->allBlocks);
  // With nothing taken, all blocks merge back into one spanning low to high, and it alone is
  // available.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first, kLow);
  EXPECT_EQ(blocks[0].last, kHigh);
  EXPECT_EQ(Drel_TreeCount(ids->availableBlocks), 1);
}

// Threads acquiring and releasing at once never hold the same id, and every id comes home.
TEST(UniqueIdThreads, IdsHeldAtOnceAreDistinct) {
  OwnedIdsForTest ids = MakeIds(1, 65535);
  // Indexed by id; 65536 slots cover every id up to the high of 65535.
  std::array<std::atomic<bool>, 65536> held{};
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint32_t> mine;
      for (int i = 0; i < 5000; ++i) {
        std::uint32_t id = 0;
        // exchange returns the old flag, so true means another thread already holds this id.
        if (Drel_UniqueId_Acquire(ids.get(), &id) != 1 || held[id].exchange(true)) ++clashes;
        mine.push_back(id);
        // Each thread keeps a few ids and gives one of them back, in an order of its own.
        if (mine.size() > static_cast<std::size_t>(3 + t)) {
          const std::uint32_t back = mine[static_cast<std::size_t>(i) % mine.size()];
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) % mine.size()));
          // Cleared before the release, since a released id can go to another thread at once, and
          // that thread's exchange must find false.
          held[back] = false;
          if (Drel_UniqueId_Release(ids.get(), back) != 1) ++clashes;
        }
      }
      for (const std::uint32_t id : mine) {
        held[id] = false;
        if (Drel_UniqueId_Release(ids.get(), id) != 1) ++clashes;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
  // Every id is back, so the blocks have merged into one.
  EXPECT_EQ(Blocks(ids->allBlocks).size(), 1u);
}

}  // namespace uniqueid_test
