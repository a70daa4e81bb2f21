/*
 * Tests an ATL executable module's server life cycle. One test runs WinMain on its own thread,
 * waits for the module's PreMessageLoop result, then activates a class through it, checks the
 * lock, and lets the platform clock run down the idle time-out until WinMain returns and the class
 * is gone. The other test checks command switches and that -RegServer registers instead of
 * serving.
 */
#include "test_interfaces.h"

#include <ptxtest/fake_clock.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// A server program's module over the test program's object map.
class CExeTestModule : public ATL::CAtlExeModuleT<CExeTestModule> {
 public:
  // Lets the test wait until the module has registered its classes before it activates one.
  HRESULT PreMessageLoop(int show) {
    const HRESULT hr = CAtlExeModuleT::PreMessageLoop(show);
    serving.set_value(hr);
    return hr;
  }
  std::promise<HRESULT> serving;
};

class ExeModule : public ptxtest::MachineTest {
 protected:
  // Making a CExeTestModule repoints the global module pointer; this restores it.
  ~ExeModule() override { ATL::_pAtlModule = &_AtlModule; }  // the program's own module again
};

TEST_F(ExeModule, ServesItsClassesUntilTheLastClientHasGoneAndTheTimeOutPassed) {
  ComScope com;
  std::promise<CExeTestModule*> made;
  HRESULT run = E_FAIL;
  std::thread server([&] {
    // The test uses this pointer only while WinMain runs, before join.
    CExeTestModule module;  // on the thread that runs the message loop
    made.set_value(&module);
    run = module.WinMain(0);
  });
  CExeTestModule* module = made.get_future().get();
  ASSERT_EQ(module->serving.get_future().get(), S_OK);

  {
    ATL::CComPtr<ICalculator> calculator;
    ASSERT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    // The one live instance holds the module's only lock.
    EXPECT_EQ(module->GetLockCount(), 1);
  }
  // The last release starts the time-out; the platform clock runs it down.
  ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(250));
  server.join();
  EXPECT_EQ(run, S_OK);
  ATL::CComPtr<ICalculator> late;
  // WinMain revoked the classes on leaving, so activation finds none.
  EXPECT_EQ(late.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
}

TEST_F(ExeModule, ServerSwitchesRegisterInsteadOfRunning) {
  EXPECT_TRUE(ATL::AtlHasCommandSwitch(u"PtxAlert.exe /regserver", u"RegServer"));
  EXPECT_TRUE(ATL::AtlHasCommandSwitch(u"-Embedding -UnregServer", u"UnregServer"));
  EXPECT_FALSE(ATL::AtlHasCommandSwitch(u"-prescan", u"RegServer"));
  EXPECT_FALSE(ATL::AtlHasCommandSwitch(u"RegServer", u"RegServer"));  // a switch needs its - or /

  HRESULT run = E_FAIL;
  std::thread registration([&] {
    CExeTestModule module;
    run = module.WinMain(0, u"-RegServer");
  });
  registration.join();
  EXPECT_EQ(run, S_OK);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{50585450-0007-0000-0000-0000000000C1}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
