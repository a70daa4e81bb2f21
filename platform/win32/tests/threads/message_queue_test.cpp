/*
 * Tests the thread message queue: a thread gets a queue only at its first message call, and
 * PeekMessage, GetMessage and MsgWaitForMultipleObjects order and report posted messages, quit
 * requests and thread timers. The tests also cover how SetTimer and KillTimer treat ids.
 * MessageQueueTest tests run on the machine's fake clock, which clock().Advance moves on so that
 * timers come due without real waiting. The fixture drains the queue before and after each test.
 * TimerRoutine records each dispatched timer id in g_timerCalls, so a test can check which timers
 * actually ran.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using ptxtest::UniqueHandle;
using namespace std::chrono_literals;

// Only TimerRoutine appends to it. The fixture clears it before each test.
std::vector<UINT_PTR> g_timerCalls;  // ids passed to TimerRoutine, on the test's thread

// A thread timer has no window, so its dispatched call carries a null window and WM_TIMER, with
// the id that SetTimer returned.
void CALLBACK TimerRoutine(HWND window, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
  g_timerCalls.push_back(id);
}

// Removes and dispatches every pending message; returns the messages seen.
std::vector<UINT> Pump() {
  std::vector<UINT> seen;
  MSG msg;
  // With no filter, PM_REMOVE takes messages in the queue's own order, which the ordering test
  // compares. The loop ends once nothing is pending, so a timer that is not yet due does not keep
  // it going.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    seen.push_back(msg.message);
    TranslateMessage(&msg);
    // Dispatching is what runs TimerRoutine for WM_TIMER, so a test that needs the callback must
    // pump and not just peek.
    DispatchMessageW(&msg);
  }
  return seen;
}

// Posting to a thread that has made no message call fails with ERROR_INVALID_THREAD_ID. After one
// PeekMessage the thread accepts posts, delivers them in order and ends its GetMessage loop on
// WM_QUIT.
TEST(ThreadMessages, AThreadHasAQueueOnlyAfterItsFirstMessageCall) {
  std::atomic<DWORD> id{0};
  const UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const UniqueHandle queueMade(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<MSG> received;
  int quitCode = 0;
  // The thread signals ready twice: first with its id published but no queue, then after its
  // PeekMessage has made the queue.
  std::thread loop([&] {
    id = GetCurrentThreadId();
    SetEvent(ready.get());
    WaitForSingleObject(queueMade.get(), INFINITE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    SetEvent(ready.get());
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) received.push_back(msg);
    quitCode = static_cast<int>(msg.wParam);
    EXPECT_EQ(got, FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  });
  ASSERT_TRUE(ptxtest::Signalled(ready.get()));
  // Without this reset, the second Signalled wait would pass at once, before the thread had its
  // queue.
  ResetEvent(ready.get());
  EXPECT_FALSE(PostThreadMessageW(id, WM_APP, 1, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  SetEvent(queueMade.get());
  ASSERT_TRUE(ptxtest::Signalled(ready.get()));
  EXPECT_TRUE(PostThreadMessageW(id, WM_APP, 1, 2));
  EXPECT_TRUE(PostThreadMessageW(id, WM_APP + 1, 3, 4));
  // WM_QUIT is posted as an ordinary thread message here, and its wParam of 7 comes out as
  // quitCode.
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 7, 0));
  loop.join();

  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(received[0].wParam, 1u);
  EXPECT_EQ(received[0].lParam, 2);
  EXPECT_EQ(received[1].message, static_cast<UINT>(WM_APP + 1));
  EXPECT_EQ(quitCode, 7);
  // Once joined, the thread and its queue are gone, so the id is refused again.
  EXPECT_FALSE(PostThreadMessageW(id, WM_APP, 0, 0)) << "the queue ends with its thread";
}

class MessageQueueTest : public ptxtest::MachineTest {
 protected:
  MessageQueueTest() {
    g_timerCalls.clear();
    // Besides emptying leftovers, this first message call creates the test thread's queue, so that
    // PostThreadMessageW to it succeeds.
    Pump();  // gives the thread its queue
  }
  // Draining at the end keeps messages a test left behind from reaching the next test on the same
  // thread.
  ~MessageQueueTest() override { Pump(); }
};

TEST_F(MessageQueueTest, PostedMessagesComeBeforeTheQuitRequestAndTimers) {
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, TimerRoutine);
  ASSERT_NE(timer, 0u);
  // Advancing exactly the 100 ms elapse makes the timer due.
  clock().Advance(100ms);
  PostQuitMessage(3);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  MSG msg;
  // A filter lets a later message through first.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, timer);
  // For a timer with a callback, lParam carries the callback's address.
  EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&TimerRoutine));
  // The unfiltered pump returns the posted WM_USER first, then the quit request, then the timer,
  // although the timer came due and the quit was requested before the post.
  EXPECT_EQ(Pump(), (std::vector<UINT>{WM_USER, WM_QUIT, WM_TIMER}));
  EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>{timer});
  EXPECT_TRUE(KillTimer(nullptr, timer));
  // A second kill of the same id fails, showing the id is gone.
  EXPECT_FALSE(KillTimer(nullptr, timer));
}

TEST_F(MessageQueueTest, ThreadTimerWakesAMessageWaitAndRunsWhenDispatched) {
  const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE handles[] = {stop.get()};
  const UINT_PTR timer = SetTimer(nullptr, 0, 5 * 60 * 1000, TimerRoutine);
  DWORD woke = 0;
  const auto start = clock().MonotonicNanos();
  {
    ptxtest::ClockPump pump(clock(), 1s);
    // WAIT_OBJECT_0 + 1, one past the single handle, means queue input ended the wait rather than
    // the stop event.
    woke = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT);
  }
  EXPECT_EQ(woke, WAIT_OBJECT_0 + 1);
  // 300 × 10^9 ns is 300 s, the timer's five-minute elapse.
  EXPECT_GE(clock().MonotonicNanos() - start, 300ULL * 1000 * 1000 * 1000);
  EXPECT_EQ(Pump(), std::vector<UINT>{WM_TIMER});
  EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>{timer});

  // The timer runs again a whole elapse after it was taken; other kinds of input do not wake.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  clock().Advance(5min);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  // After a further 5 minutes only the timer flag wakes. QS_POSTMESSAGE alone still times out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_TIMER), WAIT_OBJECT_0 + 1);
  SetEvent(stop.get());
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0) << "handles come first";
  KillTimer(nullptr, timer);
}

TEST_F(MessageQueueTest, OnlyInputNewSinceTheLastLookWakesAMessageWait) {
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  // With no handles, WAIT_OBJECT_0 itself means queue input.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  MSG msg;
  // Even a PM_NOREMOVE look marks the queued WM_APP as seen.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a message left in the queue is not new";
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLPOSTMESSAGE), WAIT_OBJECT_0);
  // Both WM_APP posts are still queued, because the peek removed neither.
  EXPECT_EQ(Pump().size(), 2u);
}

TEST_F(MessageQueueTest, SettingAKnownIdReplacesTheTimerAndKilledTimersAreNotCalled) {
  const UINT_PTR timer = SetTimer(nullptr, 0, 1000, TimerRoutine);
  // An elapse of 0 arms the timer at the shortest elapse, so 10 ms of clock time is enough for a
  // WM_TIMER.
  EXPECT_EQ(SetTimer(nullptr, timer, 0, TimerRoutine), timer) << "re-armed, at the shortest elapse";
  clock().Advance(10ms);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  KillTimer(nullptr, timer);
  // The message was taken before KillTimer, yet dispatching it after the kill does not call
  // TimerRoutine.
  DispatchMessageW(&msg);
  EXPECT_TRUE(g_timerCalls.empty());

  // timer + 1000 names no timer of this thread. With a null window, SetTimer then makes a new
  // timer with an id of its own.
  const UINT_PTR unknown = timer + 1000;
  const UINT_PTR made = SetTimer(nullptr, unknown, 1000, TimerRoutine);
  EXPECT_NE(made, 0u);
  EXPECT_NE(made, unknown) << "an unknown id is ignored";
  KillTimer(nullptr, made);

  // 0x1234 is not a window of this thread, so SetTimer refuses it, and GetMessageW reports -1
  // rather than waiting.
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x1234)), 1, 10, TimerRoutine), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x1234)), 0, 0), -1);
}

}  // namespace
