#include "service_module_fixture.h"
#include "test_object.h"

#include <atlcom.h>
#include <ptxtest/fake_clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using ServiceLoop = ServiceModuleTest;

// Whether a class object registered in this process serves `clsid`.
bool Serves(REFCLSID clsid) {
  IUnknown* factory = nullptr;
  const HRESULT hr =
      CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown, reinterpret_cast<void**>(&factory));
  if (factory != nullptr) factory->Release();
  return SUCCEEDED(hr);
}

// A class object of the test's own, registered in the process beside the module's.
class OutsideClass : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(OutsideClass)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

constexpr CLSID kSuspendedClass = plat::com::GuidFromText("50585450-0023-0000-0000-0000000000D1");
constexpr CLSID kResumedClass = plat::com::GuidFromText("50585450-0023-0000-0000-0000000000D2");

// The object map of the test program emptied for a scope.
class EmptyObjectMap {
 public:
  EmptyObjectMap() : last_(ATL::_AtlComModule.m_ppAutoObjMapLast) {
    ATL::_AtlComModule.m_ppAutoObjMapLast = ATL::_AtlComModule.m_ppAutoObjMapFirst;
  }
  ~EmptyObjectMap() { ATL::_AtlComModule.m_ppAutoObjMapLast = last_; }
  EmptyObjectMap(const EmptyObjectMap&) = delete;
  EmptyObjectMap& operator=(const EmptyObjectMap&) = delete;

 private:
  ATL::_ATL_OBJMAP_ENTRY** last_;
};

// LocalService without its terminator: the module is no service and serves its classes
// as a plain local server until it has been idle for its time-out.
TEST_F(ServiceLoop, WithoutAServiceTheModuleServesUntilIdleAfterItsLastClient) {
  RegisterAppId(ptxtest::Utf16Bytes(kTestServiceName));
  std::promise<void> looping;
  auto loopingSignal = looping.get_future();
  module_.onPreLoop = [&] { looping.set_value(); };
  ServiceRun run(module_, {kTestServiceName});
  ASSERT_TRUE(Await(loopingSignal));

  clock().Advance(30s);  // no client yet: nothing counts idle time
  ITestPing* client = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServiceObject, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestPing,
                             reinterpret_cast<void**>(&client)),
            S_OK);
  EXPECT_EQ(client->Ping(), S_OK);
  const ULONGLONG lastClient = GetTickCount64();
  client->Release();
  {
    const ptxtest::ClockPump pump(clock(), 100ms);
    const auto result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, S_OK);
    EXPECT_EQ(result->second, 0xDEADBABEu);
  }
  EXPECT_GE(module_.postTime - lastClient, 6000u) << "5 s without clients, then the 1 s pause after revocation";
  EXPECT_TRUE(recorder_.States().empty()) << "no service reports anything";
  EXPECT_FALSE(Serves(CLSID_TestServiceObject));
}

TEST_F(ServiceLoop, WithNothingToRegisterTheLoopRunsAndNothingIsResumedOrSuspended) {
  RegisterAppId(ptxtest::Utf16Bytes(kTestServiceName));  // a plain local server, in idle-shutdown mode
  ATL::CComObjectStack<OutsideClass> suspended;
  ATL::CComObjectStack<OutsideClass> resumed;
  DWORD suspendedCookie = 0;
  DWORD resumedCookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kSuspendedClass, static_cast<IClassFactory*>(&suspended), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &suspendedCookie),
            S_OK);
  ASSERT_EQ(CoRegisterClassObject(kResumedClass, static_cast<IClassFactory*>(&resumed), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &resumedCookie),
            S_OK);
  {
    const EmptyObjectMap empty;
    std::promise<void> looping;
    auto loopingSignal = looping.get_future();
    bool resumedDuringRun = true;
    module_.onPreLoop = [&] {
      resumedDuringRun = Serves(kSuspendedClass);
      looping.set_value();
    };
    ServiceRun run(module_, {kTestServiceName});
    ASSERT_TRUE(Await(loopingSignal));
    EXPECT_FALSE(resumedDuringRun);
    // Outside idle-shutdown mode the last lock ends the loop.
    module_.Lock();
    module_.Unlock();
    const auto result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, S_OK);
    EXPECT_EQ(module_.postLoops, 1);
  }
  EXPECT_FALSE(Serves(kSuspendedClass));
  EXPECT_TRUE(Serves(kResumedClass));
  CoRevokeClassObject(suspendedCookie);
  CoRevokeClassObject(resumedCookie);
}

}  // namespace
}  // namespace servicetest
