// The firewall service's module: when the engine is made and stopped, and that the
// module's lock is never held while the engine is being made.
#include "engine_double.h"
#include "service_module_fixture.h"

#include "service/ptx_module.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/build_file.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/install_library.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <future>

namespace servicetest {
namespace {

using namespace std::chrono_literals;

class PtxModule : public ptxtest::MachineTest {
 protected:
  PtxModule() {
    ptxtest::UniqueKey key;
    const std::u16string path = std::u16string(u"AppID\\") + kPtxAppId;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string name = u"HvPTXSvc";
    RegSetValueExW(key.get(), u"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)));
    module_.SetIsService(TRUE);
    module_.SetHostStatusObject(&recorder_);
  }
  ~PtxModule() override { run_.reset(); }

  // The service run, once its message loop (and the start timer) is under way. As the
  // hosts do, the run holds the module locked.
  void StartService() {
    module_.Lock();
    run_.emplace(module_, std::vector<std::u16string>{u"HvPTXSvc"});
    ASSERT_TRUE(ptxtest::Eventually([&] { return module_.IsRunning() == TRUE || run_->Ended(); }));
    ASSERT_FALSE(run_->Ended()) << "the run ended at once: " << std::hex << run_->Result()->first << " "
                                << run_->Result()->second;
  }
  // Sends the stop control; the run's exit code once it has ended.
  DWORD StopService() {
    module_.HandleControl(SERVICE_CONTROL_STOP, 0, nullptr);
    const auto result = run_->Result();
    EXPECT_TRUE(result.has_value()) << "the run did not end";
    if (result) module_.Unlock();
    return result ? result->second : 0;
  }
  EngineDouble* Engine() {
    std::lock_guard guard(script_.lock);
    return script_.made;
  }
  HRESULT ClientCall() {
    IUnknown* engine = nullptr;
    const HRESULT hr = module_.GetEngineInterface(IID_IPTXService, reinterpret_cast<void**>(&engine));
    if (engine != nullptr) engine->Release();
    return hr;
  }

  MultithreadedApartment apartment_;
  StatusRecorder recorder_;
  CPTXModule module_;
  EngineScript script_;
  RegisteredEngineClass engineClass_{script_};
  std::optional<ServiceRunOf<CPTXModule>> run_;
};

TEST_F(PtxModule, AStopWithinTheStartDelayMakesNoEngineAndSendsNoStop) {
  StartService();
  clock().Advance(4s);
  EXPECT_EQ(StopService(), kHvxExitStopped);
  clock().Advance(10s);  // the cancelled timer stays cancelled
  EXPECT_EQ(script_.creations.load(), 0);
  EXPECT_EQ(Engine(), nullptr);
}

TEST_F(PtxModule, TheEngineIsMadeAndStartedAfterTheDelayAndStoppedOnceAtTheEnd) {
  StartService();
  clock().Advance(5s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return ClientCall() == S_OK; }));
  module_.HandleControl(SERVICE_CONTROL_SESSIONCHANGE, 0, nullptr);  // a session change pings the engine
  EXPECT_EQ(StopService(), kHvxExitStopped);
  const auto engine = Engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Calls(), (std::vector<EngineCall>{{"Start", {}}, {"Ping", {}}, {"Stop", {}}}));
  EXPECT_EQ(ClientCall(), E_POINTER);  // released at the end
}

TEST_F(PtxModule, FourFailedCreationsLeaveTheServiceRunningWithoutAnEngine) {
  // The proxy/stub library and the engine's library, registered again after each failure.
  const std::u16string folder = u"C:\\Program Files\\Halvex\\PTX";
  for (const char16_t* name : {u"PTXSvcPS.dll", u"PTXEvt.dll"})
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_TEST_SERVICE), folder, name);
  ptxtest::LogCapture log;
  script_.failures = 100;
  StartService();
  {
    ptxtest::ClockPump pump(clock(), 100ms);  // the start delay and the pauses between attempts
    ASSERT_TRUE(ptxtest::Eventually([&] { return script_.creations.load() >= 4; }));
    clock().Advance(5s);  // past the last pause
  }
  EXPECT_EQ(ClientCall(), E_POINTER);
  EXPECT_FALSE(run_->Ended());
  EXPECT_EQ(recorder_.States().back(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(StopService(), kHvxExitStopped);
  EXPECT_EQ(script_.creations.load(), CPTXModule::kStartAttempts);
  std::vector<std::string> registered;
  for (const auto& line : log.LinesOf(u"CPTXModule::RegisterDll")) registered.push_back(line.message);
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < CPTXModule::kStartAttempts; ++attempt) {
    for (const char* name : {"PTXSvcPS.dll", "PTXEvt.dll"})
      expected.push_back(std::string("DllRegisterServer of C:\\Program Files\\Halvex\\PTX\\") + name + " returned 0x0");
  }
  EXPECT_EQ(registered, expected);
}

TEST_F(PtxModule, AStopDuringThePauseAfterAFailedCreationEndsTheAttempts) {
  script_.failures = 100;
  StartService();
  clock().Advance(5s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return script_.creations.load() == 1; }));
  EXPECT_EQ(StopService(), kHvxExitStopped);  // no clock moves: the pause ends with the stop
  EXPECT_EQ(script_.creations.load(), 1);
}

TEST_F(PtxModule, ControlsAndCallsAreAnsweredWhileTheEngineIsBeingMade) {
  const ptxtest::UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  script_.gate = gate.get();
  StartService();
  clock().Advance(5s);
  ASSERT_TRUE(ptxtest::Eventually([&] { return script_.creating.load(); }));

  auto control = std::async(std::launch::async,
                            [&] { return module_.HandleControl(SERVICE_CONTROL_SESSIONCHANGE, 0, nullptr); });
  auto call = std::async(std::launch::async, [&] { return ClientCall(); });
  ASSERT_EQ(control.wait_for(ptxtest::kPatience), std::future_status::ready) << "the control waited for the start";
  ASSERT_EQ(call.wait_for(ptxtest::kPatience), std::future_status::ready) << "the call waited for the start";
  EXPECT_EQ(control.get(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(call.get(), E_POINTER);

  // A stop now waits for the engine being made, then stops it.
  module_.HandleControl(SERVICE_CONTROL_STOP, 0, nullptr);
  EXPECT_FALSE(run_->Ended());
  SetEvent(gate.get());
  const auto result = run_->Result();
  ASSERT_TRUE(result.has_value());
  module_.Unlock();
  EXPECT_EQ(result->second, kHvxExitStopped);
  const auto engine = Engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Calls(), (std::vector<EngineCall>{{"Start", {}}, {"Stop", {}}}));
}

TEST_F(PtxModule, AStartWaitingAtTheLockWhileTheServiceStopsMakesNoEngine) {
  std::future<void> start;
  {
    CHvxServiceSyncPolicy::CSyncLock held(module_);
    start = std::async(std::launch::async, [&] { module_.StarProc(); });  // waits for the lock
    EXPECT_EQ(module_.InternalPostMessageLoop(), S_OK);  // the stop, while the start waits
  }
  ASSERT_EQ(start.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(script_.creations.load(), 0);
  EXPECT_EQ(ClientCall(), E_POINTER);
}

TEST_F(PtxModule, TheModuleCanRunAgainAfterAStop) {
  StartService();
  EXPECT_EQ(StopService(), kHvxExitStopped);
  module_.SetIsService(TRUE);
  module_.SetHostStatusObject(&recorder_);
  StartService();
  clock().Advance(5s);
  EXPECT_TRUE(ptxtest::Eventually([&] { return ClientCall() == S_OK; }));
  EXPECT_EQ(StopService(), kHvxExitStopped);
}

}  // namespace
}  // namespace servicetest
