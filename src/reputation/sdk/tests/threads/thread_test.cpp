/*
 * Exercises the Drel thread wrapper: starting a thread with a stack size in KiB, joining it for
 * its exit code, leaving early through Drel_ThreadExit, detached start, and refused arguments.
 * RecordAndReturn runs in the started thread and fills a Probe that the test reads only after a
 * join or once `ran` is set; join also empties the caller's slot.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "reputation/sdk/threads/drel_thread.h"

namespace {

struct Probe {
  std::atomic<bool> ran{false};
  std::size_t stackBytes = 0;
  unsigned long threadId = 0;
};

unsigned int RecordAndReturn(void* raw) {
  auto* probe = static_cast<Probe*>(raw);
  pthread_attr_t attributes;
  // pthread_getattr_np reports the running thread's real attributes, so `stackBytes` is the size
  // the thread got, not the size asked for.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &probe->stackBytes);
    pthread_attr_destroy(&attributes);
  }
  probe->threadId = Drel_ThreadSelfId();
  probe->ran = true;
  return 42;
}

unsigned int ExitEarly(void*) {
  Drel_ThreadExit(7);
  // Never reached; the join below gets 7 from Drel_ThreadExit.
  return 1;
}

}  // namespace

TEST(StartedThreads, JoinHandsBackTheExitCode) {
  Probe probe;
  Drel_Thread thread = nullptr;
  ASSERT_EQ(Drel_ThreadCreate(&thread, 0, 116, RecordAndReturn, &probe), 1);
  ASSERT_NE(thread, nullptr);
  unsigned int code = 0;
  ASSERT_EQ(Drel_ThreadJoin(&thread, &code), 1);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(thread, nullptr);
  EXPECT_TRUE(probe.ran.load());
  // 116 is given in KiB: 116 × 1024 = 118784 bytes at least.
  EXPECT_GE(probe.stackBytes, 116u * 1024);
  EXPECT_NE(probe.threadId, Drel_ThreadSelfId());

  ASSERT_EQ(Drel_ThreadCreate(&thread, 0, 20, ExitEarly, nullptr), 1);
  ASSERT_EQ(Drel_ThreadJoin(&thread, &code), 1);
  EXPECT_EQ(code, 7u);
}

TEST(StartedThreads, SmallStacksAreRaisedToTheMinimum) {
  EXPECT_GE(Drel_ThreadStackBytes(4), DREL_THREAD_MIN_STACK);
  EXPECT_GE(Drel_ThreadStackBytes(0), DREL_THREAD_MIN_STACK);
  EXPECT_EQ(Drel_ThreadStackBytes(116), 116u * 1024);

  Probe probe;
  Drel_Thread thread = nullptr;
  ASSERT_EQ(Drel_ThreadCreate(&thread, 0, 4, RecordAndReturn, &probe), 1);
  ASSERT_EQ(Drel_ThreadJoin(&thread, nullptr), 1);
  EXPECT_GE(probe.stackBytes, DREL_THREAD_MIN_STACK);
}

TEST(StartedThreads, DetachedThreadsLeaveTheSlotEmpty) {
  Probe probe;
  // The slot starts non-null, so the null after a detached start shows that the create cleared it.
  Drel_Thread thread = reinterpret_cast<Drel_Thread>(&probe);
  ASSERT_EQ(Drel_ThreadCreateDetached(&thread, 20, RecordAndReturn, &probe), 1);
  EXPECT_EQ(thread, nullptr);
  while (!probe.ran.load()) std::this_thread::yield();
  // Join refuses an empty slot with 0.
  EXPECT_EQ(Drel_ThreadJoin(&thread, nullptr), 0);
}

TEST(StartedThreads, EmptySlotsAndMissingFunctionsAreRefused) {
  Drel_Thread thread = reinterpret_cast<Drel_Thread>(0x1);
  EXPECT_EQ(Drel_ThreadInit(&thread), 1);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(Drel_ThreadInit(nullptr), 0);
  EXPECT_EQ(Drel_ThreadJoin(&thread, nullptr), 0);
  EXPECT_EQ(Drel_ThreadJoin(nullptr, nullptr), 0);
  // A missing thread function is refused, and the slot stays null.
  EXPECT_EQ(Drel_ThreadCreate(&thread, 0, 20, nullptr, nullptr), 0);
  EXPECT_EQ(thread, nullptr);
}
