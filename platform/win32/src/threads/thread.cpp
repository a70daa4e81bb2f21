/*
 * Builds the Win32 and CRT thread calls on pthreads. StartThread creates a ThreadObject and a
 * handle, and StartHostThread launches a detached pthread, returning only once it runs. The new
 * thread adopts its object, waits while it is suspended, then runs the start routine; EndOnExit
 * ends its record whether the routine returns or ExitThread calls pthread_exit. _beginthread wraps
 * the routine so the thread closes its own handle. The other calls look up thread objects by
 * handle and read or change them under the sync lock.
 */
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/threads/thread.h>
#include <win32/threads/thread_start.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <future>
#include <memory>

namespace plat {
namespace {

struct HostThreadStart {
  std::function<void()> body;
  std::promise<void> running;
};

void* RunHostThread(void* raw) {
  const std::unique_ptr<HostThreadStart> start(static_cast<HostThreadStart*>(raw));
  // The promise is fulfilled before the body runs, so the creator resumes as soon as the thread
  // starts, not when it finishes; the start record is freed after the body.
  start->running.set_value();
  start->body();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attr_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
};

// Ends the thread's record however the thread body is left (return or ExitThread).
struct EndOnExit {
  EndOnExit() = default;
  EndOnExit(const EndOnExit&) = delete;
  EndOnExit& operator=(const EndOnExit&) = delete;
  ~EndOnExit() { detail::EndCurrentThread(); }
};

void RunThread(const std::shared_ptr<detail::ThreadObject>& object, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  // Must come before anything else touches CurrentThread, so the thread's record takes this
  // object's id.
  detail::AdoptThreadObject(object);
  {
    auto lock = LockSync();
    WaitTarget* const target = object.get();
    while (object->SuspendedLocked()) BlockLocked(lock, {&target, 1}, std::nullopt);
  }
  // Created only after the suspended wait, so EndOnExit ends the record once the start routine is
  // left.
  const EndOnExit end;
  detail::CurrentThread().exitCode = start(parameter);
}

HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A thread created with CREATE_SUSPENDED starts with a suspend count of 1.
  auto object = std::make_shared<detail::ThreadObject>(detail::NewThreadId(), (flags & CREATE_SUSPENDED) != 0 ? 1 : 0);
  HANDLE handle = InsertHandle(object);
  const DWORD id = object->Id();
  // The lambda holds a shared_ptr, so the object lives at least as long as the thread body.
  if (!StartHostThread([object, start, parameter] { RunThread(object, start, parameter); }, stackSize)) {
    // On failure the handle is withdrawn, so the caller never sees a handle to a thread that does
    // not exist.
    RemoveHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = id;
  return handle;
}

std::shared_ptr<detail::ThreadObject> ThreadOf(HANDLE thread) {
  auto object = std::dynamic_pointer_cast<detail::ThreadObject>(detail::WaitableFromHandle(thread));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

[[noreturn]] void EndThreadNow(DWORD exitCode) {
  detail::CurrentThread().exitCode = exitCode;
  // Unwinds the thread's stack; the thread's record is ended on the way out.
  pthread_exit(nullptr);
}

}  // namespace

bool StartHostThread(std::function<void()> body, std::size_t stackSize) {
  ThreadAttributes attributes;
  // Nothing joins the thread; its end is observed through its ThreadObject.
  pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
  std::size_t defaultSize = 0;
  pthread_attr_getstacksize(attributes.get(), &defaultSize);
  // Only raises the size. For example, a 64 KiB request against an 8 MiB default keeps the
  // default.
  if (stackSize > defaultSize) pthread_attr_setstacksize(attributes.get(), stackSize);
  ThreadStartWait started;
  auto start = std::make_unique<HostThreadStart>(HostThreadStart{std::move(body), started.TakeSignal()});
  pthread_t thread;
  // On failure the unique_ptr still owns the start record and frees it.
  if (pthread_create(&thread, attributes.get(), RunHostThread, start.get()) != 0) return false;
  static_cast<void>(start.release());  // owned by the new thread now
  started.Await();  // returns once the thread runs its body (thread_start.h)
  return true;
}

std::u16string ThreadDescription(HANDLE thread) {
  const auto object = ThreadOf(thread);
  if (!object) return {};
  auto lock = LockSync();
  return object->DescriptionLocked();
}

}  // namespace plat

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  return plat::StartThread(stackSize, start, parameter, creationFlags, threadId);
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(__stdcall* start)(void*), void* argument,
                              unsigned initFlags, unsigned* threadId) {
  // Returns 0 on failure, because a failed StartThread gives a null handle.
  return reinterpret_cast<std::uintptr_t>(plat::StartThread(stackSize, start, argument, initFlags, threadId));
}

namespace {

// What a _beginthread thread runs: the caller's start, then its own handle closed.
struct DetachedStart {
  void(__cdecl* start)(void*);
  void* argument;
  HANDLE handle;
};

DWORD WINAPI RunDetached(LPVOID raw) {
  const std::unique_ptr<DetachedStart> detached(static_cast<DetachedStart*>(raw));
  struct CloseOnEnd {
    HANDLE handle;
    ~CloseOnEnd() { plat::RemoveHandle(handle); }
  } close{detached->handle};
  detached->start(detached->argument);
  return 0;
}

}  // namespace

std::uintptr_t _beginthread(void(__cdecl* start)(void*), unsigned stackSize, void* argument) {
  // _beginthread reports failure as -1, not 0.
  constexpr auto kFailed = static_cast<std::uintptr_t>(-1);
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  auto detached = std::make_unique<DetachedStart>(DetachedStart{start, argument, nullptr});
  // Started suspended so that the thread knows its handle before it runs.
  HANDLE handle = plat::StartThread(stackSize, RunDetached, detached.get(), CREATE_SUSPENDED, nullptr);
  if (handle == nullptr) return kFailed;
  detached->handle = handle;
  static_cast<void>(detached.release());  // the thread's now
  // The thread is resumed only after its handle is stored, so RunDetached never reads a null
  // handle.
  ResumeThread(handle);
  return reinterpret_cast<std::uintptr_t>(handle);
}

void ExitThread(DWORD exitCode) { plat::EndThreadNow(exitCode); }
void _endthreadex(unsigned exitCode) { plat::EndThreadNow(exitCode); }

DWORD ResumeThread(HANDLE thread) {
  const auto object = plat::ThreadOf(thread);
  // (DWORD)-1 signals a bad handle, ERROR_INVALID_HANDLE having been set by ThreadOf.
  if (!object) return static_cast<DWORD>(-1);
  auto lock = plat::LockSync();
  return object->ResumeLocked();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  const auto object = plat::ThreadOf(thread);
  if (!object) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = plat::LockSync();
  *exitCode = object->EndedLocked() ? object->ExitCodeLocked() : STILL_ACTIVE;
  return TRUE;
}

HRESULT SetThreadDescription(HANDLE thread, PCWSTR description) {
  const auto object = plat::ThreadOf(thread);
  if (!object) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  const std::u16string_view text = description != nullptr ? description : u"";
  {
    auto lock = plat::LockSync();
    object->SetDescriptionLocked(text);
  }
  // The host knows the name too (debuggers, top), cut to the 15 bytes it keeps.
  if (object->Id() == GetCurrentThreadId()) {
    auto host = plat::Utf16ToUtf8(text);
    host.resize(std::min<std::size_t>(host.size(), 15));
    pthread_setname_np(pthread_self(), host.c_str());
  }
  return S_OK;
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD SleepEx(DWORD milliseconds, BOOL) {
  // A zero sleep only yields the processor.
  if (milliseconds == 0) {
    SwitchToThread();
    return 0;
  }
  auto lock = plat::LockSync();
  // A wait on no objects with a timeout, timed by the platform clock; the alertable flag is
  // ignored.
  plat::WaitForObjectsLocked(lock, {}, false, milliseconds);
  return 0;
}

BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }
