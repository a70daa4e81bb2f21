#include "uishim/tasks/shim_task.h"

#include "shared/logging/logging.h"
#include "uishim/tasks/task_slots.h"

#include <com/global_interface_table.h>
#include <win32/threads/thread.h>

#include <atomic>

namespace uishim {
namespace {

constexpr char16_t kRunnerLog[] = u"ShimUnifiedThread";

HRESULT JoinComApartment(bool singleThreaded) {
  return singleThreaded ? CoInitialize(nullptr) : CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

std::atomic<CShimUnifiedThread::ApartmentJoin> gApartmentJoin{JoinComApartment};

// The task's callback from the table (null, logged, when it cannot be had).
ATL::CComPtr<IDispatch> FetchCallback(ShimTask& task) {
  ATL::CComPtr<IDispatch> callback;
  const HRESULT hr = task.git->GetInterfaceFromGlobal(task.cookie, IID_IDispatch, reinterpret_cast<void**>(&callback));
  if (FAILED(hr)) {
    ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::ThreadProc", u"Failed to get interface from GIT, dwRet = 0x%x",
            static_cast<ULONG>(hr));
    callback.Release();
  }
  return callback;
}

void RevokeCallback(ShimTask& task) {
  if (task.cookie != 0 && task.git != nullptr) task.git->RevokeInterfaceFromGlobal(task.cookie);
  task.cookie = 0;
  task.git.Release();
}

// A task that could not join its apartment does not run, but the script still hears of
// the failure: the callback is fetched in the multithreaded apartment and the task's
// `fail` answers it (or, without a callback, tells what the task tells then).
void TellJoinFailure(ShimTask& task, bool withCallback, HRESULT failure) {
  if (task.fail == nullptr) return;  // the task's end discards the context
  const HRESULT joined = gApartmentJoin.load()(false);
  {
    ATL::CComPtr<IDispatch> callback;
    if (withCallback) callback = FetchCallback(task);
    void* const context = task.context;
    task.context = nullptr;  // the failure's teller frees it
    task.fail(context, callback, failure);
    RevokeCallback(task);
  }
  if (SUCCEEDED(joined)) CoUninitialize();
}

// Runs one task in the apartment it needs.
void RunTask(ShimTask& task) {
  const bool withCallback = task.cookie != 0 && task.git != nullptr;
  const HRESULT joined = gApartmentJoin.load()(withCallback);
  if (joined != S_OK) {
    ETW_LOG(4, kRunnerLog, u"CShimUnifiedThread::ThreadProc", u"Failed to call CoInitialize, dwRet = 0x%x",
            static_cast<ULONG>(joined));
    if (SUCCEEDED(joined)) CoUninitialize();
    TellJoinFailure(task, withCallback, joined);
    return;
  }
  {
    ATL::CComPtr<IDispatch> callback;
    if (withCallback) callback = FetchCallback(task);
    void* const context = task.context;
    task.context = nullptr;  // the procedure's wrapper frees it
    task.proc(context, callback);
    RevokeCallback(task);
  }
  CoUninitialize();
}

}  // namespace

ShimTask::~ShimTask() {
  if (cookie != 0 && git != nullptr) git->RevokeInterfaceFromGlobal(cookie);
  if (context != nullptr && discard != nullptr) discard(context);
}

ULONG CShimUnifiedThread::AddShimAsyncTask(ShimProc proc, void* context, IDispatch* callback, ShimDiscard discard,
                                           ShimFail fail) {
  auto task = std::make_unique<ShimTask>();
  task->proc = proc;
  task->context = context;
  task->discard = discard;
  task->fail = fail;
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

CShimUnifiedThread::ApartmentJoin CShimUnifiedThread::ReplaceApartmentJoin(ApartmentJoin join) {
  return gApartmentJoin.exchange(join != nullptr ? join : JoinComApartment);
}

}  // namespace uishim
