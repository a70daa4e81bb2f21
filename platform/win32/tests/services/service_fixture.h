// Helpers for the tests of the service manager: handles closed at the end of a scope, a
// fresh machine root, a service main that tests drive from outside, child processes.
#pragma once

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/services.h>
#include <win32/services/service_host.h>
#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace svctest {

struct ScCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScopedSc = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScCloser>;

// The last error of a call that answered FALSE, or 0 when it succeeded.
inline DWORD ErrorOf(BOOL ok) { return ok ? 0 : GetLastError(); }

class ServiceTest : public ptxtest::MachineTest {
 protected:
  static ScopedSc Manager(DWORD access = SC_MANAGER_ALL_ACCESS) {
    return ScopedSc(OpenSCManagerW(nullptr, nullptr, access));
  }
  // A service of its own process started on demand; null (with the last error) when it
  // cannot be created.
  static ScopedSc Create(const char16_t* name, const char16_t* path = u"C:\\Svc\\svc.exe",
                         const char16_t* dependencies = nullptr, DWORD start = SERVICE_DEMAND_START) {
    return ScopedSc(CreateServiceW(Manager().get(), name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                                   SERVICE_ERROR_NORMAL, path, nullptr, nullptr, dependencies, nullptr, nullptr));
  }
  static ScopedSc Open(const char16_t* name, DWORD access = SERVICE_ALL_ACCESS) {
    return ScopedSc(OpenServiceW(Manager().get(), name, access));
  }
  static SERVICE_STATUS_PROCESS StatusOf(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                     &needed))
        << GetLastError();
    return status;
  }
  static DWORD StateOf(const char16_t* name) { return StatusOf(Open(name, SERVICE_QUERY_STATUS).get()).dwCurrentState; }
  // Replaces the runtime status of every service with `records`, written as the state
  // file holds them.
  void WriteStateFile(const std::string& records) const {
    std::filesystem::create_directories(HostPath("platform"));
    std::ofstream(HostPath("platform/services.state")) << "# heading\n" << records;
  }
};

// A service main driven from the test: it registers its handler, reports running,
// waits until a stop control arrives (and, once HoldStop was called, until LetStop) or
// until it is released, and reports stopped. Custom control 201 is refused as not implemented; every control is
// remembered.
class DrivenService {
 public:
  // Keeps the service stop-pending after a stop control, until LetStop.
  void HoldStop() {
    std::lock_guard guard(lock_);
    held_ = true;
  }
  void LetStop() {
    std::lock_guard guard(lock_);
    held_ = false;
    changed_.notify_all();
  }

  // Lets the main report stopped and return even without a stop control, when the test
  // is done with it.
  void Release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

  plat::ServiceMainEntry Entry() {
    return [this](DWORD argc, LPWSTR* argv) { Main(argc, argv); };
  }

  // Whether the main reported running within ptxtest::kPatience.
  bool WaitUntilRunning() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, ptxtest::kPatience, [&] { return running_; });
  }
  std::vector<std::u16string> Arguments() {
    std::lock_guard guard(lock_);
    return arguments_;
  }
  std::vector<DWORD> Controls() {
    std::lock_guard guard(lock_);
    return controls_;
  }

 private:
  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<DrivenService*>(context);
    std::lock_guard guard(self->lock_);
    self->controls_.push_back(control);
    if (control == 201) return ERROR_CALL_NOT_IMPLEMENTED;
    if (control == SERVICE_CONTROL_STOP) {
      self->Report(SERVICE_STOP_PENDING, 0);
      self->stopping_ = true;
      self->changed_.notify_all();
    }
    return NO_ERROR;
  }

  void Main(DWORD argc, LPWSTR* argv) {
    std::unique_lock lock(lock_);
    arguments_.assign(argv, argv + argc);
    status_ = RegisterServiceCtrlHandlerExW(argv[0], &Handler, this);
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    running_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return (stopping_ && !held_) || released_; });
    Report(SERVICE_STOPPED, 0);
  }

  void Report(DWORD state, DWORD accepted) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, NO_ERROR, 0, 0, 0};
    EXPECT_TRUE(SetServiceStatus(status_, &status)) << GetLastError();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  SERVICE_STATUS_HANDLE status_ = nullptr;
  bool running_ = false;
  bool stopping_ = false;
  bool held_ = false;
  bool released_ = false;
  std::vector<std::u16string> arguments_;
  std::vector<DWORD> controls_;
};

// Keeps a driven service's main in a host until the end of a scope, and lets the main
// return first however the scope is left (the host waits for it).
class DrivenHost {
 public:
  DrivenHost(std::u16string_view key, DrivenService& driven) : driven_(driven), host_(key, driven.Entry()) {}
  ~DrivenHost() { driven_.Release(); }
  DrivenHost(const DrivenHost&) = delete;
  DrivenHost& operator=(const DrivenHost&) = delete;

 private:
  DrivenService& driven_;
  plat::ServiceHost host_;
};

using ptxtest::ChildProcess;

}  // namespace svctest
