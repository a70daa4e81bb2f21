// CShimUnifiedThread: runs the facade's queued operations away from the script's thread.
// Each call hands over a procedure, its context and the script's callback (may be null);
// the callback crosses to the task's thread through the Global Interface Table and is
// fetched there in a single-threaded apartment. A task without a callback runs in the
// multithreaded apartment, joined for its run: the caller may have left COM by then.
//
// At most kMaxTaskThreads task threads are alive; later tasks wait in order, each keeping
// its context (a request holds its owner) until it runs, and a thread that has finished a
// task runs the next waiting one. The runner owns the context from the call on: a task
// that never runs is discarded with `discard`. A task whose thread cannot join its
// apartment does not run either: its `fail` (when given) takes the context and tells the
// failure, to the callback fetched in the multithreaded apartment where that can be done.
#pragma once

#include <atlbase.h>
#include <objbase.h>

#include <cstddef>
#include <memory>

namespace uishim {

// A worker procedure: (context, callback or null) -> a status nobody reads.
using ShimProc = ULONG (*)(void* context, IDispatch* callback);
// Frees the context of a task that does not run.
using ShimDiscard = void (*)(void* context);
// Takes the context of a task that could not run and tells `failure` (to the callback,
// which may be null); a status nobody reads.
using ShimFail = ULONG (*)(void* context, IDispatch* callback, HRESULT failure);

struct ShimTask {
  ShimProc proc = nullptr;
  void* context = nullptr;
  ShimDiscard discard = nullptr;
  ShimFail fail = nullptr;
  DWORD cookie = 0;  // the callback in the table; 0 without a callback
  ATL::CComPtr<IGlobalInterfaceTable> git;

  ShimTask() = default;
  ShimTask(const ShimTask&) = delete;
  ShimTask& operator=(const ShimTask&) = delete;
  // Revokes the callback's registration and discards a context still held.
  ~ShimTask();
};

class CShimUnifiedThread {
 public:
  static constexpr std::size_t kMaxTaskThreads = 32;

  // 0 when the task was started or queued, else the HRESULT or Win32 error that stopped
  // it (the context is then discarded).
  static ULONG AddShimAsyncTask(ShimProc proc, void* context, IDispatch* callback, ShimDiscard discard,
                                ShimFail fail = nullptr);
  // The thread's entry: runs its task, then the waiting ones while there are any.
  static void __cdecl ThreadProc(void* task);
  // Task threads alive now.
  static std::size_t AliveThreads();

  // How task threads join COM (true: a single-threaded apartment, else the multithreaded
  // one); tests put a failing join in its place. Returns the join it replaced.
  using ApartmentJoin = HRESULT (*)(bool singleThreaded);
  static ApartmentJoin ReplaceApartmentJoin(ApartmentJoin join);
};

}  // namespace uishim
