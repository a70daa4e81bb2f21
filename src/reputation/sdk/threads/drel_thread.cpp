/*
 * Starts POSIX threads through a heap start record that a trampoline copies and frees before it
 * calls the caller's function, whose unsigned result becomes the thread's exit value. For a
 * joinable thread the handle record goes to the caller's slot, and a successful join frees it and
 * empties the slot. For a detached thread the record is freed before create returns, and the slot
 * stays null.
 */
#include "reputation/sdk/threads/drel_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "reputation/sdk/base/sdk_alloc.h"

struct Drel_ThreadRecord {
  pthread_t id{};
};

namespace {

struct StartRecord {
  Drel_ThreadFunc start;
  void* userData;
};

void* ThreadMain(void* raw) {
  // The new thread owns its start record and frees it before running the caller's code.
  const StartRecord record = *std::unique_ptr<StartRecord>(static_cast<StartRecord*>(raw));
  // The code goes through uintptr_t into the exit pointer and back in Drel_ThreadJoin, so a start
  // function that returns 7 gives the joiner 7.
  const unsigned int code = record.start(record.userData);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
}

}  // namespace

extern "C" {

uint32_t Drel_ThreadStackBytes(uint32_t stack_kb) noexcept {
  // The product is taken in 64 bits: a request of 4 gives 4,096 bytes, raised to 20,480, and a
  // request of 5,000,000 gives 5,120,000,000 bytes, capped at UINT32_MAX.
  std::uint64_t bytes = static_cast<std::uint64_t>(stack_kb) * 1024;
  if (bytes < DREL_THREAD_MIN_STACK) bytes = DREL_THREAD_MIN_STACK;
  const long systemMinimum = sysconf(_SC_THREAD_STACK_MIN);
  if (systemMinimum > 0 && bytes < static_cast<std::uint64_t>(systemMinimum)) bytes = static_cast<std::uint64_t>(systemMinimum);
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

int Drel_ThreadCreate(Drel_Thread* out_thread, uint32_t flags, uint32_t stack_kb, Drel_ThreadFunc start,
                      void* user_data) noexcept {
  if (out_thread != nullptr) *out_thread = nullptr;
  if (start == nullptr) return 0;
  auto thread = drel::MakeNoThrow<Drel_ThreadRecord>();
  auto record = drel::MakeNoThrow<StartRecord>(StartRecord{start, user_data});
  // On any failure from here on, the unique_ptrs free whatever was made, and the slot has already
  // been nulled.
  if (!thread || !record) return 0;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  const bool detached = (flags & DREL_THREAD_DETACHED) != 0;
  int rc = pthread_attr_setstacksize(&attributes, Drel_ThreadStackBytes(stack_kb));
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The record stays owned here until pthread_create succeeds, so a failed start frees it on
  // return.
  if (rc == 0) rc = pthread_create(&thread->id, &attributes, ThreadMain, record.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return 0;
  record.release();  // the new thread frees it
  // A detached thread cannot be joined, so its handle record is freed on return.
  if (!detached && out_thread != nullptr) *out_thread = thread.release();
  return 1;
}

int Drel_ThreadCreateDetached(Drel_Thread* out_thread, uint32_t stack_kb, Drel_ThreadFunc start,
                              void* user_data) noexcept {
  return Drel_ThreadCreate(out_thread, DREL_THREAD_DETACHED, stack_kb, start, user_data);
}

int Drel_ThreadInit(Drel_Thread* slot) noexcept {
  if (slot == nullptr) return 0;
  *slot = nullptr;
  return 1;
}

int Drel_ThreadJoin(Drel_Thread* slot, unsigned int* exit_code) noexcept {
  if (slot == nullptr || *slot == nullptr) return 0;
  // Owning the record for the join means that a successful join frees it on return.
  std::unique_ptr<Drel_ThreadRecord> thread(*slot);
  void* result = nullptr;
  if (pthread_join(thread->id, &result) != 0) {
    thread.release();  // still running: the slot keeps it
    return 0;
  }
  *slot = nullptr;
  if (exit_code != nullptr) *exit_code = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(result));
  return 1;
}

void Drel_ThreadExit(unsigned int code) {
  pthread_exit(reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)));
}

// Returns the kernel's thread id from gettid, not the pthread_t handle.
unsigned long Drel_ThreadSelfId(void) noexcept { return static_cast<unsigned long>(syscall(SYS_gettid)); }

unsigned long Drel_ThreadSelf(void) noexcept { return Drel_ThreadSelfId(); }

}  // extern "C"
