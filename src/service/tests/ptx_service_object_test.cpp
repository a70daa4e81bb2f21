// The firewall service's COM object: each call reaches the same method of the engine
// with its arguments, and the engine's result comes back.
#include "engine_double.h"

#include "service/ptx_module.h"
#include "service/ptx_service_object.h"
#include "shared/util/test_automation_mode.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace servicetest {
namespace {

// Turns a number into a pointer of type T that is never dereferenced here; it only carries a value
// the engine double records, which is then compared with args.
template <class T>
T* Fake(std::uintptr_t value) {
  return reinterpret_cast<T*>(value);
}
BSTR FakeBstr(std::uintptr_t value) { return reinterpret_cast<BSTR>(value); }

// One forwarded call: the name the engine records, a lambda that calls through the interface under
// test, and the arguments as numbers.
struct ForwardCase {
  const char* method;
  std::function<HRESULT(CPTXService&)> call;
  std::vector<std::uint64_t> args;  // as the engine must see them
};

// Every method of the eight interfaces, in slot order, called through its own interface.
std::vector<ForwardCase> ForwardCases() {
  // Static so that their addresses stay valid after ForwardCases returns: the lambda captures
  // nothing, and the expected arguments are these addresses, 18 totals followed by 9 lists for 27
  // in all.
  static ULONGLONG totals[18];
  static VARIANT lists[9];
  ForwardCase traffic{"GetAllTrafficStat",
                      [](CPTXService& s) {
                        ULONGLONG* t = totals;
                        VARIANT* v = lists;
                        return static_cast<IPTXService&>(s).GetAllTrafficStat(
                            t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 6, t + 7, t + 8, t + 9, t + 10, t + 11, t + 12,
                            t + 13, t + 14, t + 15, t + 16, t + 17, v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6, v + 7,
                            v + 8);
                      },
                      {}};
  for (auto& total : totals) traffic.args.push_back(AsNumber(&total));
  for (auto& list : lists) traffic.args.push_back(AsNumber(&list));

  // TRUE is expected as 1, and SetReenableTime(-1) as the unsigned value with every bit set.
  return {
      {"ReloadSettings", [](CPTXService& s) { return static_cast<IPTXService&>(s).ReloadSettings(TRUE, 77); }, {1, 77}},
      {"SetReenableTime", [](CPTXService& s) { return static_cast<IPTXService&>(s).SetReenableTime(-1); },
       {static_cast<std::uint64_t>(-1)}},
      {"RemoveQXPermission",
       [](CPTXService& s) { return static_cast<IPTXService&>(s).RemoveQXPermission(FakeBstr(0x100), 5, TRUE); },
       {0x100, 5, 1}},
      {"Advise",
       [](CPTXService& s) {
         return static_cast<IPTXService&>(s).Advise(Fake<IPTXServiceEvent>(0x200), Fake<DWORD>(0x210));
       },
       {0x200, 0x210}},
      {"Unadvise", [](CPTXService& s) { return static_cast<IPTXService&>(s).Unadvise(9); }, {9}},
      {"GetSettingsXml", [](CPTXService& s) { return static_cast<IPTXService&>(s).GetSettingsXml(Fake<BSTR>(0x300)); },
       {0x300}},
      {"SetSettingsXml", [](CPTXService& s) { return static_cast<IPTXService&>(s).SetSettingsXml(FakeBstr(0x310), 4); },
       {0x310, 4}},
      traffic,
      {"GetActiveConnections",
       [](CPTXService& s) {
         return static_cast<IPTXService&>(s).GetActiveConnections(Fake<VARIANT>(0x400), Fake<VARIANT>(0x410),
                                                                  Fake<VARIANT>(0x420), Fake<VARIANT>(0x430));
       },
       {0x400, 0x410, 0x420, 0x430}},
      {"RestoreDefaults", [](CPTXService& s) { return static_cast<IPTXService&>(s).RestoreDefaults(); }, {}},
      {"GetSettings", [](CPTXService& s) { return static_cast<IPTXService2&>(s).GetSettings(2, Fake<BSTR>(0x500)); },
       {2, 0x500}},
      {"SetSettings", [](CPTXService& s) { return static_cast<IPTXService2&>(s).SetSettings(1, FakeBstr(0x510), 3); },
       {1, 0x510, 3}},
      {"MergeScanResults", [](CPTXService& s) { return static_cast<IPTXService2&>(s).MergeScanResults(); }, {}},
      {"RestoreDefaults3", [](CPTXService& s) { return static_cast<IPTXService3&>(s).RestoreDefaults(FakeBstr(0x600)); },
       {0x600}},
      {"GetApplicationInfo",
       [](CPTXService& s) {
         return static_cast<IPTXService4&>(s).GetApplicationInfo(FakeBstr(0x700), TRUE, Fake<VARIANT>(0x710));
       },
       {0x700, 1, 0x710}},
      {"ResetSolviqueCache", [](CPTXService& s) { return static_cast<IPTXService4&>(s).ResetSolviqueCache(); }, {}},
      {"SaveSolviqueCache", [](CPTXService& s) { return static_cast<IPTXService4&>(s).SaveSolviqueCache(); }, {}},
      {"CheckSolviqueIPRules", [](CPTXService& s) { return static_cast<IPTXService4&>(s).CheckSolviqueIPRules(); }, {}},
      {"SendDnsFeedback", [](CPTXService& s) { return static_cast<IPTXService4&>(s).SendDnsFeedback(); }, {}},
      {"EmptyQXCache", [](CPTXService& s) { return static_cast<IPTXService4&>(s).EmptyQXCache(); }, {}},
      {"UpdateHipsContent", [](CPTXService& s) { return static_cast<IPTXService5&>(s).UpdateHipsContent(); }, {}},
      {"SyncWindowsFirewallRules",
       [](CPTXService& s) { return static_cast<IPTXService6&>(s).SyncWindowsFirewallRules(); },
       {}},
      {"CheckExpirations", [](CPTXService& s) { return static_cast<IPTXService6&>(s).CheckExpirations(); }, {}},
      {"SubmitDnsFeedback", [](CPTXService& s) { return static_cast<IPTXService6&>(s).SubmitDnsFeedback(); }, {}},
      {"MergeOemSettings", [](CPTXService& s) { return static_cast<IPTXService7&>(s).MergeOemSettings(); }, {}},
      {"UpdateApplicationPermission",
       [](CPTXService& s) {
         return static_cast<IPTXPublic&>(s).UpdateApplicationPermission(FakeBstr(0x800), 2, 1, FakeBstr(0x810));
       },
       {0x800, 2, 1, 0x810}},
  };
}

// The test backdoor's two methods, forwarded only in automated-test mode.
std::vector<ForwardCase> BackdoorCases() {
  return {
      {"SetTestInterface",
       [](CPTXService& s) { return static_cast<IPTXService4&>(s).SetTestInterface(Fake<IPTXServiceUT>(0x900)); },
       {0x900}},
      {"GetTestInterface",
       [](CPTXService& s) { return static_cast<IPTXService4&>(s).GetTestInterface(Fake<IPTXServiceUT*>(0x910)); },
       {0x910}},
  };
}

// CComObject creates the service object; holder_ keeps its COM reference, so the object lives for
// the whole test. module_ with the registered engine class lets StarProc make an engine double
// from script_.
class PtxServiceObject : public ptxtest::MachineTest {
 protected:
  PtxServiceObject() {
    EXPECT_EQ(ATL::CComObject<CPTXService>::CreateInstance(&service_), S_OK);
    holder_ = static_cast<IPTXService*>(service_);
  }

  // The engine made as the service's start makes it.
  EngineDouble& StartEngine() {
    // After StarProc, script_.made points at the engine the start made.
    module_.StarProc();
    EXPECT_NE(script_.made, nullptr);
    return *script_.made;
  }

  MultithreadedApartment apartment_;
  CPTXModule module_;
  EngineScript script_;
  RegisteredEngineClass engineClass_{script_};
  ATL::CComObject<CPTXService>* service_ = nullptr;
  ATL::CComPtr<IPTXService> holder_;
};

// The result starts at 0x00040100 and is raised before each case, so the cases expect 0x00040101,
// 0x00040102 and so on. A call forwarded to the wrong method would return a mismatched value. Each
// call must also add exactly one engine call with the method's name and arguments.
TEST_F(PtxServiceObject, EveryMethodReachesTheEnginesSameMethodWithItsArgumentsAndResult) {
  EngineDouble& engine = StartEngine();
  HRESULT result = 0x00040100;  // a result of the engine's own for each method
  for (const auto& c : ForwardCases()) {
    SCOPED_TRACE(c.method);
    const auto before = engine.Calls().size();
    engine.result = ++result;
    EXPECT_EQ(c.call(*service_), result);
    const auto calls = engine.Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), (EngineCall{c.method, c.args}));
  }
  engine.result = E_UNEXPECTED;  // failures come back unchanged too
  EXPECT_EQ(static_cast<IPTXService7&>(*service_).MergeOemSettings(), E_UNEXPECTED);
}

// Without StarProc, every method, including the backdoor in test mode, returns E_POINTER, and no
// engine is ever made.
TEST_F(PtxServiceObject, BeforeTheEngineExistsEveryMethodFailsWithEPointer) {
  auto cases = ForwardCases();
  const auto backdoor = BackdoorCases();
  cases.insert(cases.end(), backdoor.begin(), backdoor.end());
  // While this handle keeps the named event open, the service is in automated-test mode.
  const ptxtest::UniqueHandle testMode(CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(c.call(*service_), E_POINTER);
  }
  EXPECT_EQ(script_.creations.load(), 0);
}

// IPTXServiceControl is refused with a null out pointer, and IDispatch is the one reached through
// IPTXService.
TEST_F(PtxServiceObject, TheEnginesOwnControlIsNotAnsweredHere) {
  StartEngine();
  IUnknown* control = nullptr;
  EXPECT_EQ(service_->QueryInterface(IID_IPTXServiceControl, reinterpret_cast<void**>(&control)), E_NOINTERFACE);
  EXPECT_EQ(control, nullptr);
  IUnknown* dispatch = nullptr;
  ASSERT_EQ(service_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  EXPECT_EQ(dispatch, static_cast<IDispatch*>(static_cast<IPTXService*>(service_)));
  dispatch->Release();
}

// Without the named event both backdoor methods return E_ACCESSDENIED and the engine sees only its
// Start. Once the event exists, both are forwarded with their arguments.
TEST_F(PtxServiceObject, TheTestBackdoorIsClosedOutsideAutomatedTestMode) {
  EngineDouble& engine = StartEngine();
  for (const auto& c : BackdoorCases()) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(c.call(*service_), E_ACCESSDENIED);
  }
  EXPECT_EQ(engine.Calls(), (std::vector<EngineCall>{{"Start", {}}}));

  const ptxtest::UniqueHandle testMode(CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName));
  for (const auto& c : BackdoorCases()) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(c.call(*service_), S_OK);
    EXPECT_EQ(engine.Calls().back(), (EngineCall{c.method, c.args}));
  }
}

// SetTestInterface stops and starts the engine again: the service's stop must neither
// overlap it nor be followed by it.
class PtxServiceRestart : public PtxServiceObject {
 protected:
  // engine_ refers to the engine made by the start; its restart waits on gate_, a manual-reset
  // event that stays set once set.
  PtxServiceRestart() : engine_(StartEngine()) { engine_.restartGate = gate_.get(); }

  // Calls SetTestInterface on another thread, which joins its own multithreaded apartment, and
  // returns its result as a future.
  std::future<HRESULT> Restart(std::uintptr_t harness) {
    return std::async(std::launch::async, [this, harness] {
      MultithreadedApartment apartment;
      return static_cast<IPTXService4&>(*service_).SetTestInterface(Fake<IPTXServiceUT>(harness));
    });
  }

  const ptxtest::UniqueHandle testMode_{CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName)};
  const ptxtest::UniqueHandle gate_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  EngineDouble& engine_;
};

// The first restart blocks at the gate and the second waits behind it. Once the stop has begun, a
// third restart fails at once with E_POINTER, and the stop waits. Opening the gate lets the first
// restart finish with S_OK, refuses the waiting one, and then lets the stop end, with no overlap
// in the engine.
TEST_F(PtxServiceRestart, AStopWaitsForARestartUnderWayAndRefusesOthers) {
  auto first = Restart(0x900);
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine_.restarting.load(); }));
  auto waiting = Restart(0x910);  // behind the first, or refused by the stop
  auto stop = std::async(std::launch::async, [&] { return module_.InternalPostMessageLoop(); });
  ASSERT_TRUE(ptxtest::Eventually([&] { return module_.IsStopping(); }));
  EXPECT_EQ(Restart(0x920).get(), E_POINTER) << "no restart begins once the service stops";
  EXPECT_NE(stop.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the stop did not wait";

  SetEvent(gate_.get());
  EXPECT_EQ(first.get(), S_OK);
  EXPECT_EQ(waiting.get(), E_POINTER);
  EXPECT_EQ(stop.get(), S_OK);
  EXPECT_FALSE(engine_.overlapped.load());
  EXPECT_EQ(engine_.Calls(), (std::vector<EngineCall>{{"Start", {}}, {"SetTestInterface", {0x900}}, {"Stop", {}}}));
}

// The second restart waits while the first is held at the gate, so only one SetTestInterface has
// reached the engine until the gate opens.
TEST_F(PtxServiceRestart, RestartsRunOneAtATime) {
  auto first = Restart(0x900);
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine_.restarting.load(); }));
  auto second = Restart(0x910);
  ASSERT_TRUE(ptxtest::Eventually([&] { return module_.RestartsWaiting() == 1; }));
  EXPECT_EQ(engine_.Count("SetTestInterface"), 1);
  SetEvent(gate_.get());
  EXPECT_EQ(first.get(), S_OK);
  EXPECT_EQ(second.get(), S_OK);
  EXPECT_FALSE(engine_.overlapped.load());
  EXPECT_EQ(engine_.Count("SetTestInterface"), 2);
}

// Measures the engine's reference count with an AddRef and Release pair before and after a restart
// whose callback throws. The equal counts show that the restart's reference was given back, and
// the following restart shows that none is left waiting.
TEST_F(PtxServiceRestart, ARestartThatThrowsLetsGoOfTheEngineAndEndsTheRestart) {
  SetEvent(gate_.get());
  IUnknown& engine = static_cast<IPTXService&>(engine_);
  engine.AddRef();
  const ULONG references = engine.Release();
  EXPECT_THROW(module_.RestartEngine(IID_IPTXService4, [](void*) -> HRESULT { throw std::runtime_error("failed"); }),
               std::runtime_error);
  engine.AddRef();
  EXPECT_EQ(engine.Release(), references);
  EXPECT_EQ(Restart(0x900).get(), S_OK) << "the next restart is not held up";
}

// Registering the type library lets IDispatch resolve names; the Invoke call must record the same
// engine call as the direct one made before it.
TEST_F(PtxServiceObject, ALateBoundCallReachesTheSameMethodAsADirectOne) {
  ASSERT_EQ(ATL::_AtlComModule.RegisterTypeLib(), S_OK);
  EngineDouble& engine = StartEngine();
  ASSERT_EQ(static_cast<IPTXService&>(*service_).ReloadSettings(TRUE, 77), S_OK);

  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(service_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  std::u16string name = u"ReloadSettings";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  // DISPPARAMS holds the arguments in reverse, so args[0] is the second parameter, 77, and args[1]
  // is TRUE.
  VARIANT args[2];  // last argument first
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_UI4;
  args[0].ulVal = 77;
  args[1].vt = VT_I4;
  args[1].lVal = TRUE;
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);

  const auto calls = engine.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], calls[1]);
}

}  // namespace
}  // namespace servicetest
