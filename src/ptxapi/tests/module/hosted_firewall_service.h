// The firewall service "HvPTXSvc" installed and hosted in the test's process: StartServiceW
// runs a service main the test drives. It reports running at once, or stays start
// pending until let go; a stop control makes it stop at once, or stay stop pending until
// let go. Every start is counted.
#pragma once

#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <win32/services/service_handle.h>
#include <win32/services/service_host.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace api_test {

class HostedFirewallService {
 public:
  struct Behaviour {
    bool holdStart;  // stays start pending
    bool holdStop;   // stays stop pending after a stop control
  };

  HostedFirewallService() : HostedFirewallService(Behaviour{false, false}) {}
  explicit HostedFirewallService(Behaviour behaviour) : behaviour_(behaviour) {
    if (!Installed()) ptxtest::InstallService(u"HvPTXSvc");
    host_.emplace(u"HvPTXSvc", [this](DWORD, LPWSTR* argv) { Main(argv[0]); });
  }
  // Lets every main end, then stops hosting (which waits for them).
  ~HostedFirewallService() {
    LetGo();
    host_.reset();
  }
  HostedFirewallService(const HostedFirewallService&) = delete;
  HostedFirewallService& operator=(const HostedFirewallService&) = delete;

  void LetGo() {
    std::lock_guard guard(lock_);
    behaviour_ = Behaviour{false, false};
    released_ = true;
    changed_.notify_all();
  }
  int Starts() {
    std::lock_guard guard(lock_);
    return starts_;
  }
  // Whether the main has reported `state` within ptxtest::kPatience (a state reported
  // once counts even when a later one followed).
  bool Reached(DWORD state) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, ptxtest::kPatience, [&] { return reported_[state]; });
  }

 private:
  static bool Installed() {
    const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
    return plat::ServiceHandle(OpenServiceW(manager.get(), u"HvPTXSvc", SERVICE_QUERY_STATUS)).get() != nullptr;
  }

  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<HostedFirewallService*>(context);
    std::lock_guard guard(self->lock_);
    if (control == SERVICE_CONTROL_STOP) {
      self->Report(SERVICE_STOP_PENDING, 0);
      self->stopping_ = true;
      self->changed_.notify_all();
    }
    return NO_ERROR;
  }

  void Main(LPWSTR name) {
    std::unique_lock lock(lock_);
    ++starts_;
    stopping_ = false;
    status_ = RegisterServiceCtrlHandlerExW(name, &Handler, this);
    Report(SERVICE_START_PENDING, 0);
    changed_.wait(lock, [&] { return !behaviour_.holdStart || released_; });
    if (!released_) {
      Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
      changed_.wait(lock, [&] { return (stopping_ && !behaviour_.holdStop) || released_; });
    }
    Report(SERVICE_STOPPED, 0);
  }

  void Report(DWORD state, DWORD accepted) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, NO_ERROR, 0, 0, 0};
    EXPECT_TRUE(SetServiceStatus(status_, &status)) << GetLastError();
    reported_[state] = true;
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  Behaviour behaviour_;
  bool released_ = false;
  bool stopping_ = false;
  int starts_ = 0;
  bool reported_[8] = {};
  SERVICE_STATUS_HANDLE status_ = nullptr;
  std::optional<plat::ServiceHost> host_;
};

}  // namespace api_test
