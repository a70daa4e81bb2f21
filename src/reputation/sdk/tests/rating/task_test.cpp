/*
 * Tests the task engine. An sq_fsm table holds states, each a handler with an optional resume
 * handler, and transitions. Each transition names a state and the next transition for success,
 * fail and exception results, counting from 1, with 0 ending the task. sq_task records are stepped
 * through the table by callers or by an sq_taskqueue worker. Handlers append their names to
 * Job::calls. TaskEngine builds a table from kStates and given transitions, owns a queue and its
 * jobs, and tears them down in order: queue stopped, jobs cleaned, queue destroyed, then the
 * table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/tests/eventually.h"
#include "reputation/sdk/rating/sq_task.h"
#include "reputation/sdk/threads/drel_lock.h"

namespace {

using sdktest::Eventually;

// A record driven by a task, as a rating session is: handlers see it through the task.
struct Job : sq_task {
  std::vector<std::string> calls;  // handlers in the order they ran
  int blockFirst = 0;              // how often the blocking handler blocks
  // Incremented by RecordCompletion, so a value above 1 means the task completed twice.
  std::atomic<int> completions{0};
  // The last completion's result; -1 until the task completes.
  std::atomic<int> completedWith{-1};
  // True only while PushThenBlock is still running.
  std::atomic<bool> inHandler{false};
  std::atomic<bool> overlapped{false};  // the resume handler ran while the handler still did
};

// A plain downcast, valid because every task these handlers get is a Job.
Job& JobOf(sq_task* task) { return *static_cast<Job*>(task); }


int Succeed(sq_task* task) {
  JobOf(task).calls.push_back("succeed");
  return SQ_TASK_SUCCESS;
}
int Fail(sq_task* task) {
  JobOf(task).calls.push_back("fail");
  return SQ_TASK_FAIL;
}
int Throw(sq_task* task) {
  JobOf(task).calls.push_back("throw");
  return SQ_TASK_EXCEPTION;
}
int Unknown(sq_task* task) {
  JobOf(task).calls.push_back("unknown");
  return 7;
}
// Blocks while blockFirst is above zero and decrements it on each call: 1 blocks once, and 0
// succeeds at once. sq_task_set_resume before the return makes the next step run the state's
// resume handler, as the "block", "resumed" calls show.
int BlockOnce(sq_task* task) {
  Job& job = JobOf(task);
  job.calls.push_back("block");
  if (job.blockFirst-- <= 0) return SQ_TASK_SUCCESS;
  sq_task_set_resume(task);
  return SQ_TASK_BLOCKED;
}
// Returns fail, so a resumed Block state takes its transition's fail branch.
int Resumed(sq_task* task) {
  JobOf(task).calls.push_back("resumed");
  return SQ_TASK_FAIL;
}
// Whether the queue's worker has taken `task` and holds it.
bool HeldByTheWorker(sq_task* task) {
  // Read under the queue's lock, which guards held.
  drel::MutexGuard guard(&task->queue->lock);
  return task->queue->held == task;
}

// Hands itself to the queue before it blocks, as a completion that runs inside the call does,
// and returns only once the worker has taken it from the queue.
int PushThenBlock(sq_task* task) {
  Job& job = JobOf(task);
  job.inHandler = true;
  sq_task_set_resume(task);
  sq_taskqueue_push(task->queue, task);
  // The handler is still running when the worker takes the task, so the worker must hold it
  // without running ResumeAfterHandler.
  EXPECT_TRUE(Eventually([task] { return HeldByTheWorker(task); })) << "the worker took the task";
  job.inHandler = false;
  return SQ_TASK_BLOCKED;
}
int ResumeAfterHandler(sq_task* task) {
  Job& job = JobOf(task);
  if (job.inHandler) job.overlapped = true;
  return SQ_TASK_SUCCESS;
}

// The order must match State, whose values index this array. End has no handler.
const sq_fsm_state kStates[] = {
    {"End", nullptr, nullptr},          {"Succeed", Succeed, nullptr},          {"Fail", Fail, nullptr},
    {"Throw", Throw, nullptr},          {"Block", BlockOnce, Resumed},          {"Unknown", Unknown, nullptr},
    {"PushThenBlock", PushThenBlock, ResumeAfterHandler},
};
enum State : std::uint8_t { kEnd, kSucceed, kFail, kThrow, kBlock, kUnknown, kPushThenBlock };

// Stores the result before counting, so a reader that sees completions rise also sees
// completedWith.
void RecordCompletion(sq_task* task, int result, void*) {
  Job& job = JobOf(task);
  job.completedWith = result;
  ++job.completions;
}

// A state table, its queue and jobs.
class TaskEngine {
 public:
  // The transitions are copied into a member, so the array given to sq_fsm_set_transitions stays
  // valid for the engine's lifetime.
  TaskEngine(std::initializer_list<sq_fsm_transition> transitions) : transitions_(transitions) {
    EXPECT_EQ(sq_fsm_create(&table_), 1);
    EXPECT_EQ(sq_fsm_set_states(table_, kStates, std::size(kStates)), 1);
    EXPECT_EQ(sq_fsm_set_transitions(table_, transitions_.data(), static_cast<std::uint32_t>(transitions_.size())), 1);
    EXPECT_EQ(sq_taskqueue_create(&queue_), 1);
  }
  TaskEngine(const TaskEngine&) = delete;
  TaskEngine& operator=(const TaskEngine&) = delete;
  ~TaskEngine() {
    if (sq_taskqueue_is_running(queue_)) sq_taskqueue_stop(queue_);
    // Jobs are cleaned after the worker has stopped, and before the queue and table they refer to
    // are destroyed.
    for (Job& job : jobs_) sq_task_cleanup(&job);
    sq_taskqueue_destroy(&queue_);
    sq_fsm_destroy(&table_);
  }

  // A deque keeps every Job's address fixed as more are added, so the returned reference stays
  // valid. Without a completion, the job's end is seen only through sq_task_wait or
  // sq_task_is_done.
  Job& NewJob(bool completion) {
    Job& job = jobs_.emplace_back();
    EXPECT_EQ(sq_task_init(&job, table_, completion ? RecordCompletion : nullptr, nullptr), 1);
    return job;
  }

  sq_fsm* table_ = nullptr;
  sq_taskqueue* queue_ = nullptr;

 private:
  std::vector<sq_fsm_transition> transitions_;
  std::deque<Job> jobs_;
};

struct EngineCase {
  const char* name;
  std::function<void()> check;
};

// Makes gtest print the case by its name.
void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

class TaskEngineEdgeCases : public ::testing::TestWithParam<EngineCase> {};

TEST_P(TaskEngineEdgeCases, Hold) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(
    Tasks, TaskEngineEdgeCases,
    ::testing::Values(
        EngineCase{"FirstTransitionToEndEndsInTheCaller",
                   [] {
                     // State End has no handler, so the run ends in the calling thread with
                     // success on its first step.
                     TaskEngine engine({{kEnd, {0, 0, 0}}});
                     Job& job = engine.NewJob(true);
                     EXPECT_EQ(sq_taskqueue_run(engine.queue_, &job), kTaskStepEnded);
                     EXPECT_EQ(job.completedWith, SQ_TASK_SUCCESS);
                     EXPECT_EQ(sq_task_is_done(&job), 1);
                   }},
        EngineCase{"BlockedHandlerStaysAndIsResumedLater",
                   [] {
                     TaskEngine engine({{kBlock, {0, 0, 0}}});
                     Job& job = engine.NewJob(true);
                     // The first step blocks and stays on transition 1. The second step runs
                     // Resumed, and its fail branch 0 ends the task with fail.
                     job.blockFirst = 1;
                     EXPECT_EQ(sq_task_step(&job), kTaskStepBlocked);
                     EXPECT_EQ(job.current.load(), 1u);
                     EXPECT_EQ(sq_task_step(&job), kTaskStepEnded);
                     EXPECT_EQ(job.calls, (std::vector<std::string>{"block", "resumed"}));
                     EXPECT_EQ(job.completedWith, SQ_TASK_FAIL);
                   }},
        EngineCase{"StoppingAQueueEndsItsTasksWithException",
                   [] {
                     // The queue is started, and both jobs are marked as stepped by a caller, so
                     // the worker leaves them queued. Stopping ends each with an exception: one
                     // through its callback, the other by releasing its waiter. No handler runs.
                     TaskEngine engine({{kSucceed, {0, 0, 0}}});
                     ASSERT_EQ(sq_taskqueue_start(engine.queue_), 1);
                     Job& withCallback = engine.NewJob(true);
                     Job& withWaiter = engine.NewJob(false);
                     // Marked as stepped by a caller, the worker leaves both queued.
                     withCallback.inCaller = true;
                     withWaiter.inCaller = true;
                     ASSERT_EQ(sq_taskqueue_push(engine.queue_, &withCallback), 1);
                     ASSERT_EQ(sq_taskqueue_push(engine.queue_, &withWaiter), 1);
                     // Blocks in sq_task_wait until stopping ends the task.
                     std::thread waiter([&] { sq_task_wait(&withWaiter); });
                     EXPECT_EQ(sq_taskqueue_stop(engine.queue_), 1);
                     waiter.join();
                     EXPECT_EQ(withCallback.completedWith, SQ_TASK_EXCEPTION);
                     EXPECT_EQ(sq_task_is_done(&withWaiter), 1);
                     EXPECT_TRUE(withCallback.calls.empty() && withWaiter.calls.empty());
                     EXPECT_EQ(sq_taskqueue_is_running(engine.queue_), 0);
                   }},
        EngineCase{"WaitOnATaskEndedThroughItsCallbackReturnsAtOnce",
                   [] {
                     TaskEngine engine({{kSucceed, {0, 0, 0}}});
                     Job& job = engine.NewJob(true);
                     // The callback has already run, so the wait returns 1 at once and completions
                     // stays 1.
                     ASSERT_EQ(sq_task_step(&job), kTaskStepEnded);
                     EXPECT_EQ(sq_task_wait(&job), 1);
                     EXPECT_EQ(job.completions, 1);
                   }},
        EngineCase{"InitOnAnInitialisedTaskFails",
                   [] {
                     TaskEngine engine({{kSucceed, {0, 0, 0}}});
                     Job& job = engine.NewJob(false);
                     // A second init of the same job returns 0.
                     EXPECT_EQ(sq_task_init(&job, engine.table_, nullptr, nullptr), 0);
                   }},
        EngineCase{"BranchesByResultWithRelativeTransitions",
                   [] {
                     // 1 fails -> 2 places on (3); 3 throws -> 4; 4 succeeds -> 0.
                     TaskEngine engine(
                         {{kFail, {0, -2, 0}}, {kSucceed, {0, 0, 0}}, {kThrow, {0, 0, 4}}, {kSucceed, {0, 0, 0}}});
                     Job& job = engine.NewJob(true);
                     EXPECT_EQ(sq_task_step(&job), kTaskStepEnded);
                     EXPECT_EQ(job.calls, (std::vector<std::string>{"fail", "throw", "succeed"}));
                     EXPECT_EQ(job.completedWith, SQ_TASK_SUCCESS);
                   }},
        EngineCase{"UnknownHandlerResultTakesTheExceptionBranch",
                   [] {
                     // Result 7 is no known result, so the exception branch leads to transition 2.
                     // Throw's exception branch 0 then ends the task with an exception.
                     TaskEngine engine({{kUnknown, {0, 0, 2}}, {kThrow, {0, 0, 0}}});
                     Job& job = engine.NewJob(true);
                     EXPECT_EQ(sq_task_step(&job), kTaskStepEnded);
                     EXPECT_EQ(job.calls, (std::vector<std::string>{"unknown", "throw"}));
                     EXPECT_EQ(job.completedWith, SQ_TASK_EXCEPTION);
                   }},
        EngineCase{"TransitionOrStateOutsideTheTableEndsWithSuccess",
                   [] {
                     // 9 lies past the two transitions, and 2 names state 40, past kStates. Both
                     // end the task with success, not an error.
                     for (const std::uint8_t next : {9, 2}) {
                       // Transition 9 does not exist; transition 2 names state 40, which does not.
                       TaskEngine engine({{kFail, {0, static_cast<std::int8_t>(next), 0}}, {40, {0, 0, 0}}});
                       Job& job = engine.NewJob(true);
                       EXPECT_EQ(sq_task_step(&job), kTaskStepEnded);
                       EXPECT_EQ(job.completedWith, SQ_TASK_SUCCESS) << "to transition " << int{next};
                     }
                   }},
        EngineCase{"EndedTaskStaysEndedAndCompletesOnce",
                   [] {
                     TaskEngine engine({{kSucceed, {0, 0, 0}}});
                     Job& job = engine.NewJob(true);
                     // Stepping an ended task returns ended again, and ending it again returns 0;
                     // the completion ran only once.
                     EXPECT_EQ(sq_task_step(&job), kTaskStepEnded);
                     EXPECT_EQ(sq_task_step(&job), kTaskStepEnded);
                     EXPECT_EQ(sq_task_end(&job, SQ_TASK_FAIL), 0);
                     EXPECT_EQ(job.completions, 1);
                   }}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// Null or non-empty out-pointers fail. A table with no states or transitions cannot init a task,
// so stepping that job is invalid. Null or never-started queues cannot run or stop. Destroy nulls
// the pointer, so a second destroy returns 0.
TEST(TaskEngineObjects, RefuseWhatIsNotTheirs) {
  sq_fsm* table = nullptr;
  EXPECT_EQ(sq_fsm_create(nullptr), 0);
  ASSERT_EQ(sq_fsm_create(&table), 1);
  EXPECT_EQ(sq_fsm_create(&table), 0) << "already a table";
  Job job;
  EXPECT_EQ(sq_task_init(&job, table, nullptr, nullptr), 0) << "a table without states or transitions";
  EXPECT_EQ(sq_task_step(&job), kTaskStepInvalid);
  EXPECT_EQ(sq_taskqueue_run(nullptr, &job), kTaskStepInvalid);
  EXPECT_EQ(sq_taskqueue_stop(nullptr), 0);
  ASSERT_EQ(sq_fsm_destroy(&table), 1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(sq_fsm_destroy(&table), 0);
  sq_taskqueue* queue = nullptr;
  ASSERT_EQ(sq_taskqueue_create(&queue), 1);
  EXPECT_EQ(sq_taskqueue_stop(queue), 0) << "not running";
  ASSERT_EQ(sq_taskqueue_destroy(&queue), 1);
}

TEST(TaskQueueThreads, WorkerResumesATaskPushedFromAnotherThread) {
  // Every result of transition 1 goes to transition 2, Succeed. The caller's run blocks, another
  // thread pushes the task back, and the worker runs Resumed, then Succeed, ending it. Fifty
  // rounds vary the timing.
  TaskEngine engine({{kBlock, {2, 2, 2}}, {kSucceed, {0, 0, 0}}});
  ASSERT_EQ(sq_taskqueue_start(engine.queue_), 1);
  for (int round = 0; round < 50; ++round) {
    Job& job = engine.NewJob(false);
    job.blockFirst = 1;
    ASSERT_EQ(sq_taskqueue_run(engine.queue_, &job), kTaskStepBlocked);
    // The push from another thread stands for a completion handing the task back to the queue.
    std::thread completer([&] { sq_taskqueue_push(engine.queue_, &job); });
    ASSERT_EQ(sq_task_wait(&job), 1);
    completer.join();
    EXPECT_EQ(job.calls, (std::vector<std::string>{"block", "resumed", "succeed"}));
  }
}

// The worker takes a task from the queue while its caller's thread still steps it: it holds
// the task, without stepping it, until the caller is done.
TEST(TaskQueueThreads, TaskStillSteppedByItsCallerIsLeftAlone) {
  // Each round's handler pushes its own task while still running. overlapped must stay false,
  // proving the worker waited for the handler to return.
  TaskEngine engine({{kPushThenBlock, {0, 0, 0}}});
  ASSERT_EQ(sq_taskqueue_start(engine.queue_), 1);
  for (int round = 0; round < 50; ++round) {
    Job& job = engine.NewJob(false);
    ASSERT_EQ(sq_taskqueue_run(engine.queue_, &job), kTaskStepBlocked);
    ASSERT_EQ(sq_task_wait(&job), 1);
    EXPECT_FALSE(job.overlapped) << "round " << round;
  }
}

// The completer pushes the task. The worker resumes it, Resumed's fail branch 0 ends it, and
// RecordCompletion runs. Only after seeing that does the completer set announced and call
// sq_task_completion_returned. sq_task_wait_completion must not return before that call, so
// announced is true.
TEST(TaskQueueThreads, WaiterSeesTheEndOfACompletionThatKeepsTheRecord) {
  TaskEngine engine({{kBlock, {0, 0, 0}}});
  ASSERT_EQ(sq_taskqueue_start(engine.queue_), 1);
  Job& job = engine.NewJob(true);
  job.blockFirst = 1;
  ASSERT_EQ(sq_taskqueue_run(engine.queue_, &job), kTaskStepBlocked);
  std::atomic<bool> announced{false};
  std::thread completer([&] {
    sq_taskqueue_push(engine.queue_, &job);
    EXPECT_TRUE(Eventually([&] { return job.completions.load() != 0; }));
    announced = true;
    sq_task_completion_returned(&job);
  });
  ASSERT_EQ(sq_task_wait_completion(&job), 1);
  EXPECT_TRUE(announced);
  completer.join();
}

}  // namespace
