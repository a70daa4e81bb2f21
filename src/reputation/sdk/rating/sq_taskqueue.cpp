// The task queue of a handle and its worker thread.
#include <memory>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/rating/sq_task.h"

namespace {

constexpr std::uint32_t kTaskQueueMagic = 0x53555451;
constexpr std::uint32_t kQueueDeadMagic = ~kTaskQueueMagic;
// The worker's stack, in KB: the size a thread gets by default on the SDK's home system.
constexpr std::uint32_t kWorkerStackKb = 1024;

bool ValidTaskQueue(const sq_taskqueue* queue) { return queue != nullptr && queue->magic == kTaskQueueMagic; }

bool Stopping(sq_taskqueue* queue) {
  drel::MutexGuard guard(&queue->lock);
  return queue->stop;
}

// Unlinks the head task; the caller holds the lock.
sq_task* TakeHead(sq_taskqueue* queue) {
  sq_task* task = queue->head;
  if (task == nullptr) return nullptr;
  queue->head = task->next;
  if (queue->head == nullptr) queue->tail = nullptr;
  task->next = nullptr;
  return task;
}

// Holds a task that a caller's thread still steps until that thread is done with it (the
// worker sleeps meanwhile rather than take turns from the thread it waits for); false when
// the queue stops first.
bool AwaitCaller(sq_taskqueue* queue, sq_task* task) {
  drel::MutexGuard guard(&queue->lock);
  queue->held = task;
  while (task->inCaller.load() && !queue->stop) Drel_CondWait(&queue->arrived, &queue->lock);
  queue->held = nullptr;
  return !queue->stop;
}

unsigned int Worker(void* data) {
  auto* queue = static_cast<sq_taskqueue*>(data);
  while (!Stopping(queue)) {
    sq_task* task = sq_taskqueue_pop(queue);
    if (task == nullptr) continue;
    if (!AwaitCaller(queue, task)) {
      sq_taskqueue_push(queue, task);  // ended with the others still queued
      continue;
    }
    sq_task_step(task);
  }
  for (;;) {
    sq_task* task;
    {
      drel::MutexGuard guard(&queue->lock);
      task = TakeHead(queue);
    }
    if (task == nullptr) break;
    sq_task_end(task, SQ_TASK_EXCEPTION);
  }
  drel::MutexGuard guard(&queue->lock);
  queue->running = false;
  return 0;
}

}  // namespace

int sq_taskqueue_create(sq_taskqueue** queue) noexcept {
  if (queue == nullptr || ValidTaskQueue(*queue)) return 0;
  auto created = drel::MakeNoThrow<sq_taskqueue>();
  if (!created || Drel_MutexCreate(&created->lock) == 0) return 0;
  if (Drel_CondCreate(&created->arrived) == 0) {
    Drel_MutexDestroy(&created->lock);
    return 0;
  }
  created->magic = kTaskQueueMagic;
  *queue = created.release();
  return 1;
}

int sq_taskqueue_destroy(sq_taskqueue** queue) noexcept {
  if (queue == nullptr || !ValidTaskQueue(*queue) || sq_taskqueue_is_running(*queue)) return 0;
  std::unique_ptr<sq_taskqueue> owned(*queue);
  *queue = nullptr;
  owned->magic = kQueueDeadMagic;
  Drel_CondDestroy(&owned->arrived);
  Drel_MutexDestroy(&owned->lock);
  return 1;
}

int sq_taskqueue_start(sq_taskqueue* queue) noexcept {
  if (!ValidTaskQueue(queue)) return 0;
  {
    drel::MutexGuard guard(&queue->lock);
    if (queue->running) return 1;
    queue->running = true;
    queue->stop = false;
  }
  if (Drel_ThreadCreate(&queue->worker, 0, kWorkerStackKb, Worker, queue) == 1) return 1;
  drel::MutexGuard guard(&queue->lock);
  if (queue->worker == nullptr) queue->running = false;
  return queue->running ? 1 : 0;
}

int sq_taskqueue_stop(sq_taskqueue* queue) noexcept {
  if (!ValidTaskQueue(queue)) return 0;
  {
    drel::MutexGuard guard(&queue->lock);
    if (!queue->running) return 0;
    queue->stop = true;
    Drel_CondBroadcast(&queue->arrived);
  }
  return Drel_ThreadJoin(&queue->worker, nullptr);
}

int sq_taskqueue_is_running(sq_taskqueue* queue) noexcept {
  if (!ValidTaskQueue(queue)) return 0;
  drel::MutexGuard guard(&queue->lock);
  return queue->running ? 1 : 0;
}

int sq_taskqueue_push(sq_taskqueue* queue, sq_task* task) noexcept {
  if (!ValidTaskQueue(queue) || task == nullptr) return 0;
  task->queue = queue;
  task->next = nullptr;
  drel::MutexGuard guard(&queue->lock);
  const bool wasEmpty = queue->head == nullptr;
  if (wasEmpty)
    queue->head = task;
  else
    queue->tail->next = task;
  queue->tail = task;
  if (wasEmpty) Drel_CondSignal(&queue->arrived);
  return 1;
}

sq_task* sq_taskqueue_pop(sq_taskqueue* queue) noexcept {
  if (!ValidTaskQueue(queue)) return nullptr;
  drel::MutexGuard guard(&queue->lock);
  while (queue->head == nullptr && !queue->stop) Drel_CondWait(&queue->arrived, &queue->lock);
  return TakeHead(queue);
}

int sq_taskqueue_run(sq_taskqueue* queue, sq_task* task) noexcept {
  if (!ValidTaskQueue(queue) || task == nullptr) return kTaskStepInvalid;
  task->queue = queue;
  task->next = nullptr;
  task->inCaller.store(true);
  const int result = sq_task_step(task);
  // An ended task may already be gone (its completion may free it).
  if (result != kTaskStepEnded) {
    task->inCaller.store(false);
    drel::MutexGuard guard(&queue->lock);
    if (queue->held == task) Drel_CondBroadcast(&queue->arrived);
  }
  return result;
}
