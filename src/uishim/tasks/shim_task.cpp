#include "uishim/tasks/shim_task.h"

#include "shared/logging/logging.h"
#include "uishim/tasks/task_slots.h"

#include <com/global_interface_table.h>
#include <win32/threads/thread.h>

namespace uishim {
namespace {

constexpr char16_t kRunnerLog[] = u"ShimUnifiedThread";

// Runs one task in the apartment it needs; a task that cannot join it is not run.
void RunTask(ShimTask& task) {
  const bool withCallback = task.cookie != 0 && task.git != nullptr;
  const HRESULT joined = withCallback ? CoInitialize(nullptr) : CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (joined != S_OK) {
    ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::ThreadProc", u"Failed to call CoInitialize, dwRet = 0x%x",
            static_cast<ULONG>(joined));
    if (SUCCEEDED(joined)) CoUninitialize();
    return;  // the task's end discards the context
  }
  {
    ATL::CComPtr<IDispatch> callback;
    if (withCallback) {
      const HRESULT hr =
          task.git->GetInterfaceFromGlobal(task.cookie, IID_IDispatch, reinterpret_cast<void**>(&callback));
      if (FAILED(hr))
        ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::ThreadProc", u"Failed to get interface from GIT, dwRet = 0x%x",
                static_cast<ULONG>(hr));
    }
    void* const context = task.context;
    task.context = nullptr;  // the procedure's wrapper frees it
    task.proc(context, callback);
    if (withCallback) {
      task.git->RevokeInterfaceFromGlobal(task.cookie);
      task.cookie = 0;
    }
    task.git.Release();
  }
  CoUninitialize();
}

}  // namespace

ShimTask::~ShimTask() {
  if (cookie != 0 && git != nullptr) git->RevokeInterfaceFromGlobal(cookie);
  if (context != nullptr && discard != nullptr) discard(context);
}

ULONG CShimUnifiedThread::AddShimAsyncTask(ShimProc proc, void* context, IDispatch* callback, ShimDiscard discard) {
  auto task = std::make_unique<ShimTask>();
  task->proc = proc;
  task->context = context;
  task->discard = discard;
  if (callback != nullptr) {
    HRESULT hr = task->git.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL);
    if (FAILED(hr) || task->git == nullptr) {
      ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::AddShimAsyncTask",
              u"Failed to create IGlobalInterfaceTable. dwRet = 0x%x", static_cast<ULONG>(hr));
      return static_cast<ULONG>(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    hr = task->git->RegisterInterfaceInGlobal(callback, IID_IDispatch, &task->cookie);
    if (FAILED(hr)) {
      ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::AddShimAsyncTask",
              u"Failed to register HvProtectionManager interface. dwRet = 0x%x", static_cast<ULONG>(hr));
      task->cookie = 0;
      return static_cast<ULONG>(hr);
    }
  }
  auto& slots = ShimTaskSlots::Get();
  if (!slots.TakeSlotOrWait(task)) return 0;  // waits for a thread that finishes
  if (_beginthread(ThreadProc, 0, task.get()) == static_cast<std::uintptr_t>(-1)) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::AddShimAsyncTask", u"Failed to call _beginthread, error code = %d",
            error);
    slots.GiveBack();
    return error;
  }
  static_cast<void>(task.release());  // the thread's now
  return 0;
}

void CShimUnifiedThread::ThreadProc(void* raw) {
  std::unique_ptr<ShimTask> task(static_cast<ShimTask*>(raw));
  while (task != nullptr) {
    RunTask(*task);
    task.reset();
    task = ShimTaskSlots::Get().NextOrLeave();
  }
}

std::size_t CShimUnifiedThread::AliveThreads() { return ShimTaskSlots::Get().Alive(); }

}  // namespace uishim
