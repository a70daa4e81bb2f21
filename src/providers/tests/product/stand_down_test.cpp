// Standing down for an update on the fake clock: the alert program's pre-scan told to
// stop through its event, the firewall service stopped through the service control
// manager or through the Wexa host.
#include "providers/product/stand_down.h"
#include "providers/tests/product_registry.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <win32/services/service_handle.h>
#include <win32/services/service_host.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

namespace {

using namespace product_test;
using namespace std::chrono_literals;

// Messages() keeps only the captured log lines written under this function name, so every expected
// message list below is made of that function's lines alone.
constexpr char16_t kFunction[] = u"CPtxpHvApplicationInfoImpl::PrepareReduceRestartUpdatesInstall";

// "HvPTXSvc" hosted in the test's process: it reports running (accepting stop) or stop
// pending from its start on, counts the stop controls it gets, and stops on a stop
// control or when let go.
class FirewallServiceDouble {
 public:
  // Returns only after Main has reported its first status (or after kPatience runs out, with a
  // failed expectation), so the stand-down always finds the service running or stop pending.
  explicit FirewallServiceDouble(bool stopPending) : stopPending_(stopPending) {
    ptxtest::InstallService(providers::kFirewallServiceName);
    // Main gets argv[0], the service's name, which it needs to register its control handler.
    host_.emplace(providers::kFirewallServiceName, [this](DWORD, LPWSTR* argv) { Main(argv[0]); });
    const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const plat::ServiceHandle service(OpenServiceW(manager.get(), providers::kFirewallServiceName, SERVICE_START));
    EXPECT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    std::unique_lock lock(lock_);
    EXPECT_TRUE(changed_.wait_for(lock, ptxtest::kPatience, [&] { return started_; }));
  }
  // LetGo comes first so that Main leaves its wait and reports stopped before the host is reset;
  // otherwise Main would stay blocked on released_.
  ~FirewallServiceDouble() {
    LetGo();
    host_.reset();
  }
  FirewallServiceDouble(const FirewallServiceDouble&) = delete;
  FirewallServiceDouble& operator=(const FirewallServiceDouble&) = delete;

  // Ends Main's wait the same way a stop control does, but leaves controls_ unchanged; the
  // stop-pending cases use it to make the service stop at a chosen fake time.
  void LetGo() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // Reads under the lock because Handler updates controls_ on the service's control thread.
  int Controls() {
    std::lock_guard guard(lock_);
    return controls_;
  }

 private:
  // Only SERVICE_CONTROL_STOP is counted and releases Main; any other control is answered NO_ERROR
  // and has no effect.
  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<FirewallServiceDouble*>(context);
    std::lock_guard guard(self->lock_);
    if (control == SERVICE_CONTROL_STOP) {
      ++self->controls_;
      self->released_ = true;
      self->changed_.notify_all();
    }
    return NO_ERROR;
  }

  // The lock is held from registration until the wait, so a control that arrives early blocks in
  // Handler until Main is waiting.
  void Main(LPWSTR name) {
    std::unique_lock lock(lock_);
    status_ = RegisterServiceCtrlHandlerExW(name, &Handler, this);
    // A running service accepts stop, and a stop-pending one accepts nothing, which is why the
    // stop-pending cases expect zero controls.
    Report(stopPending_ ? SERVICE_STOP_PENDING : SERVICE_RUNNING, stopPending_ ? 0 : SERVICE_ACCEPT_STOP);
    started_ = true;
    changed_.notify_all();
    // The wait releases the lock, which is the only time Handler, LetGo and Controls can get in
    // while the service runs.
    changed_.wait(lock, [&] { return released_; });
    Report(SERVICE_STOPPED, 0);
  }

  void Report(DWORD state, DWORD accepted) {
    // Fields in order: type, state, accepted controls, exit code, then zero for the
    // service-specific exit code, the checkpoint and the wait hint.
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, NO_ERROR, 0, 0, 0};
    EXPECT_TRUE(SetServiceStatus(status_, &status)) << GetLastError();
  }

  const bool stopPending_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
  int controls_ = 0;
  SERVICE_STATUS_HANDLE status_ = nullptr;
  // Kept in an optional so the destructor can end the host explicitly, after LetGo.
  std::optional<plat::ServiceHost> host_;
};

class StandDown : public ptxtest::MachineTest {
 protected:
  // Holds every such line since the fixture began, in order, across all cases of a test; callers
  // that run several cases have to skip the earlier ones.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const auto& line : log_.LinesOf(kFunction)) messages.push_back(line.message);
    return messages;
  }
  // Fake time passed since the fixture began.
  std::chrono::milliseconds Elapsed() {
    // Nanosecond difference from start_ on the fixture's fake clock, truncated to whole
    // milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(clock().MonotonicNanos() - start_));
  }

  ptxtest::LogCapture log_;
  // Read once when the fixture is constructed, so Elapsed counts from then.
  const std::uint64_t start_ = clock().MonotonicNanos();
};

TEST_F(StandDown, TheServiceIsStoppedAndPolledForThirtySecondsAtMost) {
  struct Case {
    const char* name;
    bool stopPending;
    std::optional<std::chrono::milliseconds> letGoAfter;  // none: never stops
    int controls;
    std::vector<std::string> messages;
  };
  // Running: one stop control and the state line. Stop pending until 2000 ms of fake time: no
  // control, and polling sees the stop. Stop pending forever: S_OK with no "stopped" line.
  const std::vector<Case> cases = {
      {"running: a stop control", false, std::nullopt, 1,
       {"Entering PrepareReduceRestartUpdatesInstall, trying to stop firewall service", "Prescan is NOT running.",
        "Service's current state is 4, trying to stop it", "Service has been stopped"}},
      {"stop pending: no control, only polling", true, 2000ms, 0,
       {"Entering PrepareReduceRestartUpdatesInstall, trying to stop firewall service", "Prescan is NOT running.",
        "Service has been stopped"}},
      {"stop pending for good: no failure after thirty seconds", true, std::nullopt, 0,
       {"Entering PrepareReduceRestartUpdatesInstall, trying to stop firewall service", "Prescan is NOT running."}},
  };
  // Count of lines already checked by earlier cases, since Messages() is cumulative.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirewallServiceDouble service(c.stopPending);
    // Taken before the pump starts, so each case measures only its own fake time.
    const auto begun = Elapsed();
    const ptxtest::ClockPump pump(clock(), 10ms);
    // Run on another thread so this thread can let the service go while the stand-down is still
    // polling.
    auto standing = std::async(std::launch::async, [] { return providers::PrepareReduceRestartUpdatesInstall(); });
    if (c.letGoAfter) {
      // Waits until the case's fake delay has passed since begun; for the 2000 ms case the
      // stand-down is still polling at that point.
      ASSERT_TRUE(ptxtest::Eventually([&] { return Elapsed() - begun >= *c.letGoAfter; }));
      service.LetGo();
    }
    // A real-time bound that allows four patience periods, because the never-stopping case has to
    // run through its full thirty fake seconds.
    ASSERT_EQ(standing.wait_for(ptxtest::kPatience * 4), std::future_status::ready);
    EXPECT_EQ(standing.get(), S_OK);
    // Three hundred looks 100 ms apart when the service never stops (the pump runs the
    // clock freely, so only the lower bound tells).
    if (!c.letGoAfter && c.controls == 0) {
      EXPECT_GE(Elapsed() - begun, 30000ms);
    }
    EXPECT_EQ(service.Controls(), c.controls);
    std::vector<std::string> messages = Messages();
    // Drops the lines of earlier cases. For example, after the first case seen is 4; if the second
    // case's call leaves 7 lines, 4 are erased, 3 are compared and seen becomes 7. The min keeps
    // the erase inside the vector.
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(std::min(seen, messages.size())));
    seen += messages.size();
    EXPECT_EQ(messages, c.messages);
    // Removes the service so that the next case's double installs it afresh.
    ASSERT_TRUE(DeleteService(plat::ServiceHandle(OpenServiceW(
        plat::ServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)).get(),
        providers::kFirewallServiceName, DELETE)).get()));
  }
}

TEST_F(StandDown, ThePrescanIsSignalledUntilTheAlertProgramLetsItsEventGo) {
  // The child creates the named event as manual-reset and unset, reports 1 if creating it worked,
  // blocks until the event is set, then reports 2.
  ptxtest::ChildProcess alertProgram([](const ptxtest::ChildProcess::Link& link) {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, providers::kStopPrescanEvent);
    link.Tell(stop != nullptr ? 1 : 0);
    WaitForSingleObject(stop, INFINITE);
    CloseHandle(stop);
    link.Tell(2);
  });
  // Waiting for 1 makes sure the event exists before the stand-down looks for the pre-scan.
  ASSERT_EQ(alertProgram.Next(), DWORD{1});
  const ptxtest::ClockPump pump(clock(), 10ms);
  // No firewall service on this machine: opening it fails once the pre-scan is done.
  EXPECT_EQ(providers::PrepareReduceRestartUpdatesInstall(), HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST));
  // A 2 here shows that the stand-down set the event.
  EXPECT_EQ(alertProgram.Next(), DWORD{2});
  const std::vector<std::string> messages = Messages();
  // The minimum is entering, running, NOT running and failure; the lines in between may repeat, so
  // the last two are indexed from the end.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[1], "Prescan is running, set the event to stop it.");
  EXPECT_EQ(messages[messages.size() - 2], "Prescan is NOT running.");
  // 1060 is the same Win32 code the returned HRESULT carries.
  EXPECT_EQ(messages.back(), "Failed to open firewall service, error: 1060");
  EXPECT_TRUE(alertProgram.AwaitExit());
}

TEST_F(StandDown, TheWexaHostStopsTheServiceAndItsAnswerIsReturned) {
  constexpr char16_t kWexaKey[] = u"SOFTWARE\\Halvex\\WEXAHOST";
  constexpr char16_t kWexaFolder[] = u"C:\\Program Files\\Halvex\\Wexa";
  // The four bytes are the DWORD 1 in little-endian order.
  SetValue(kWexaKey, u"Enable", REG_DWORD, {1, 0, 0, 0});
  SetText(kWexaKey, u"szInstallDir64", std::u16string(kWexaFolder) + u"\\");
  // The host's library missing: the loader's error.
  const HRESULT missing = providers::PrepareReduceRestartUpdatesInstall();
  EXPECT_EQ(HRESULT_FACILITY(missing), FACILITY_WIN32);
  EXPECT_NE(missing, S_OK);
  // The host that does not run the service answers so, and its answer comes back.
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXAAPI_LIBRARY), kWexaFolder, u"WEXAAPI.DLL");
  EXPECT_EQ(providers::PrepareReduceRestartUpdatesInstall(), HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE));
  // Even on the host's path the pre-scan check runs, and nothing is logged after it.
  EXPECT_EQ(Messages().back(), "Prescan is NOT running.");
}

}  // namespace
