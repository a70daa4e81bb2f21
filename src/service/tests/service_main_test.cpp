/*
 * Tests ServiceMain of the test module, run on a thread of its own through ServiceRun, with the
 * fixture's recorder standing in for the host's status object. The tests cover argument checks
 * that stop a run before anything starts and the runs that cannot begin, each with its result,
 * exit code and reported states. They also check that a run stopped by a control reports running,
 * stop pending and stopped, and serves the test class only while looping. Further cases show how
 * the pre- and post-loop hook results reach the stopped report, and that Start refuses a module
 * not marked as a service.
 */
#include "service_module_fixture.h"
#include "test_object.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace servicetest {
namespace {

using ServiceMain = ServiceModuleTest;

// Asks COM for the test class's local-server class object; the object is released at once, and
// only the call's success is returned.
bool Served() {
  IUnknown* factory = nullptr;
  const HRESULT hr = CoGetClassObject(CLSID_TestServiceObject, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory));
  if (factory != nullptr) factory->Release();
  return SUCCEEDED(hr);
}

// A null exit-code pointer is refused before anything else. A null argv with a valid pointer is
// also refused, but it still sets the exit code, and neither call reaches the pre-loop hook or
// reports a status.
TEST_F(ServiceMain, WithoutAnExitCodePointerNothingRuns) {
  RegisterAppId(Terminated(kTestServiceName));
  MarkHosted();
  LPWSTR argv[] = {const_cast<LPWSTR>(kTestServiceName)};
  EXPECT_EQ(module_.ServiceMain(1, argv, nullptr), E_INVALIDARG);
  DWORD exitCode = 0;
  EXPECT_EQ(module_.ServiceMain(1, nullptr, &exitCode), E_INVALIDARG);
  EXPECT_EQ(exitCode, static_cast<DWORD>(ERROR_DLL_INIT_FAILED)) << "nothing better known yet";
  EXPECT_EQ(module_.preLoops, 0);
  EXPECT_TRUE(recorder_.States().empty());
}

// Each case names the AppID setup, the Wexa host switch, the arguments and the apartment of the
// run's thread, then lists the result, the exit code and the states the recorder must see.
TEST_F(ServiceMain, ARunThatCannotBeginAnswersWhy) {
  enum class AppId { Named, OtherName, Missing };
  const struct {
    const char* what;
    AppId appId;
    bool wexa;
    std::vector<std::u16string> args;
    bool singleThreadedApartment;  // the host's thread joined COM otherwise
    HRESULT result;
    DWORD exitCode;
    std::vector<DWORD> reported;
  } cases[] = {
      {"no arguments: the name differs from LocalService", AppId::Named, false, {}, false, E_ABORT, 1213, {}},
      {"no arguments with the Wexa host: no name check, no start", AppId::Named, true, {}, false, E_ABORT, 160, {}},
      {"a name of 256 characters fits the call but not the module", AppId::Named, false,
       {std::u16string(256, u'n')}, false, E_ABORT, 160, {}},
      {"a name of 260 characters", AppId::Named, false, {std::u16string(260, u'n')}, false, ERROR_BAD_ARGUMENTS,
       ERROR_DLL_INIT_FAILED, {}},
      {"LocalService names another service", AppId::OtherName, false, {kTestServiceName}, false, E_ABORT, 1213, {}},
      {"the name differs in letter case only", AppId::Named, false, {u"ptxtestsvc"}, false, S_OK, 0xDEADBABE,
       {4, 3, 1}},
      {"no AppID", AppId::Missing, false, {kTestServiceName}, false, E_ABORT, ERROR_FILE_NOT_FOUND, {}},
      {"COM in another apartment: reported running, then stopped", AppId::Named, false, {kTestServiceName}, true,
       E_ABORT, 1068, {4, 1}},
  };
  // The AppID tree is deleted for each case so that an earlier case's LocalService value cannot
  // satisfy a later one; the recorder is created fresh each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AppID");
    if (c.appId == AppId::Named) RegisterAppId(Terminated(kTestServiceName));
    if (c.appId == AppId::OtherName) RegisterAppId(Terminated(u"HvPTXSvc"));
    EnableWexaHost(c.wexa ? 1 : 0);
    StatusRecorder recorder;
    module_.SetIsService(TRUE);
    module_.SetHostStatusObject(&recorder);
    const RunLock lock(module_);
    // Cases that do reach the loop are stopped from inside the pre-loop hook, so every run returns
    // without the test sending a control itself.
    module_.onPreLoop = [this] { module_.HandleControl(SERVICE_CONTROL_STOP, 0, nullptr); };
    ServiceRun run(module_, c.args, [&c] {
      // This runs on the service thread before ServiceMain, so COM is already joined as a
      // single-threaded apartment when the module tries to join it.
      if (c.singleThreadedApartment) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    });
    const auto result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, c.result);
    EXPECT_EQ(result->second, c.exitCode);
    EXPECT_EQ(recorder.States(), c.reported);
    // When only two states are reported, the last one, the stopped report, carries the same code
    // that ServiceMain hands back.
    if (c.reported.size() == 2) {
      EXPECT_EQ(recorder.Reports().back().dwWin32ExitCode, c.exitCode);
    }
    module_.SetHostStatusObject(nullptr);
    // The recorder is detached first; after that, a count of zero shows the module released every
    // reference it took.
    EXPECT_EQ(recorder.References(), 0);
  }
}

// A stop and a system shutdown each end the loop, and ServiceMain gives back a different exit code
// for each, yet the stopped report always carries 0.
TEST_F(ServiceMain, ACompletedRunEndsWithTheExitCodeOfItsStop) {
  RegisterAppId(Terminated(kTestServiceName));
  const struct {
    const char* what;
    DWORD control;
    DWORD exitCode;
  } cases[] = {
      {"stop", SERVICE_CONTROL_STOP, 0xDEADBABE},
      {"system shutdown", SERVICE_CONTROL_SHUTDOWN, 0xDEADBEEF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StatusRecorder recorder;
    module_.SetIsService(TRUE);
    module_.SetHostStatusObject(&recorder);
    const RunLock lock(module_);
    std::promise<void> looping;
    auto loopingSignal = looping.get_future();
    bool servedWhileRunning = false;
    // The module persists across both cases, so the hook counters are captured here and each case
    // expects exactly one more call.
    const int preLoops = module_.preLoops;
    const int postLoops = module_.postLoops;
    module_.onPreLoop = [&] {
      servedWhileRunning = Served();
      looping.set_value();
    };
    ServiceRun run(module_, {kTestServiceName});
    ASSERT_TRUE(Await(loopingSignal));
    EXPECT_EQ(module_.HandleControl(c.control, 0, nullptr), static_cast<DWORD>(NO_ERROR));
    const auto result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, S_OK);
    EXPECT_EQ(result->second, c.exitCode);

    // Exactly three reports, in this order: running, stop pending (with a 10000 ms wait hint) and
    // stopped.
    EXPECT_EQ(recorder.States(), (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].dwServiceType, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
    EXPECT_EQ(reports[0].dwControlsAccepted, 0x85u);
    EXPECT_EQ(reports[1].dwWaitHint, 10000u);
    EXPECT_EQ(reports[2].dwWin32ExitCode, 0u);
    // Each reference the module took on the host object has been released by the time ServiceMain
    // returns.
    EXPECT_EQ(recorder.References(), 0) << "the host's object is given back after the stopped report";

    EXPECT_TRUE(servedWhileRunning);
    EXPECT_FALSE(Served()) << "the class objects are revoked when the loop ends";
    EXPECT_EQ(module_.preLoops, preLoops + 1);
    EXPECT_EQ(module_.postLoops, postLoops + 1);
  }
}

// A failing hook does not change ServiceMain's own result; its HRESULT is used as the stopped
// report's exit code instead. When the pre-loop hook fails, the loop is skipped but the post-loop
// hook still runs once.
TEST_F(ServiceMain, TheLoopsResultIsTheStoppedReportsExitCode) {
  RegisterAppId(Terminated(kTestServiceName));
  const struct {
    const char* what;
    HRESULT pre;
    HRESULT post;
    HRESULT exitCode;
    int postLoops;
  } cases[] = {
      {"the post-loop hook fails", S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY, 1},
      {"the pre-loop hook fails: no loop", E_ACCESSDENIED, S_OK, E_ACCESSDENIED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StatusRecorder recorder;
    MarkHosted();
    module_.SetHostStatusObject(&recorder);
    const RunLock lock(module_);
    module_.preResult = c.pre;
    module_.postResult = c.post;
    // Reset so that the expected count of one is exact for each case.
    module_.postLoops = 0;
    module_.onPreLoop = [this] { module_.HandleControl(SERVICE_CONTROL_STOP, 0, nullptr); };
    ServiceRun run(module_, {kTestServiceName});
    const auto result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, S_OK) << "the run itself completed";
    EXPECT_EQ(result->second, 0xDEADBABEu);
    ASSERT_FALSE(recorder.Reports().empty());
    EXPECT_EQ(recorder.Reports().back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // The HRESULT is compared as the DWORD bit pattern the report holds.
    EXPECT_EQ(recorder.Reports().back().dwWin32ExitCode, static_cast<DWORD>(c.exitCode));
    EXPECT_EQ(module_.postLoops, c.postLoops);
    EXPECT_FALSE(Served());
  }
}

// Before SetIsService, Start fails with ERROR_SERVICE_DOES_NOT_EXIST. After it, a zero argument
// count or a null argv gives ERROR_BAD_ARGUMENTS.
TEST_F(ServiceMain, StartRefusesAModuleThatIsNoService) {
  LPWSTR argv[] = {const_cast<LPWSTR>(kTestServiceName)};
  EXPECT_EQ(module_.Start(1, argv), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  module_.SetIsService(TRUE);
  EXPECT_EQ(module_.Start(0, argv), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  EXPECT_EQ(module_.Start(1, nullptr), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
}

}  // namespace
}  // namespace servicetest
