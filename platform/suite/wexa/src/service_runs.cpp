#include "service_runs.h"

#include <wexa/wexa.h>
#include <win32/text/casefold.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/unique_handle.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace wexa {
namespace {

// The state a service reported last, and the waits for it to change. Waits run on the
// platform clock.
class StatusBoard {
 public:
  void Report(DWORD state, DWORD exitCode) {
    std::lock_guard guard(lock_);
    state_ = state;
    exitCode_ = exitCode;
    for (const HANDLE waiter : waiters_) SetEvent(waiter);
  }
  DWORD State() const {
    std::lock_guard guard(lock_);
    return state_;
  }
  DWORD ExitCode() const {
    std::lock_guard guard(lock_);
    return exitCode_;
  }
  // Waits until `done` holds for the state or `milliseconds` have passed (INFINITE: no
  // limit); the state then.
  template <class Done>
  DWORD WaitUntil(Done done, DWORD milliseconds) {
    const HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (changed == nullptr) return State();
    {
      std::lock_guard guard(lock_);
      waiters_.push_back(changed);
    }
    const ULONGLONG start = GetTickCount64();
    DWORD state = State();
    while (!done(state)) {
      DWORD wait = INFINITE;
      if (milliseconds != INFINITE) {
        const ULONGLONG passed = GetTickCount64() - start;
        if (passed >= milliseconds) break;
        wait = static_cast<DWORD>(milliseconds - passed);
      }
      WaitForSingleObject(changed, wait);
      state = State();
    }
    {
      std::lock_guard guard(lock_);
      std::erase(waiters_, changed);
    }
    CloseHandle(changed);
    return state;
  }

 private:
  mutable std::mutex lock_;
  DWORD state_ = SERVICE_START_PENDING;
  DWORD exitCode_ = NO_ERROR;
  std::vector<HANDLE> waiters_;  // auto-reset events of the waits under way
};

// One run of a service, from its start until its service main has returned.
struct Run {
  explicit Run(std::u16string serviceName)
      : name(std::move(serviceName)), finished(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  std::u16string name;
  HMODULE module = nullptr;
  StatusBoard board;
  std::mutex controls;  // one control at a time, and none once the object has gone
  Wexa::IServiceObject* object = nullptr;  // guarded by `controls` once the run has begun
  plat::UniqueHandle finished;             // set when the service main has returned
};

// The host's context object of one run: the service's status reports go to the run.
class Context final : public Wexa::IServiceContext {
 public:
  explicit Context(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  LONG AddRef() override { return ++references_; }
  LONG Release() override {
    const LONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  LONG SetServiceStatus(const SERVICE_STATUS* status) override {
    if (status == nullptr) return ERROR_INVALID_PARAMETER;
    run_->board.Report(status->dwCurrentState, status->dwWin32ExitCode);
    return ERROR_SUCCESS;
  }

 private:
  std::shared_ptr<Run> run_;
  std::atomic<LONG> references_{1};
};

struct RunTable {
  std::mutex lock;
  std::map<std::u16string, std::shared_ptr<Run>, plat::LessNoCase> byName;
};

// Never destroyed: service threads may still end while the process exits.
RunTable& Runs() {
  static plat::NoDestructor<RunTable> table;
  return table.get();
}

std::shared_ptr<Run> Find(std::u16string_view name) {
  auto& runs = Runs();
  std::lock_guard guard(runs.lock);
  const auto it = runs.byName.find(name);
  return it == runs.byName.end() ? nullptr : it->second;
}

void Remove(const std::shared_ptr<Run>& run) {
  auto& runs = Runs();
  std::lock_guard guard(runs.lock);
  const auto it = runs.byName.find(run->name);
  if (it != runs.byName.end() && it->second == run) runs.byName.erase(it);
}

// Once a service has run here, this library stays loaded for the life of the process:
// the service threads run its code.
void KeepLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&KeepLoaded), &self);
  });
}

DWORD WINAPI ServiceThread(LPVOID parameter) {
  const std::unique_ptr<std::shared_ptr<Run>> held(static_cast<std::shared_ptr<Run>*>(parameter));
  const std::shared_ptr<Run> run = *held;
  std::u16string name = run->name;
  LPWSTR argv[] = {name.data()};
  run->object->ServiceMain(1, argv);
  {
    std::lock_guard one(run->controls);
    run->object->Release();
    run->object = nullptr;
  }
  FreeLibrary(run->module);
  // A service main that returned without saying so has stopped all the same.
  if (run->board.State() != SERVICE_STOPPED) run->board.Report(SERVICE_STOPPED, ERROR_PROCESS_ABORTED);
  Remove(run);
  SetEvent(run->finished.get());
  return 0;
}

// Makes `run` the run of its name: false when another one is under way (one that has
// stopped is waited for, up to `milliseconds`).
bool Enter(const std::shared_ptr<Run>& run, DWORD milliseconds) {
  for (;;) {
    std::shared_ptr<Run> existing;
    {
      auto& runs = Runs();
      std::lock_guard guard(runs.lock);
      const auto [it, inserted] = runs.byName.emplace(run->name, run);
      if (inserted) return true;
      existing = it->second;
    }
    if (existing->board.State() != SERVICE_STOPPED) return false;
    if (WaitForSingleObject(existing->finished.get(), milliseconds) != WAIT_OBJECT_0) return false;
  }
}

// The service object of the run's module, made with a context of the run's; a Win32 code.
LONG MakeObject(const std::shared_ptr<Run>& run, const std::u16string& module) {
  run->module = LoadLibraryW(module.c_str());
  if (run->module == nullptr) return static_cast<LONG>(GetLastError());
  const auto getObject = reinterpret_cast<HvDllGetClassObjectFn>(GetProcAddress(run->module, "HvDllGetClassObject"));
  if (getObject == nullptr) return static_cast<LONG>(GetLastError());
  void* factory = nullptr;
  if (const DWORD result = getObject(u"IServiceFactory", &factory); result != ERROR_SUCCESS)
    return static_cast<LONG>(result);
  auto* const context = new Context(run);
  const DWORD result =
      static_cast<Wexa::IServiceFactory*>(factory)->CreateServiceObject(run->name.c_str(), context, &run->object);
  static_cast<Wexa::IServiceFactory*>(factory)->Release();
  context->Release();  // the object holds its own reference
  return static_cast<LONG>(result);
}

}  // namespace

std::optional<DWORD> RunningState(std::u16string_view name) {
  const auto run = Find(name);
  if (!run) return std::nullopt;
  return run->board.State();
}

LONG StartRun(const ServiceConfig& config, DWORD milliseconds) {
  if (config.module.empty()) return ERROR_INVALID_PARAMETER;
  KeepLoaded();
  auto run = std::make_shared<Run>(config.name);
  if (!run->finished.valid()) return static_cast<LONG>(GetLastError());
  if (!Enter(run, milliseconds)) return ERROR_SERVICE_ALREADY_RUNNING;
  LONG result = MakeObject(run, config.module);
  if (result == ERROR_SUCCESS) {
    auto* const held = new std::shared_ptr<Run>(run);
    const HANDLE thread = CreateThread(nullptr, 0, &ServiceThread, held, 0, nullptr);
    if (thread != nullptr) {
      CloseHandle(thread);
    } else {
      delete held;
      run->object->Release();
      run->object = nullptr;
      result = ERROR_SERVICE_NO_THREAD;
    }
  }
  if (result != ERROR_SUCCESS) {
    if (run->module != nullptr) FreeLibrary(run->module);
    Remove(run);
    return result;
  }
  const DWORD state = run->board.WaitUntil([](DWORD s) { return s != SERVICE_START_PENDING; }, milliseconds);
  if (state == SERVICE_START_PENDING) return ERROR_SERVICE_REQUEST_TIMEOUT;
  if (state != SERVICE_STOPPED) return ERROR_SUCCESS;
  const DWORD exitCode = run->board.ExitCode();
  return static_cast<LONG>(exitCode != NO_ERROR ? exitCode : ERROR_SERVICE_NOT_ACTIVE);
}

LONG StopRun(std::u16string_view name, DWORD milliseconds) {
  const auto run = Find(name);
  if (!run || run->board.State() == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  {
    std::lock_guard one(run->controls);
    if (run->object != nullptr) run->object->Handler(SERVICE_CONTROL_STOP, 0, nullptr);
  }
  const DWORD state = run->board.WaitUntil([](DWORD s) { return s == SERVICE_STOPPED; }, milliseconds);
  return state == SERVICE_STOPPED ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace wexa
