/*
 * Checks critical sections and the Interlocked functions. The fixture makes one critical section
 * per test, with a spin count, and deletes it afterwards. TryFromOtherThread probes the section
 * from a fresh thread, because a try by the owning thread would succeed and show nothing. The
 * Interlocked tables give each operation a start value, its return and the value it leaves behind.
 * They show which calls return the old value and which return the new.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class CriticalSectionTest : public testing::Test {
 protected:
  CriticalSectionTest() { InitializeCriticalSectionAndSpinCount(&section_, 4000); }
  ~CriticalSectionTest() override { DeleteCriticalSection(&section_); }

  // The probe thread is joined before the result is read, so `entered` is set by the time it is
  // returned. A successful entry is left again at once, so the probe leaves the section as it
  // found it.
  BOOL TryFromOtherThread() {
    BOOL entered = FALSE;
    std::thread other([&] {
      entered = TryEnterCriticalSection(&section_);
      if (entered) LeaveCriticalSection(&section_);
    });
    other.join();
    return entered;
  }

  CRITICAL_SECTION section_;
};

// Entries are counted. Three entries, one of them by TryEnterCriticalSection, need three leaves
// before another thread can get in.
TEST_F(CriticalSectionTest, OwnerReentersAndOthersWaitForTheLastLeave) {
  EnterCriticalSection(&section_);
  EXPECT_TRUE(TryEnterCriticalSection(&section_));
  EnterCriticalSection(&section_);
  EXPECT_FALSE(TryFromOtherThread());
  LeaveCriticalSection(&section_);
  LeaveCriticalSection(&section_);
  EXPECT_FALSE(TryFromOtherThread()) << "still held once";
  LeaveCriticalSection(&section_);
  EXPECT_TRUE(TryFromOtherThread());
}

TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;  // deliberately not atomic
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section_);
        // The value is read and then written back. Without exclusion, two threads could read the
        // same value and one increment would be lost, leaving less than 80000.
        counter = counter + 1;
        LeaveCriticalSection(&section_);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

// Increment and Decrement return the new value, while the other calls return the value from before
// the call. CompareExchange stores 7 only when the value equals the comparand 5. 0x0A & 0x0C
// leaves 0x08, and 0x0A | 0x05 leaves 0x0F.
TEST(Interlocked, ThirtyTwoBitCallsReturnWhatTheHomeCallsReturn) {
  struct Case {
    const char* name;
    LONG (*op)(LONG volatile*);
    LONG start, result, after;
  };
  const Case cases[] = {
      {"Increment", [](LONG volatile* v) { return InterlockedIncrement(v); }, 5, 6, 6},
      {"Decrement", [](LONG volatile* v) { return InterlockedDecrement(v); }, 0, -1, -1},
      {"Exchange", [](LONG volatile* v) { return InterlockedExchange(v, 9); }, 5, 5, 9},
      {"ExchangeAdd", [](LONG volatile* v) { return InterlockedExchangeAdd(v, -3); }, 5, 5, 2},
      {"CompareExchangeHit", [](LONG volatile* v) { return InterlockedCompareExchange(v, 7, 5); }, 5, 5, 7},
      {"CompareExchangeMiss", [](LONG volatile* v) { return InterlockedCompareExchange(v, 7, 4); }, 5, 5, 5},
      {"And", [](LONG volatile* v) { return InterlockedAnd(v, 0x0C); }, 0x0A, 0x0A, 0x08},
      {"Or", [](LONG volatile* v) { return InterlockedOr(v, 0x05); }, 0x0A, 0x0A, 0x0F},
  };
  for (const auto& c : cases) {
    LONG volatile value = c.start;
    EXPECT_EQ(c.op(&value), c.result) << c.name;
    EXPECT_EQ(value, c.after) << c.name;
  }
}

// The values straddle 2^32, so any call that dropped the upper half would show. For example,
// 0xFFFFFFFF + 1 must carry into bit 32 to give 0x100000000.
TEST(Interlocked, SixtyFourBitAndPointerCallsUseTheWholeWidth) {
  const LONG64 big = 0x100000000LL;
  struct Case {
    const char* name;
    LONG64 (*op)(LONG64 volatile*);
    LONG64 start, result, after;
  };
  const Case cases[] = {
      {"Increment64", [](LONG64 volatile* v) { return InterlockedIncrement64(v); }, big - 1, big, big},
      {"Decrement64", [](LONG64 volatile* v) { return InterlockedDecrement64(v); }, big, big - 1, big - 1},
      {"Exchange64", [](LONG64 volatile* v) { return InterlockedExchange64(v, 1); }, big, big, 1},
      {"ExchangeAdd64", [](LONG64 volatile* v) { return InterlockedExchangeAdd64(v, 0x100000000LL); }, 1, 1, big + 1},
      {"CompareExchange64", [](LONG64 volatile* v) { return InterlockedCompareExchange64(v, 2, 0x100000000LL); }, big,
       big, 2},
      {"And64", [](LONG64 volatile* v) { return InterlockedAnd64(v, 0x100000000LL); }, big + 1, big + 1, big},
      {"Or64", [](LONG64 volatile* v) { return InterlockedOr64(v, 1); }, big, big, big + 1},
  };
  for (const auto& c : cases) {
    LONG64 volatile value = c.start;
    EXPECT_EQ(c.op(&value), c.result) << c.name;
    EXPECT_EQ(value, c.after) << c.name;
  }

  int a = 0, b = 0;
  PVOID volatile slot = &a;
  // The slot holds &a and the comparand is &b, so nothing is stored and &a comes back. The next
  // call matches &a and stores &b.
  EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, &b), &a);
  EXPECT_EQ(slot, &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &b, &a), &a);
  EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &b);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
