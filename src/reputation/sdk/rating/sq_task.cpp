// State tables and stepping a task through one.
#include "reputation/sdk/rating/sq_task.h"

#include <memory>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

// Each dead magic is the complement of its live magic, so a destroyed table or task fails ValidFsm
// and ValidTask.
constexpr std::uint32_t kFsmMagic = 0x4D534654;
constexpr std::uint32_t kFsmDeadMagic = ~kFsmMagic;
constexpr std::uint32_t kTaskMagic = 0x4B534154;
constexpr std::uint32_t kTaskDeadMagic = ~kTaskMagic;

bool ValidFsm(const sq_fsm* table) { return table != nullptr && table->magic == kFsmMagic; }
bool ValidTask(const sq_task* task) { return task != nullptr && task->magic == kTaskMagic; }

bool KnownResult(int result) { return result >= SQ_TASK_BLOCKED && result <= SQ_TASK_EXCEPTION; }

// The transition after `current` on `result`: byte n >= 0 names it, -n lies n places on.
std::uint32_t NextTransition(const sq_fsm_transition& word, std::uint32_t current, int result) {
  // BLOCKED returns before this point, so slot result - 1 holds the byte for each of the other
  // results. For example, at current 5 a byte of -2 gives 7, a byte of 3 gives 3, and 0 ends the
  // task.
  const int n = word.next[result - 1];
  return n >= 0 ? static_cast<std::uint32_t>(n) : current + static_cast<std::uint32_t>(-n);
}

// Ends the task. With a completion the task is not touched once the completion runs: it may
// free the task's record.
void End(sq_task* task, int result) {
  // The completion and its data are copied first, because the completion may free the task's
  // record.
  const sq_task_completion completion = task->completion;
  void* const data = task->completionData;
  {
    drel::MutexGuard guard(&task->lock);
    // current 0 marks the end, and it is written under the lock that the waiters check.
    task->current.store(0);
    // This flag makes sq_task_wait_completion wait for sq_task_completion_returned as well.
    if (completion != nullptr) task->endedThroughCallback = true;
    Drel_CondBroadcast(&task->ended);
  }
  // The completion runs outside the lock, because it may free the record that holds the lock.
  if (completion != nullptr) completion(task, result, data);
}

// Waits under the task's lock until `done` holds.
template <class Done>
int WaitUntil(sq_task* task, Done done) {
  if (!ValidTask(task)) return 0;
  drel::MutexGuard guard(&task->lock);
  while (!done()) Drel_CondWait(&task->ended, &task->lock);
  return 1;
}

}  // namespace

const char* sq_task_result_name(int result) noexcept {
  static const char* const kNames[] = {"BLOCKED", "SUCCESS", "FAIL", "EXCEPTION"};
  return KnownResult(result) ? kNames[result] : "UNKNOWN";
}

int sq_fsm_create(sq_fsm** table) noexcept {
  // A table that is already valid is refused, so it is never overwritten.
  if (table == nullptr || ValidFsm(*table)) return 0;
  auto created = drel::MakeNoThrow<sq_fsm>();
  if (!created) return 0;
  created->magic = kFsmMagic;
  *table = created.release();
  return 1;
}

int sq_fsm_set_states(sq_fsm* table, const sq_fsm_state* states, std::uint32_t count) noexcept {
  if (!ValidFsm(table)) return 0;
  // Only the pointer is kept, so the state array must outlive the table; the transitions below are
  // kept the same way.
  table->states = states;
  table->stateCount = count;
  return 1;
}

int sq_fsm_set_transitions(sq_fsm* table, const sq_fsm_transition* transitions, std::uint32_t count) noexcept {
  if (!ValidFsm(table)) return 0;
  table->transitions = transitions;
  table->transitionCount = count;
  return 1;
}

int sq_fsm_destroy(sq_fsm** table) noexcept {
  if (table == nullptr || !ValidFsm(*table)) return 0;
  // The table is freed at the end of this scope, after its magic has been marked dead.
  std::unique_ptr<sq_fsm> owned(*table);
  *table = nullptr;
  owned->magic = kFsmDeadMagic;
  return 1;
}

int sq_fsm_make(sq_fsm** table, const sq_fsm_state* states, std::uint32_t stateCount,
                const sq_fsm_transition* transitions, std::uint32_t transitionCount) noexcept {
  if (sq_fsm_create(table) != 1) return 0;
  if (sq_fsm_set_states(*table, states, stateCount) == 1 &&
      sq_fsm_set_transitions(*table, transitions, transitionCount) == 1)
    return 1;
  // A failed set frees the new table and nulls *table.
  sq_fsm_destroy(table);
  return 0;
}

int sq_task_init(sq_task* task, const sq_fsm* table, sq_task_completion completion, void* user_data) noexcept {
  // An already initialised task is refused, so its lock and condition are never created twice.
  if (task == nullptr || ValidTask(task) || !ValidFsm(table) || table->stateCount == 0 ||
      table->transitionCount == 0)
    return 0;
  if (Drel_MutexCreate(&task->lock) == 0) return 0;
  if (Drel_CondCreate(&task->ended) == 0) {
    Drel_MutexDestroy(&task->lock);
    return 0;
  }
  task->next = nullptr;
  task->queue = nullptr;
  task->fsm = table;
  task->transitions = table->transitions;
  task->transitionCount = table->transitionCount;
  task->resume = false;
  task->completion = completion;
  task->completionData = user_data;
  task->inCaller.store(false);
  task->endedThroughCallback = false;
  task->callbackReturned = false;
  // The walk starts at transition 1; 0 means that the task has ended.
  task->current.store(1);
  task->magic = kTaskMagic;
  return 1;
}

int sq_task_step(sq_task* task) noexcept {
  if (!ValidTask(task)) return kTaskStepInvalid;
  std::uint32_t current = task->current.load();
  if (current == 0) return kTaskStepEnded;
  for (;;) {
    // A transition outside the table, or one naming no known state, ends the task.
    const sq_fsm_transition* word = current <= task->transitionCount ? &task->transitions[current - 1] : nullptr;
    // State 0 and states at or beyond stateCount are not runnable.
    if (word == nullptr || word->state == 0 || word->state >= task->fsm->stateCount) {
      End(task, SQ_TASK_SUCCESS);
      return kTaskStepEnded;
    }
    const sq_fsm_state& state = task->fsm->states[word->state];
    // The resume handler is used only on the step after sq_task_set_resume. The flag is cleared
    // once a result moves the task on, and a BLOCKED result keeps it set.
    const sq_state_handler handler = task->resume && state.resume != nullptr ? state.resume : state.handler;
    int result = handler != nullptr ? handler(task) : SQ_TASK_SUCCESS;
    // A handler's result outside the four is its fault; the task takes its exception branch.
    if (!KnownResult(result)) result = SQ_TASK_EXCEPTION;
    // current is left unchanged, so the next step reruns the same state.
    if (result == SQ_TASK_BLOCKED) return kTaskStepBlocked;
    const std::uint32_t next = NextTransition(*word, current, result);
    if (next == 0) {
      End(task, result);
      return kTaskStepEnded;
    }
    task->resume = false;
    // When next equals current, the loop reruns the same state at once.
    if (next != current) {
      current = next;
      task->current.store(current);
    }
  }
}

int sq_task_end(sq_task* task, int result) noexcept {
  // A task that has already ended returns 0 and its completion is not run again.
  if (!ValidTask(task) || task->current.load() == 0) return 0;
  End(task, result);
  return 1;
}

int sq_task_set_resume(sq_task* task) noexcept {
  if (!ValidTask(task)) return 0;
  task->resume = true;
  return 1;
}

int sq_task_wait(sq_task* task) noexcept {
  return WaitUntil(task, [task] { return task->endedThroughCallback || task->current.load() == 0; });
}

int sq_task_completion_returned(sq_task* task) noexcept {
  if (!ValidTask(task)) return 0;
  drel::MutexGuard guard(&task->lock);
  task->callbackReturned = true;
  Drel_CondBroadcast(&task->ended);
  return 1;
}

int sq_task_wait_completion(sq_task* task) noexcept {
  return WaitUntil(task, [task] {
    // Without a completion, the task is done once current is 0. With one, the wait also needs
    // sq_task_completion_returned to have been called.
    return task->current.load() == 0 && (!task->endedThroughCallback || task->callbackReturned);
  });
}

int sq_task_is_done(sq_task* task) noexcept {
  if (!ValidTask(task)) return 0;
  drel::MutexGuard guard(&task->lock);
  return task->current.load() == 0 ? 1 : 0;
}

int sq_task_cleanup(sq_task* task) noexcept {
  if (!ValidTask(task)) return 0;
  {
    drel::MutexGuard guard(&task->lock);
    // Waiters are woken before the condition and the lock are destroyed below.
    Drel_CondBroadcast(&task->ended);
  }
  // The dead magic makes every later task call on this record return 0 or kTaskStepInvalid.
  task->magic = kTaskDeadMagic;
  task->next = nullptr;
  task->queue = nullptr;
  task->fsm = nullptr;
  task->transitions = nullptr;
  task->transitionCount = 0;
  task->current.store(0);
  task->resume = false;
  task->completion = nullptr;
  task->completionData = nullptr;
  task->inCaller.store(false);
  Drel_CondDestroy(&task->ended);
  Drel_MutexDestroy(&task->lock);
  return 1;
}
