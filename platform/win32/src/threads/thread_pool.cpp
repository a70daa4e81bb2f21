#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <win32/files/machine.h>
#include <win32/threads/thread_pool.h>
#include <winerror.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace plat {
namespace {

// Enough for every callback of the product to block on another at once.
constexpr int kMaxWorkers = 128;

struct Pool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> work;
  int workers = 0;
  int idle = 0;
};

Pool& ThePool() {
  static NoDestructor<Pool> pool;
  return pool.get();
}

void WorkerLoop() {
  auto& pool = ThePool();
  std::unique_lock lock(pool.lock);
  for (;;) {
    ++pool.idle;
    pool.ready.wait(lock, [&] { return !pool.work.empty(); });
    --pool.idle;
    auto item = std::move(pool.work.front());
    pool.work.pop_front();
    lock.unlock();
    item();
    item = nullptr;  // the work's captures go before the worker looks for more
    lock.lock();
  }
}

}  // namespace

bool SubmitWork(std::function<void()> work) {
  auto& pool = ThePool();
  std::unique_lock lock(pool.lock);
  pool.work.push_back(std::move(work));
  // Idle workers not yet woken are spoken for by work queued before.
  if (pool.idle < static_cast<int>(pool.work.size()) && pool.workers < kMaxWorkers) {
    if (StartHostThread(WorkerLoop)) {
      ++pool.workers;
    } else if (pool.workers == 0) {
      pool.work.pop_back();
      return false;
    }
  }
  pool.ready.notify_one();
  return true;
}

}  // namespace plat

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG) {
  if (function == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A test makes the pool refuse work through the machine record.
  if (plat::MachineSettingNumber("fail_work_items", 0) != 0 ||
      !plat::SubmitWork([function, context] { function(context); })) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
