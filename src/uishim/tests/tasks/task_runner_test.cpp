// The task runner: the callback's road to the task's thread, the apartments tasks run in,
// the bound on task threads, and the list frame's lock and call-out.
#include "uishim/tasks/callback_call.h"
#include "uishim/tasks/list_frame.h"
#include "uishim/tasks/shim_task.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>
#include <ptxtest/script_objects.h>
#include <ptxtest/unique_handle.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace shim_test;
using namespace std::chrono_literals;
using uishim::CShimUnifiedThread;

// What a task saw on its thread.
struct RunnerProbe {
  // These fields are written on the task thread and read on the test thread, hence atomics.
  // apartment stays -1 until a run records one.
  std::atomic<int> runs{0};
  std::atomic<int> discarded{0};
  std::atomic<HRESULT> apartmentResult{S_OK};
  std::atomic<int> apartment{-1};
  std::atomic<bool> hadCallback{false};
  std::atomic<HRESULT> callResult{S_OK};
};

// The task function records the apartment type of the thread it runs on and whether a callback
// came with it. It then calls "Ping" on that callback with no arguments and keeps the HRESULT.
ULONG ProbeApartment(void* context, IDispatch* callback) {
  auto* probe = static_cast<RunnerProbe*>(context);
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  probe->apartmentResult = CoGetApartmentType(&type, &qualifier);
  probe->apartment = static_cast<int>(type);
  probe->hadCallback = callback != nullptr;
  if (callback != nullptr) {
    std::vector<ATL::CComVariant> none;
    probe->callResult = uishim::InvokeCallbackMethod(callback, u"Ping", none);
  }
  // runs is raised last, so a test that waits for runs to reach 1 sees the other fields already
  // stored.
  ++probe->runs;
  return 0;
}

// The runner calls this in place of the task when it drops the task, so each dropped task counts
// once.
void DiscardProbe(void* context) { ++static_cast<RunnerProbe*>(context)->discarded; }

// Polls, bounded by Eventually, until no task thread is alive.
bool RunnerIdle() {
  return ptxtest::Eventually([] { return CShimUnifiedThread::AliveThreads() == 0; });
}

class TaskRunner : public ptxtest::MachineTest {};

// AddShimAsyncTask returns 0 when the task is queued. With a callback the task runs in a
// single-threaded apartment and can call the callback; without one it runs in the multithreaded
// apartment.
TEST_F(TaskRunner, ACallbackCrossesToASingleThreadedTaskThreadAndWithoutOneTheTaskJoinsTheMultithreadedApartment) {
  const CInitCom com;
  ptxtest::CallbackRecorder recorder;
  RunnerProbe withCallback;
  ASSERT_EQ(CShimUnifiedThread::AddShimAsyncTask(ProbeApartment, &withCallback, recorder.Dispatch(), DiscardProbe),
            0u);
  // The Ping arrives before the task thread ends, so the recorder is awaited first and idleness
  // second.
  ASSERT_TRUE(recorder.WaitForCalls(1, ptxtest::kPatience));
  ASSERT_TRUE(RunnerIdle());
  EXPECT_EQ(withCallback.runs, 1);
  EXPECT_TRUE(withCallback.hadCallback);
  EXPECT_EQ(withCallback.apartment, APTTYPE_STA);
  EXPECT_EQ(withCallback.callResult, S_OK);
  EXPECT_EQ(recorder.Calls()[0].name, u"Ping");

  RunnerProbe without;
  ASSERT_EQ(CShimUnifiedThread::AddShimAsyncTask(ProbeApartment, &without, nullptr, DiscardProbe), 0u);
  // This task has no callback to wait on, so the test polls the probe's run count.
  ASSERT_TRUE(ptxtest::Eventually([&] { return without.runs == 1; }));
  EXPECT_FALSE(without.hadCallback);
  EXPECT_EQ(without.apartment, APTTYPE_MTA);
  // Neither task was dropped.
  EXPECT_EQ(withCallback.discarded + without.discarded, 0);
}

// Queued from a thread of the multithreaded apartment that leaves COM at once: with no
// other thread in that apartment the task still has COM, as it joins it itself.
TEST_F(TaskRunner, ATaskWithoutCallbackHasComAfterItsCallerHasLeft) {
  RunnerProbe probe;
  std::thread caller([&] {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(CShimUnifiedThread::AddShimAsyncTask(ProbeApartment, &probe, nullptr, DiscardProbe), 0u);
    // The caller leaves COM right after queuing. If the task depended on the caller's membership,
    // it would find no multithreaded apartment here.
    if (SUCCEEDED(joined)) CoUninitialize();
  });
  caller.join();
  ASSERT_TRUE(ptxtest::Eventually([&] { return probe.runs == 1; }));
  EXPECT_EQ(probe.apartmentResult, S_OK);
  EXPECT_EQ(probe.apartment, APTTYPE_MTA);
  ASSERT_TRUE(RunnerIdle());
}

// Task threads that cannot join COM at all: the task does not run; its failure teller
// takes the context (with no callback to give it), or without one the context is discarded.
HRESULT RefuseEveryApartment(bool) { return E_OUTOFMEMORY; }

// told counts calls to the failure teller and failure keeps the HRESULT it was given; runner
// records any run or discard.
struct FailureProbe {
  std::atomic<int> told{0};
  std::atomic<HRESULT> failure{S_OK};
  RunnerProbe runner;
};

// The failure teller takes the task's context, its callback and the join's failure in place of the
// run.
ULONG ProbeFailure(void* context, IDispatch* callback, HRESULT failure) {
  auto* probe = static_cast<FailureProbe*>(context);
  probe->failure = failure;
  static_cast<void>(callback);  // reachable only where some thread is in the multithreaded apartment
  ++probe->told;
  return 0;
}

// Adapts ProbeApartment to the FailureProbe context, so a run would show in runner.runs.
ULONG ProbeRun(void* context, IDispatch* callback) {
  return ProbeApartment(&static_cast<FailureProbe*>(context)->runner, callback);
}

void DiscardFailureProbe(void* context) { ++static_cast<FailureProbe*>(context)->runner.discarded; }

// Every apartment join is refused. In each pass, the task with a failure teller is told once and
// not discarded, and the task without one is discarded once; neither runs.
TEST_F(TaskRunner, ATaskThatCannotJoinComIsToldAsFailedOrDiscardedButNeverRun) {
  struct RestoreJoin {
    CShimUnifiedThread::ApartmentJoin previous = CShimUnifiedThread::ReplaceApartmentJoin(RefuseEveryApartment);
    ~RestoreJoin() { CShimUnifiedThread::ReplaceApartmentJoin(previous); }
  } refuse;
  const CInitCom com;
  ptxtest::CallbackRecorder recorder;
  for (const bool withCallback : {true, false}) {
    SCOPED_TRACE(withCallback);
    FailureProbe told;
    ASSERT_EQ(CShimUnifiedThread::AddShimAsyncTask(ProbeRun, &told, withCallback ? recorder.Dispatch() : nullptr,
                                                   DiscardFailureProbe, ProbeFailure),
              0u);
    FailureProbe discarded;
    ASSERT_EQ(CShimUnifiedThread::AddShimAsyncTask(ProbeRun, &discarded,
                                                   withCallback ? recorder.Dispatch() : nullptr, DiscardFailureProbe),
              0u);
    // The teller and the discard run on the task threads, so the test waits for them to finish
    // before checking counts.
    ASSERT_TRUE(RunnerIdle());
    EXPECT_EQ(told.told, 1);
    EXPECT_EQ(told.failure, E_OUTOFMEMORY);
    EXPECT_EQ(told.runner.discarded, 0);
    EXPECT_EQ(discarded.told, 0);
    EXPECT_EQ(discarded.runner.discarded, 1);
    EXPECT_EQ(told.runner.runs + discarded.runner.runs, 0);
  }
  // The callback passed in the first pass is never invoked, because the task that would use it
  // never runs.
  EXPECT_TRUE(recorder.Calls().empty());
}

// Tasks that block until released: at most 32 threads, the others wait, all run.
struct GatedTasks {
  // A manual-reset event stays signalled, so one SetEvent frees every blocked task and lets later
  // ones pass straight through.
  ptxtest::UniqueHandle gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<int> running{0};
  // This is the highest number of tasks seen running at once over the whole test.
  std::atomic<int> mostRunning{0};
  std::atomic<int> done{0};
};

// Each task raises running, lifts mostRunning to that value, and blocks at the gate until it is
// released or patience runs out.
ULONG GatedTask(void* context, IDispatch*) {
  auto* tasks = static_cast<GatedTasks*>(context);
  const int now = ++tasks->running;
  int most = tasks->mostRunning.load();
  // On failure compare_exchange_weak reloads most, and the loop stops once mostRunning is at least
  // now. For example, with tasks at 5 and 6 racing, the result is 6 in either order.
  while (now > most && !tasks->mostRunning.compare_exchange_weak(most, now)) {
  }
  // The timeout bounds the wait so that a failed test cannot hang the task threads forever.
  WaitForSingleObject(tasks->gate.get(), static_cast<DWORD>(ptxtest::kPatience / 1ms));
  --tasks->running;
  ++tasks->done;
  return 0;
}

TEST_F(TaskRunner, AtMostThirtyTwoTaskThreadsLiveAndTheWaitingTasksAllRun) {
  GatedTasks tasks;
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(CShimUnifiedThread::AddShimAsyncTask(GatedTask, &tasks, nullptr, nullptr), 0u);
  // 32 running tasks means 32 threads blocked at the gate, with the other 168 still queued.
  ASSERT_TRUE(ptxtest::Eventually([&] { return tasks.running == 32; }));
  // The thread count equals kMaxTaskThreads while they block, tying that constant to the 32 seen.
  EXPECT_EQ(CShimUnifiedThread::AliveThreads(), CShimUnifiedThread::kMaxTaskThreads);
  EXPECT_EQ(tasks.done, 0);
  SetEvent(tasks.gate.get());
  EXPECT_TRUE(ptxtest::Eventually([&] { return tasks.done == 200; }));
  EXPECT_TRUE(RunnerIdle());
  // Over all 200 tasks, the number running at once never passed 32.
  EXPECT_EQ(tasks.mostRunning, 32);
}

// ---- the list frame ------------------------------------------------------------------

class ListFrame : public ShimTest {
 protected:
  // The IP rules list is given three items whose descriptions are "first", "second" and "third".
  ListFrame() {
    for (const char16_t* note : {u"first", u"second", u"third"}) {
      auto item = ptxtest::MakeDouble<CategoryDouble>();
      item->values[HVFW_IPRULE_DESCRIPTION] = ATL::CComVariant(note);
      List(HVFWCONFIG_IP_RULES).items.push_back(item);
    }
  }

  // The IP addresses as one column of notes; rows wait for the gate while it is set.
  uishim::ShimListFrame Frame() {
    uishim::ShimListFrame frame;
    frame.list = uishim::ShimList::IPAddresses;
    frame.category = HVFWCONFIG_IP_RULES;
    frame.functionId = uishim::kFnGetIPAddresses;
    frame.callbackName = u"NotifyIPAddresses";
    frame.columnCount = 1;
    // Called once per item. inside_ counts rows being read at once, so overlapped_ turns true only
    // if two tasks read this list together, which the list's lock should prevent.
    frame.row = [this](IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG* hrHv) {
      if (++inside_ > 1) overlapped_ = true;
      ++rowsRead_;
      // gate_ is empty unless a test sets it, and then rows pass without waiting.
      if (gate_) WaitForSingleObject(gate_.get(), static_cast<DWORD>(ptxtest::kPatience / 1ms));
      ATL::CComVariant note;
      // GetValue fills hrHv, and its HRESULT becomes the row's result.
      const HRESULT hr = item->GetValue(HVFW_IPRULE_DESCRIPTION, &note, hrHv);
      values.push_back(note);
      --inside_;
      return hr;
    };
    return frame;
  }

  struct FrameRun {
    ListFrame* test;
    uishim::ShimListFrame frame;
  };
  // Takes ownership of the FrameRun, so it is deleted when the task returns.
  static ULONG RunFrameTask(void* context, IDispatch* callback) {
    std::unique_ptr<FrameRun> run(static_cast<FrameRun*>(context));
    return uishim::RunListFrame(run->test->Facade(), callback, run->frame);
  }
  // Ownership passes to the runner. The task deletes the FrameRun after running, and the discard
  // lambda deletes it if the task is dropped, so either path frees it once.
  void Queue(IDispatch* callback) {
    auto run = std::make_unique<FrameRun>(FrameRun{this, Frame()});
    ASSERT_EQ(CShimUnifiedThread::AddShimAsyncTask(
                  RunFrameTask, run.release(), callback,
                  [](void* dropped) { std::unique_ptr<FrameRun>(static_cast<FrameRun*>(dropped)).reset(); }),
              0u);
  }

  // Reads a VT_ARRAY|VT_VARIANT column into strings. Any other type gives an empty vector, and
  // upper starts at -1 so a failed bound read gives no elements.
  static std::vector<std::u16string> Texts(const ATL::CComVariant& column) {
    std::vector<std::u16string> texts;
    if (column.vt != (VT_ARRAY | VT_VARIANT)) return texts;
    LONG upper = -1;
    SafeArrayGetUBound(column.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      ATL::CComVariant element;
      SafeArrayGetElement(column.parray, &i, &element);
      texts.push_back(TextOf(element));
    }
    return texts;
  }

  ptxtest::UniqueHandle gate_;
  std::atomic<int> inside_{0};
  std::atomic<int> rowsRead_{0};
  std::atomic<bool> overlapped_{false};
};

// The first task blocks on its first row while holding the list's lock. The second is queued
// behind that lock.
TEST_F(ListFrame, TwoTasksOfOneListRunOneAfterTheOtherAndBothCallBack) {
  ptxtest::CallbackRecorder recorder;
  gate_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Queue(recorder.Dispatch());
  ASSERT_TRUE(ptxtest::Eventually([&] { return rowsRead_ == 1; }));
  Queue(recorder.Dispatch());
  // The second waits for the list's lock while the first holds it.
  std::this_thread::sleep_for(100ms);
  // After 100 ms only one row has been read, so the second task has not started reading.
  EXPECT_EQ(rowsRead_, 1);
  SetEvent(gate_.get());
  ASSERT_TRUE(recorder.WaitForCalls(2, ptxtest::kPatience));
  ASSERT_TRUE(RunnerIdle());
  EXPECT_FALSE(overlapped_);
  // Six rows are three items read by each of the two tasks.
  EXPECT_EQ(rowsRead_, 6);
  for (const auto& call : recorder.Calls()) {
    EXPECT_EQ(call.name, u"NotifyIPAddresses");
    ASSERT_EQ(call.arguments.size(), 4u);  // column, success, message, result in script order
    EXPECT_EQ(Texts(call.arguments[0]), (std::vector<std::u16string>{u"first", u"second", u"third"}));
    EXPECT_EQ(call.arguments[1].vt, VT_BOOL);
    EXPECT_EQ(call.arguments[1].boolVal, VARIANT_TRUE);
    // The message is an empty BSTR, not VT_EMPTY.
    EXPECT_EQ(TextOf(call.arguments[2]), u"");
    EXPECT_EQ(call.arguments[2].vt, VT_BSTR);
    EXPECT_EQ(NumberOf(call.arguments[3]), HVERROR_SUCCESS);
  }
  // The second rebuild numbered the rows from 1 again.
  uishim::ListCache& cache = Facade().Cache(ShimList::IPAddresses);
  // Find succeeds for id 1 but not for id 4: the second rebuild replaced the first's ids instead
  // of continuing from 4.
  EXPECT_EQ(cache.LastId(), 3u);
  EXPECT_NE(cache.Find(1), nullptr);
  EXPECT_EQ(cache.Find(4), nullptr);
}

TEST_F(ListFrame, AFailedReadCallsBackWithTheFailureInAnArrayOfTheSameLength) {
  root_->categories[HVFWCONFIG_IP_RULES].result = HVERROR_SERVICE_NOT_RUNNING;
  // Published bus messages whose names match "Core.Firewall." are recorded, so the test can see
  // what the frame sends when there is no callback.
  ptxtest::InProcessBus inProcess;
  ptxtest::BusLibrary library(ptxtest::InstallBuiltMessageBus());
  ASSERT_NE(library.table(), nullptr);
  ptxtest::BusRecorder published(*library.table(), u"Core\\.Firewall\\..*");
  ASSERT_TRUE(published.Subscribed());
  ptxtest::CallbackRecorder recorder;
  auto frame = Frame();
  // One extra value is added after the column. The callback thus has 1 column, 1 extra, and then
  // success, message and code: 5 arguments. On failure both the column and the extra are VT_EMPTY.
  frame.extraCount = 1;
  frame.extras = [](std::vector<ATL::CComVariant>& extras, LONG*) {
    extras.push_back(ATL::CComVariant(7));
    return S_OK;
  };
  frame.response = uishim::ShimBusResponse::IPAddresses;
  // With a callback, the failure goes only to the recorder, so the bus gets two records in all,
  // not three.
  EXPECT_EQ(uishim::RunListFrame(Facade(), recorder.Dispatch(), frame), 0u);
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& arguments = calls[0].arguments;
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0].vt, VT_EMPTY);
  EXPECT_EQ(arguments[1].vt, VT_EMPTY);
  EXPECT_EQ(arguments[2].boolVal, VARIANT_FALSE);
  EXPECT_EQ(TextOf(arguments[3]), u"Error occurred, functionID=34, hr=0x80004005, hrHv=0x6020008");
  EXPECT_EQ(NumberOf(arguments[4]), HVERROR_SERVICE_NOT_RUNNING);

  // Without a callback the list's response goes on the bus instead: the failure, then a
  // success (whose one column is too few for the address list's rows).
  EXPECT_EQ(uishim::RunListFrame(Facade(), nullptr, frame), 0u);
  // Reading succeeds again, so the third run takes the success path and publishes a success.
  root_->categories[HVFWCONFIG_IP_RULES].result = HVERROR_SUCCESS;
  EXPECT_EQ(uishim::RunListFrame(Facade(), nullptr, frame), 0u);
  ASSERT_TRUE(published.AwaitCount(2));
  const auto records = published.Records();
  ASSERT_EQ(records.size(), 2u);  // the callback took the first result
  for (const auto& record : records) {
    EXPECT_EQ(record.name, u"Core.Firewall.NetworkConnection");
    EXPECT_EQ(record.source, u"PtxModule");
  }
  // The failure payload carries the same message text the callback received.
  EXPECT_EQ(records[0].payload,
            u"{\"Successful\":false,\"ErrCode\":100794376,"
            u"\"ErrMessage\":\"Error occurred, functionID=34, hr=0x80004005, hrHv=0x6020008\"}");
  EXPECT_EQ(records[1].payload, u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\"}");
  // The runs without a callback never reach the recorder.
  EXPECT_EQ(recorder.Calls().size(), 1u);
}

}  // namespace
