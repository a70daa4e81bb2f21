// The task engine: every rating runs as a task that walks a state table. A state's handler
// finishes its work at once or starts something asynchronous and blocks; the task is then
// resumed by pushing it onto its handle's task queue, whose one worker thread steps it on.
// The first steps always run in the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "reputation/sdk/threads/drel_mutex.h"
#include "reputation/sdk/threads/drel_thread.h"

// Results of a state handler.
enum sq_task_result : int {
  SQ_TASK_BLOCKED = 0,  // something asynchronous was started; the task stays where it is
  SQ_TASK_SUCCESS = 1,
  SQ_TASK_FAIL = 2,
  SQ_TASK_EXCEPTION = 3,
};

// The name of a handler's result for traces: "BLOCKED", "SUCCESS", "FAIL", "EXCEPTION" or
// "UNKNOWN".
const char* sq_task_result_name(int result) noexcept;

// Results of stepping a task.
inline constexpr int kTaskStepEnded = 0;
inline constexpr int kTaskStepInvalid = -1;
inline constexpr int kTaskStepBlocked = -2;

struct sq_task;

using sq_state_handler = int (*)(sq_task* task);
// Called once when the task ends, without any lock held; it may free the record the task
// belongs to.
using sq_task_completion = void (*)(sq_task* task, int result, void* user_data);

// A state: its name (for traces), its handler and the handler that runs instead when the task
// is resumed (may be none). Entry 0 is "End".
struct sq_fsm_state {
  const char* name;
  sq_state_handler handler;
  sq_state_handler resume;
};

// One transition: the state to run (0 = End) and where to go after SUCCESS, FAIL and
// EXCEPTION. A value n >= 0 names transition n (numbered from 1; 0 ends the task), a
// negative value -n the transition n places after this one.
struct sq_fsm_transition {
  std::uint8_t state;
  std::int8_t next[3];
};

struct sq_fsm {
  std::uint32_t magic = 0;
  const sq_fsm_transition* transitions = nullptr;
  std::uint32_t transitionCount = 0;
  const sq_fsm_state* states = nullptr;
  std::uint32_t stateCount = 0;  // entry 0 included
};

struct sq_taskqueue;

// The first member (base) of the record it drives, so that handlers receive the task and
// treat it as their rating session.
struct sq_task {
  sq_task* next = nullptr;
  sq_taskqueue* queue = nullptr;
  std::uint32_t magic = 0;
  const sq_fsm* fsm = nullptr;
  const sq_fsm_transition* transitions = nullptr;
  Drel_Mutex lock{};
  Drel_Cond ended{};
  std::atomic<std::uint32_t> current{0};  // 0: ended
  std::uint32_t transitionCount = 0;
  bool resume = false;
  sq_task_completion completion = nullptr;
  void* completionData = nullptr;
  std::atomic<bool> inCaller{false};  // a caller's thread is stepping the task now
  bool endedThroughCallback = false;   // under `lock`
  bool callbackReturned = false;       // under `lock`
};

struct sq_taskqueue {
  std::uint32_t magic = 0;
  Drel_Thread worker = nullptr;
  Drel_Mutex lock{};
  Drel_Cond arrived{};  // the worker's: a task queued, the queue stopping, a held task let go
  sq_task* head = nullptr;
  sq_task* tail = nullptr;
  sq_task* held = nullptr;  // taken by the worker, which waits while a caller still steps it
  bool stop = false;
  bool running = false;
};

// State tables. The arrays are not copied: they are static data.
int sq_fsm_create(sq_fsm** table) noexcept;
int sq_fsm_set_states(sq_fsm* table, const sq_fsm_state* states, std::uint32_t count) noexcept;
int sq_fsm_set_transitions(sq_fsm* table, const sq_fsm_transition* transitions, std::uint32_t count) noexcept;
int sq_fsm_destroy(sq_fsm** table) noexcept;
// Creates a table with its fixed entries and transitions, as every rating flow's module does:
// 1, or 0 (no table left) when one step fails.
int sq_fsm_make(sq_fsm** table, const sq_fsm_state* states, std::uint32_t stateCount,
                const sq_fsm_transition* transitions, std::uint32_t transitionCount) noexcept;

// Tasks. The task's memory belongs to the record it drives.
// Starts the task at transition 1; refuses a null or already initialised task and a table
// that is invalid or has no states or transitions.
int sq_task_init(sq_task* task, const sq_fsm* table, sq_task_completion completion, void* user_data) noexcept;
// Runs handlers until the task blocks (kTaskStepBlocked) or ends (kTaskStepEnded; also
// when it had ended before); kTaskStepInvalid for an invalid task.
int sq_task_step(sq_task* task) noexcept;
// Ends the task at once with the result, as a step that reaches an end does.
int sq_task_end(sq_task* task, int result) noexcept;
// The next step calls the state's resume handler.
int sq_task_set_resume(sq_task* task) noexcept;
// Waits until the task ended; returns at once when it ended through its completion.
int sq_task_wait(sq_task* task) noexcept;
// For a task whose completion leaves the record alive for a waiter: the completion's last
// touch of the task, waking sq_task_wait_completion.
int sq_task_completion_returned(sq_task* task) noexcept;
// Waits until the task ended and, when it ended through its completion, until that
// completion announced its return.
int sq_task_wait_completion(sq_task* task) noexcept;
int sq_task_is_done(sq_task* task) noexcept;
// Wakes the waiters and invalidates the task.
int sq_task_cleanup(sq_task* task) noexcept;

// Queues.
int sq_taskqueue_create(sq_taskqueue** queue) noexcept;
int sq_taskqueue_destroy(sq_taskqueue** queue) noexcept;
int sq_taskqueue_start(sq_taskqueue* queue) noexcept;
// Stops the worker; the tasks still queued end with EXCEPTION. 0 when the queue was not
// running.
int sq_taskqueue_stop(sq_taskqueue* queue) noexcept;
int sq_taskqueue_is_running(sq_taskqueue* queue) noexcept;
int sq_taskqueue_push(sq_taskqueue* queue, sq_task* task) noexcept;
// The head task, waiting while the queue is empty; none when stopping with an empty queue.
sq_task* sq_taskqueue_pop(sq_taskqueue* queue) noexcept;
// Steps the task in the calling thread (the worker, should it take the task from the queue
// meanwhile, holds it until the step is done); what sq_task_step returns, or
// kTaskStepInvalid.
int sq_taskqueue_run(sq_taskqueue* queue, sq_task* task) noexcept;
