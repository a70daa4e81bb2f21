/*
 * Routes every thread start through an atomic function pointer, where null stands for
 * Drel_ThreadCreate, so a test can swap the starter while other threads are starting threads.
 */
#include <atomic>

#include "reputation/sdk/threads/drel_thread_start.h"

namespace drel {
namespace {

std::atomic<ThreadStarter> installedThreadStarter{nullptr};

}  // namespace

int StartThread(Drel_Thread* out_thread, std::uint32_t flags, std::uint32_t stack_kb, Drel_ThreadFunc start,
                void* user_data) noexcept {
  const ThreadStarter starter = installedThreadStarter.load(std::memory_order_acquire);
  return (starter != nullptr ? starter : Drel_ThreadCreate)(out_thread, flags, stack_kb, start, user_data);
}

ThreadStarter InstallThreadStarter(ThreadStarter starter) noexcept {
  const ThreadStarter previous = installedThreadStarter.exchange(starter, std::memory_order_acq_rel);
  // Null maps to Drel_ThreadCreate, so installing the returned value brings back the earlier
  // behaviour.
  return previous != nullptr ? previous : Drel_ThreadCreate;
}

}  // namespace drel
