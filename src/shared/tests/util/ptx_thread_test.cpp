#include "shared/util/ptx_thread.h"

#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>
#include <win32/threads/thread.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using ptxtest::UniqueHandle;

// A worker as the engine's threads are built: a queue under the data lock, woken by the
// wake event, ended by the stop event or the running flag. With a gate, the body first
// waits for the gate to open.
class ProbeThread : public CPtxThread {
 public:
  explicit ProbeThread(LPCWSTR name, HANDLE gate = nullptr) : CPtxThread(name), gate_(gate) {}

  // What a producer does: drops the item unless the thread runs.
  bool Queue(int item) {
    if (!IsRunning()) return false;
    EnterCriticalSection(&DataLock());
    queue_.push_back(item);
    LeaveCriticalSection(&DataLock());
    SetEvent(WakeEvent());
    return true;
  }

  std::atomic<int> runs{0};
  std::atomic<int> finished{0};
  std::atomic<int> handled{0};
  UniqueHandle handledEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::atomic<DWORD> bodyThreadId{0};
  std::u16string description;  // the body thread's, read by the test after Stop

 protected:
  void Proc() override {
    ++runs;
    bodyThreadId = GetCurrentThreadId();
    description = plat::ThreadDescription(GetCurrentThread());
    if (gate_ != nullptr) WaitForSingleObject(gate_, INFINITE);
    while (IsRunning()) {
      const HANDLE events[] = {StopEvent(), WakeEvent()};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
      EnterCriticalSection(&DataLock());
      handled += static_cast<int>(queue_.size());
      queue_.clear();
      LeaveCriticalSection(&DataLock());
      SetEvent(handledEvent.get());
    }
    ++finished;
  }

 private:
  HANDLE gate_;
  std::deque<int> queue_;
};

class PtxThread : public ptxtest::MachineTest {};

TEST_F(PtxThread, LifecycleEndsEveryStartedBodyBeforeStopReturns) {
  enum class Op { Start, Stop };
  enum class StopEvent { Owned, Callers, CallersSignalled };
  const struct {
    const char* what;
    StopEvent stopEvent;
    std::vector<Op> ops;
    int runs;
  } cases[] = {
      {"stop of a thread never started", StopEvent::Owned, {Op::Stop}, 0},
      {"stop right after start", StopEvent::Owned, {Op::Start, Op::Stop}, 1},
      {"stop twice", StopEvent::Owned, {Op::Start, Op::Stop, Op::Stop}, 1},
      {"restart after stop", StopEvent::Owned, {Op::Start, Op::Stop, Op::Start, Op::Stop}, 2},
      {"the caller's stop event", StopEvent::Callers, {Op::Start, Op::Stop, Op::Start, Op::Stop}, 2},
      {"the caller's stop event already signalled", StopEvent::CallersSignalled, {Op::Start, Op::Stop}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHandle callers(CreateEventW(nullptr, TRUE, c.stopEvent == StopEvent::CallersSignalled, nullptr));
    const HANDLE given = c.stopEvent == StopEvent::Owned ? nullptr : callers.get();
    ProbeThread probe(u"Probe");
    for (const Op op : c.ops) {
      if (op == Op::Start) {
        if (c.stopEvent == StopEvent::Callers) ResetEvent(callers.get());
        probe.Start(given);
        EXPECT_EQ(probe.IsRunning(), c.stopEvent != StopEvent::CallersSignalled);
        continue;
      }
      if (given != nullptr) SetEvent(given);  // the caller's job
      probe.Stop();
      EXPECT_FALSE(probe.IsRunning());
      EXPECT_EQ(probe.finished, probe.runs) << "Stop returned before the body ended";
    }
    EXPECT_EQ(probe.runs, c.runs);
    // Stop neither closes nor resets a stop event it does not own.
    if (given != nullptr) {
      EXPECT_EQ(WaitForSingleObject(given, 0), WAIT_OBJECT_0);
    }
  }
}

HANDLE gTimerGate = nullptr;
void CALLBACK OpenGate(HWND, UINT, UINT_PTR, DWORD) { SetEvent(gTimerGate); }

TEST_F(PtxThread, StopWaitsForAJustStartedBodyWhileDispatchingTheCallersMessages) {
  // The body cannot get past its gate until the caller's thread timer is dispatched,
  // which only Stop's wait does: Stop must wait for a body that has not even begun.
  UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  gTimerGate = gate.get();
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, &OpenGate);
  ASSERT_NE(timer, 0u);
  clock().Advance(std::chrono::milliseconds(10));
  ProbeThread probe(u"Gated", gate.get());
  probe.Start(nullptr);
  probe.Stop();
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.finished, 1);
  EXPECT_EQ(WaitForSingleObject(gate.get(), 0), WAIT_OBJECT_0);
  KillTimer(nullptr, timer);
}

TEST_F(PtxThread, AProducersLookLeavesTheStopSignalOfAnAutoResetEventToTheThread) {
  // The owner signals its own auto-reset stop event, a producer looks before the body
  // does: the body must still see the signal and end.
  UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle stop(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ProbeThread probe(u"Looked", gate.get());
  probe.Start(stop.get());
  SetEvent(stop.get());
  EXPECT_FALSE(probe.Queue(1));
  SetEvent(gate.get());
  for (int i = 0; i < 500 && probe.finished == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(probe.finished, 1) << "the body missed the stop signal";
  if (probe.finished == 0) {  // free the body so that Stop can return
    probe.SetRunning(FALSE);
    SetEvent(stop.get());
  }
  probe.Stop();
}

TEST_F(PtxThread, ProducersQueueWhileRunningAndDropOnceStopped) {
  ProbeThread probe(u"Queue");
  EXPECT_FALSE(probe.Queue(1)) << "not started yet";
  probe.Start(nullptr);
  ASSERT_TRUE(probe.Queue(2));
  ASSERT_TRUE(ptxtest::Signalled(probe.handledEvent.get()));
  EXPECT_EQ(probe.handled, 1);

  probe.SetRunning(FALSE);  // what Stop does first
  EXPECT_FALSE(probe.Queue(3));
  probe.Stop();
  EXPECT_FALSE(probe.Queue(4));
  EXPECT_EQ(probe.handled, 1);
}

TEST_F(PtxThread, ThreadIsNamedAndLogsItsStartAndStop) {
  const struct {
    const char16_t* name;
    bool byId;
  } cases[] = {{u"Network Events", false}, {u"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    ptxtest::LogCapture log;
    ProbeThread probe(c.name);
    probe.Start(nullptr);
    probe.Stop();
    const std::u16string expected =
        c.byId ? u"[id:" + plat::Utf8ToUtf16(std::to_string(probe.bodyThreadId)) + u"]" : std::u16string(c.name);
    EXPECT_EQ(probe.description, expected);
    const std::string name = plat::Utf16ToUtf8(expected);
    const std::vector<ptxtest::LogLine> lines = {{1, u"CPtxThread::_Proc", "--> Thread " + name + " started"},
                                                 {1, u"CPtxThread::_Proc", "<-- Thread " + name + " stopped"}};
    EXPECT_EQ(log.LinesOf(u"CPtxThread::_Proc"), lines);
  }
}

}  // namespace
