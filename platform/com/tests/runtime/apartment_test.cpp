/*
 * Tests of apartment membership: per-thread initialisation counts, mode conflicts, the implicit
 * MTA, and the global interface table across threads. OnNewThread gives each body a fresh thread
 * that starts in no apartment, so the test thread's own apartment never affects the result.
 * ComScope keeps the process MTA alive where a test needs it.
 */
#include "test_interfaces.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs a body on a thread of its own (a thread that starts outside any apartment).
template <class Body>
void OnNewThread(Body body) {
  // Joined before returning, so the body's checks finish within the test and references it
  // captured stay valid.
  std::thread thread(body);
  thread.join();
}

TEST(Apartment, EachThreadJoinsOneKindAndCountsItsInitialisations) {
  OnNewThread([] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // A second same-mode call gives S_FALSE but is counted. That is why two CoUninitialize calls
    // follow.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // A call in the other mode is refused and not counted, so no CoUninitialize matches it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);  // not counted
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    CoUninitialize();
    CoUninitialize();
    // Both counted joins are undone, so the thread is outside any apartment again.
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);

    // CoInitialize joins a single-threaded apartment, after which a multithreaded request is
    // refused.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_STA);
    CoUninitialize();
  });
}

TEST(Apartment, ThreadsOutsideAnyApartmentUseTheProcessMtaWhileItExists) {
  OnNewThread([] {
    IUnknown* table = nullptr;
    // With no MTA in the process, a thread in no apartment cannot create objects.
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&table)),
              CO_E_NOTINITIALIZED);
  });
  // While this scope holds the process MTA, a new thread is placed in it implicitly and can create
  // the table.
  ComScope mta;
  OnNewThread([] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
    ATL::CComPtr<IGlobalInterfaceTable> table;
    EXPECT_EQ(table.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  });
}

TEST(GlobalInterfaceTable, AnInterfaceRegisteredOnOneThreadIsFetchedOnAnother) {
  ComScope mta;
  ATL::CComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(table.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ATL::CComPtr<IGlobalInterfaceTable> same;
  ASSERT_EQ(same.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  // Two creations return the same object.
  EXPECT_TRUE(table.IsEqualObject(same));  // one table per process

  DWORD cookie = 0;
  {
    ATL::CComPtr<IClassFactory> factory;
    ASSERT_EQ(_AtlModule.DllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)),
              S_OK);
    // The table takes its own reference, so the factory survives the end of this scope.
    ASSERT_EQ(table->RegisterInterfaceInGlobal(factory, IID_IClassFactory, &cookie), S_OK);
  }  // the table holds the only reference now
  ASSERT_NE(cookie, 0u);

  OnNewThread([&] {
    // Fetched in a single-threaded apartment, a different one from where it was registered.
    ComScope sta(COINIT_APARTMENTTHREADED);
    ATL::CComPtr<IClassFactory> factory;
    ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ATL::CComPtr<ICalculator> calculator;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICalculator, reinterpret_cast<void**>(&calculator)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(calculator->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
  });

  // Revoked after the thread has joined. The cookie then fails with E_INVALIDARG for both fetch
  // and revoke.
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  IUnknown* gone = nullptr;
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&gone)), E_INVALIDARG);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

}  // namespace
