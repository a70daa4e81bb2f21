// A service module of the test program, the host's status object that records what the
// module reports, and a machine with the module's AppID.
#pragma once

#include "service/hvx_dll_service_module.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace servicetest {

inline constexpr char16_t kTestAppId[] = u"{50585450-0023-0000-0000-0000000000A1}";
inline constexpr char16_t kTestServiceName[] = u"PtxTestSvc";
// The class the test program's object map holds.
inline constexpr char16_t kTestClassText[] = u"{50585450-0023-0000-0000-0000000000C1}";

// The host's status object: keeps every status reported to it.
class StatusRecorder final : public Wexa::IServiceContext {
 public:
  LONG AddRef() override { return ++references_; }
  LONG Release() override { return --references_; }
  LONG SetServiceStatus(const SERVICE_STATUS* status) override {
    std::lock_guard guard(lock_);
    reports_.push_back(*status);
    return ERROR_SUCCESS;
  }

  std::vector<SERVICE_STATUS> Reports() const {
    std::lock_guard guard(lock_);
    return reports_;
  }
  std::vector<DWORD> States() const {
    std::vector<DWORD> states;
    for (const auto& report : Reports()) states.push_back(report.dwCurrentState);
    return states;
  }
  // References held by others than the test.
  LONG References() const { return references_.load(); }

 private:
  mutable std::mutex lock_;
  std::vector<SERVICE_STATUS> reports_;
  std::atomic<LONG> references_{0};
};

// The module under test: its hooks count their calls and answer what the test sets.
class CTestServiceModule : public CHvxDllSharedServiceModuleT<CTestServiceModule> {
 public:
  using Base = CHvxDllSharedServiceModuleT<CTestServiceModule>;
  using Base::m_hServiceStatus;
  using Base::m_pEngine;
  using Base::ReportServiceStatus;
  using Base::Start;

  LPCWSTR GetAppId() override { return kTestAppId; }
  HRESULT InternalPreMessageLoop() override {
    ++preLoops;
    if (onPreLoop) onPreLoop();
    return preResult;
  }
  HRESULT InternalPostMessageLoop() override {
    ++postLoops;
    postTime = GetTickCount64();
    return postResult;
  }

  std::function<void()> onPreLoop;  // on the service thread, before the loop runs
  HRESULT preResult = S_OK;
  HRESULT postResult = S_OK;
  std::atomic<int> preLoops{0};
  std::atomic<int> postLoops{0};
  std::atomic<ULONGLONG> postTime{0};
};

// ServiceMain of the module on a thread of its own. The run is awaited for a bounded time;
// a run still going when the object ends is told to stop first.
template <class Module>
class ServiceRunOf {
 public:
  ServiceRunOf(Module& module, std::vector<std::u16string> args, std::function<void()> onThread = {})
      : module_(module), args_(std::move(args)) {
    future_ = std::async(std::launch::async, [this, onThread] {
      if (onThread) onThread();
      std::vector<LPWSTR> argv;
      for (auto& arg : args_) argv.push_back(arg.data());
      DWORD exitCode = 0;
      const HRESULT hr =
          module_.ServiceMain(static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data(), &exitCode);
      return std::pair{hr, exitCode};
    });
  }
  ~ServiceRunOf() {
    if (!result_ && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      module_.HandleControl(SERVICE_CONTROL_STOP, 0, nullptr);
  }
  ServiceRunOf(const ServiceRunOf&) = delete;
  ServiceRunOf& operator=(const ServiceRunOf&) = delete;

  // ServiceMain's result and exit code once it has returned; nothing after 30 s.
  std::optional<std::pair<HRESULT, DWORD>> Result() {
    if (!result_ && future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready) result_ = future_.get();
    return result_;
  }
  bool Ended() { return result_ || future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  Module& module_;
  std::vector<std::u16string> args_;
  std::future<std::pair<HRESULT, DWORD>> future_;
  std::optional<std::pair<HRESULT, DWORD>> result_;
};

using ServiceRun = ServiceRunOf<CTestServiceModule>;

class ServiceModuleTest : public ptxtest::MachineTest {
 protected:
  ServiceModuleTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ServiceModuleTest() override { CoUninitialize(); }

  // HKCR "AppID\{test}" with "LocalService" of the given type and bytes (none: no value).
  static void RegisterAppId(std::optional<std::vector<BYTE>> localService, DWORD type = REG_SZ) {
    ptxtest::UniqueKey key;
    const std::u16string path = std::u16string(u"AppID\\") + kTestAppId;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    if (localService) {
      ASSERT_EQ(RegSetValueExW(key.get(), u"LocalService", 0, type, localService->data(),
                               static_cast<DWORD>(localService->size())),
                ERROR_SUCCESS);
    }
  }
  static std::vector<BYTE> Terminated(std::u16string_view text) {
    return ptxtest::Utf16Bytes(std::u16string(text) + u'\0');
  }
  static void EnableWexaHost(DWORD enable) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), u"Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), 4),
              ERROR_SUCCESS);
  }

  // As a host that reports status does before it calls ServiceMain.
  void MarkHosted() {
    module_.SetIsService(TRUE);
    module_.SetHostStatusObject(&recorder_);
  }

  // The module's holder for the run (the hosts keep one lock while the service runs).
  struct RunLock {
    explicit RunLock(CTestServiceModule& m) : module(m) { module.Lock(); }
    ~RunLock() { module.Unlock(); }
    CTestServiceModule& module;
  };

  StatusRecorder recorder_;
  CTestServiceModule module_;
};

// Waits, at most ptxtest::kPatience, for the signal of a service thread.
inline bool Await(std::future<void>& signal) { return signal.wait_for(ptxtest::kPatience) == std::future_status::ready; }

}  // namespace servicetest
