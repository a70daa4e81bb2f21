/*
 * Checks how a stored permission becomes a firewall action, and how the per-process cache keeps,
 * changes and drops permissions. PermissionToFireAction maps a permission by direction and by
 * whether the user may be asked again. Lookup returns that action together with the entry's
 * permission and reputation flag. Update inserts or changes one process's entry, or with pid 0
 * changes entries of the given program without inserting anything, and Purge removes entries. The
 * last test runs updates, lookups and purges from four threads at once.
 */
#include "firecore/process_cache.h"

#include <hvxfire/hvxfire.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

// Lookup and PermissionToFireAction take the direction as a BOOL, with TRUE for inbound.
constexpr BOOL kInbound = TRUE;
constexpr BOOL kOutbound = FALSE;

// Only the first three bytes are set and the rest are zero; the two arrays only need to be
// different 16-byte program identities.
const std::array<BYTE, 16> kProgramA = {0xA1, 0xA2, 0xA3};
const std::array<BYTE, 16> kProgramB = {0xB1, 0xB2, 0xB3};

TEST(PermissionToFireAction, MapsEachPermissionByDirectionAndMayAskAgain) {
  // FW_ACTION_INVALID is the no-verdict result, used here as "ask".
  constexpr DWORD kAsk = FW_ACTION_INVALID;
  constexpr DWORD kAllow = FW_ACTION_ALLOW;
  constexpr DWORD kBlock = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
  const struct {
    DWORD permission;
    DWORD outbound;          // either may-ask-again
    DWORD inboundAsking;     // may ask again
    DWORD inboundNotAsking;  // may not
  } cases[] = {
      {PERMISSION_BLOCK_OR_ASK, kBlock, kBlock, kBlock},
      {PERMISSION_OUTBOUND_ONLY, kAllow, kAsk, kBlock},
      {PERMISSION_FULL, kAllow, kAllow, kAllow},
      {PERMISSION_ALLOW_ONCE, kAllow, kAllow, kAllow},
      {PERMISSION_DENY_ONCE, kBlock, kBlock, kBlock},
      {5, kAllow, kAllow, kAllow},
      {0xFF, kAllow, kAllow, kAllow},
      {FLAG_FORCE_DECIDER | PERMISSION_OUTBOUND_ONLY, kAllow, kAsk, kBlock},  // flags above the low byte
      {FLAG_HASH_CHANGED | PERMISSION_BLOCK_OR_ASK, kBlock, kBlock, kBlock},
  };
  // Only the low byte selects the permission: 5 and 0xFF allow, and flags above the low byte
  // change nothing. Only OUTBOUND_ONLY inbound depends on the third argument: it gives no verdict
  // when the user may be asked again and a block otherwise.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permission);
    EXPECT_EQ(PermissionToFireAction(c.permission, kOutbound, TRUE), c.outbound);
    EXPECT_EQ(PermissionToFireAction(c.permission, kOutbound, FALSE), c.outbound);
    EXPECT_EQ(PermissionToFireAction(c.permission, kInbound, TRUE), c.inboundAsking);
    EXPECT_EQ(PermissionToFireAction(c.permission, kInbound, FALSE), c.inboundNotAsking);
  }
}

class ProcessCache : public ::testing::Test {
 protected:
  struct Found {
    DWORD action;
    DWORD permission;
    BOOL sqEnabled;
  };
  // The permission starts at 0xDEAD so a test can tell whether Lookup wrote it. sqEnabled goes in
  // as the caller's flag and comes back combined with the entry's, on only when both are on.
  Found Look(ULONGLONG pid, BOOL inbound, BOOL sqEnabled = TRUE) {
    Found found{0, 0xDEAD, sqEnabled};
    found.action = cache_.Lookup(pid, inbound, found.permission, found.sqEnabled);
    return found;
  }

  CFireCoreProcessCache cache_;
};

TEST_F(ProcessCache, AnOutboundOnlyUpdateChangesNoEntryButInsertsOne) {
  cache_.Update(100, kProgramA.data(), PERMISSION_FULL, TRUE, TRUE);
  cache_.Update(100, kProgramA.data(), PERMISSION_OUTBOUND_ONLY, FALSE, FALSE);
  Found found = Look(100, kInbound);
  EXPECT_EQ(found.action, FW_ACTION_ALLOW);
  EXPECT_EQ(found.permission, PERMISSION_FULL);
  EXPECT_TRUE(found.sqEnabled);

  // Update's fourth argument acts as the entry's may-ask-again value for inbound lookups, and the
  // fifth as its reputation flag. Entry 200 (TRUE, FALSE) gives no inbound verdict, while entry
  // 300 (FALSE, TRUE) blocks.
  cache_.Update(200, kProgramB.data(), PERMISSION_OUTBOUND_ONLY, TRUE, FALSE);
  found = Look(200, kOutbound);
  EXPECT_EQ(found.action, FW_ACTION_ALLOW);
  EXPECT_EQ(found.permission, PERMISSION_OUTBOUND_ONLY);
  EXPECT_FALSE(found.sqEnabled) << "the entry's reputation flag is off";
  EXPECT_EQ(Look(200, kInbound).action, FW_ACTION_INVALID) << "inbound, may ask again: no verdict";
  cache_.Update(300, kProgramB.data(), PERMISSION_OUTBOUND_ONLY, FALSE, TRUE);
  EXPECT_EQ(Look(300, kInbound).action, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_FALSE(Look(300, kInbound, FALSE).sqEnabled) << "kept off when the caller has it off";
}

TEST_F(ProcessCache, AnUpdateOfACachedProcessChangesOnlyItsPermission) {
  cache_.Update(100, kProgramA.data(), PERMISSION_OUTBOUND_ONLY, TRUE, FALSE);
  // Cached pid 100 takes the new permission but keeps its reputation flag off and its program A,
  // as the later update by program B shows.
  cache_.Update(100, kProgramB.data(), PERMISSION_BLOCK_OR_ASK, FALSE, TRUE);
  const Found found = Look(100, kInbound);
  EXPECT_EQ(found.action, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  EXPECT_EQ(found.permission, PERMISSION_BLOCK_OR_ASK);
  EXPECT_FALSE(found.sqEnabled);
  // The program did not change: an update by program B leaves the process alone.
  cache_.Update(0, kProgramB.data(), PERMISSION_FULL, TRUE, TRUE);
  EXPECT_EQ(Look(100, kInbound).permission, PERMISSION_BLOCK_OR_ASK);
}

TEST_F(ProcessCache, AnUpdateByProgramSparesOnceDecisionsAndInsertsNothing) {
  const struct {
    ULONGLONG pid;
    const std::array<BYTE, 16>* program;
    DWORD permission;
    DWORD after;  // permission after the update by program A with FULL
  } entries[] = {
      {101, &kProgramA, PERMISSION_BLOCK_OR_ASK, PERMISSION_FULL},
      {102, &kProgramA, PERMISSION_OUTBOUND_ONLY, PERMISSION_FULL},
      {103, &kProgramA, PERMISSION_ALLOW_ONCE, PERMISSION_ALLOW_ONCE},
      {104, &kProgramA, PERMISSION_DENY_ONCE, PERMISSION_DENY_ONCE},
      {105, &kProgramB, PERMISSION_BLOCK_OR_ASK, PERMISSION_BLOCK_OR_ASK},
  };
  // All five are inserted with reputation off. The update by program A with FULL then changes 101
  // and 102, spares the once decisions 103 and 104, and leaves 105 of program B alone.
  for (const auto& e : entries) cache_.Update(e.pid, e.program->data(), e.permission, FALSE, FALSE);
  cache_.Update(0, kProgramA.data(), PERMISSION_FULL, TRUE, TRUE);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.pid);
    const Found found = Look(e.pid, kInbound);
    EXPECT_EQ(found.permission, e.after);
    EXPECT_EQ(found.sqEnabled, e.after != e.permission) << "the reputation flag comes with the permission";
  }
  EXPECT_EQ(Look(0, kInbound).action, FW_ACTION_INVALID) << "nothing inserted for process 0";

  cache_.Update(0, kProgramA.data(), PERMISSION_OUTBOUND_ONLY, FALSE, FALSE);
  EXPECT_EQ(Look(101, kInbound).permission, PERMISSION_FULL) << "OUTBOUND-ONLY by program changes nothing";
}

TEST_F(ProcessCache, APurgedProcessLooksUpZero) {
  cache_.Update(100, kProgramA.data(), PERMISSION_FULL, TRUE, TRUE);
  cache_.Update(200, kProgramA.data(), PERMISSION_BLOCK_OR_ASK, TRUE, TRUE);
  cache_.Purge(100);
  EXPECT_EQ(Look(100, kOutbound).action, FW_ACTION_INVALID);
  // A miss leaves the out-parameters untouched, so the preset 0xDEAD comes back.
  EXPECT_EQ(Look(100, kOutbound).permission, 0xDEADu) << "nothing read";
  EXPECT_EQ(Look(200, kOutbound).action, FW_ACTION_BLOCK_AND_RESET_CONNECTION);
  // After Purge(0), pid 200 is no longer found either.
  cache_.Purge(0);
  EXPECT_EQ(Look(200, kOutbound).action, FW_ACTION_INVALID);
}

TEST_F(ProcessCache, ConcurrentUpdatesAndLookupsKeepEveryEntryWhole) {
  std::vector<std::thread> threads;
  for (ULONGLONG t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (ULONGLONG i = 0; i < 500; ++i) {
        // pids run from 1 to 50. Even threads write FULL and odd ones BLOCK_OR_ASK, so the same
        // entries are overwritten with different permissions.
        const ULONGLONG pid = 1 + (i % 50);
        cache_.Update(pid, kProgramA.data(), t % 2 == 0 ? PERMISSION_FULL : PERMISSION_BLOCK_OR_ASK, TRUE, TRUE);
        cache_.Update(0, kProgramA.data(), PERMISSION_DENY_ONCE, FALSE, FALSE);
        DWORD permission = 0xDEAD;
        BOOL sqEnabled = TRUE;
        const DWORD action = cache_.Lookup(pid, kOutbound, permission, sqEnabled);
        // Another thread may have purged the process in between: then nothing is read.
        if (action == FW_ACTION_INVALID) {
          EXPECT_EQ(permission, 0xDEADu);
        } else {
          // An action that matches the permission read with it shows both came from one entry
          // state. Outbound, the may-ask-again value does not matter, so TRUE is passed.
          EXPECT_EQ(action, PermissionToFireAction(permission, kOutbound, TRUE));
        }
        // i % 100 == 99 holds for i = 99, 199, 299, 399 and 499, and each gives pid 1 + (i % 50) =
        // 50. So only pid 50 is purged, five times per thread.
        if (i % 100 == 99) cache_.Purge(pid);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
