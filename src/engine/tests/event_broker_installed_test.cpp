// The event broker as the installer leaves it: the broker's library placed and registered,
// the engine library registered with it. Any other process of the machine root that looks
// up an event's handler gets the engine library's handler, made in that process.
#include "engine/events/event_ids.h"
#include "engine/tests/alert_double.h"
#include "engine/tests/installed_items.h"
#include "idl/hvfw_events.h"
#include "shared/base/init_com.h"

#include <atlbase.h>
#include <eventbroker/event_broker.h>
#include <eventbroker/stand_in.h>
#include <gtest/gtest.h>
#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <win32/text/casefold.h>

#include <string>

namespace engine_test {
namespace {

using ptxtest::ChildProcess;

// What the other process found.
enum BrokerLookup : DWORD { kNoBroker = 1, kNoHandler, kHandlerElsewhere, kEngineHandler };

// The module that holds the object's code, by the object's first table of functions.
std::u16string ModuleOfObject(IUnknown* object) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          *reinterpret_cast<LPCWSTR*>(object), &module))
    return {};
  WCHAR path[MAX_PATH] = {};
  return GetModuleFileNameW(module, path, MAX_PATH) != 0 ? std::u16string(path) : std::u16string();
}

class EventBrokerInstalled : public ptxtest::MachineTest {};

TEST_F(EventBrokerInstalled, AnotherProcesssLookupOfTheApplicationEventMakesTheEnginesHandlerThere) {
  {
    CInitCom com;
    InstallBuiltItems({u"HvEventBroker.dll", u"PtxEvt.dll"});
  }
  ChildProcess other([](const ChildProcess::Link& link) {
    CInitCom com;
    ATL::CComPtr<IEventBrokerLookup> broker;
    if (FAILED(CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerLookup,
                                reinterpret_cast<void**>(&broker)))) {
      link.Tell(kNoBroker);
      link.Ready();
    }
    ATL::CComPtr<IHvFWNetworkApplicationEvent> handler;
    DWORD detail = 0;
    broker->FindHandler(u"PTX", kApplicationEventId, nullptr, 0, IID_IHvFWNetworkApplicationEvent,
                        reinterpret_cast<void**>(&handler), &detail);
    if (handler == nullptr) {
      link.Tell(kNoHandler);
      link.Ready();
    }
    const std::u16string module = ModuleOfObject(handler);
    const std::u16string expected = u"\\PtxEvt.dll";
    const bool engine = module.size() >= expected.size() &&
                        plat::EqualsNoCase(std::u16string_view(module).substr(module.size() - expected.size()), expected);
    link.Tell(engine ? kEngineHandler : kHandlerElsewhere);
    link.Ready();
  });
  EXPECT_EQ(other.Next(), DWORD{kEngineHandler});
}

// The stand-in broker served in the process: what a registration commits is kept for the
// machine root, and each lookup makes a new object of the registered class, unless the
// test set a handler for the event.
class EventBrokerRegistrations : public ptxtest::MachineTest {
 protected:
  HRESULT Register(LPCWSTR eventId, bool doRegister) {
    ATL::CComPtr<IEventBrokerRegistration> registration;
    HRESULT hr = CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerRegistration,
                                  reinterpret_cast<void**>(&registration));
    if (FAILED(hr)) return hr;
    DWORD result = 0;
    hr = registration->BeginRegistration(u"PTX", &result);
    if (hr != S_OK) return hr;
    hr = doRegister ? registration->RegisterHandler(eventId, u"{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}", 0, &result)
                    : registration->UnregisterHandler(eventId, u"{C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D}", &result);
    if (hr != S_OK) return hr;
    return registration->CommitRegistration(&result);
  }
  // The lookup's HRESULT; `found` whether it handed out an object.
  HRESULT Lookup(LPCWSTR source, LPCWSTR eventId, bool* found) {
    ATL::CComPtr<IEventBrokerLookup> lookup;
    HRESULT hr = CoCreateInstance(CLSID_EventBroker, nullptr, CLSCTX_ALL, IID_IEventBrokerLookup,
                                  reinterpret_cast<void**>(&lookup));
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IUnknown> handler;
    DWORD detail = 0;
    hr = lookup->FindHandler(source, eventId, nullptr, 0, IID_IQarnAlter, reinterpret_cast<void**>(&handler), &detail);
    *found = handler != nullptr;
    return hr;
  }

  CInitCom com_;
  AlertServerDouble registered_;  // the class registered with the broker, served here; outlives the broker
  eventbroker_stand_in::ScopedEventBroker broker_;
};

TEST_F(EventBrokerRegistrations, ALookupMakesANewObjectOfTheClassCommittedForTheSourcesEvent) {
  bool found = false;
  EXPECT_EQ(Lookup(u"PTX", kApplicationEventId, &found), S_FALSE);
  EXPECT_FALSE(found) << "nothing registered yet";

  ASSERT_EQ(Register(kApplicationEventId, true), S_OK);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Lookup(u"PTX", kApplicationEventId, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(registered_.creations, i) << "a new object for each lookup";
  }
  EXPECT_EQ(Lookup(u"OTHER", kApplicationEventId, &found), S_FALSE) << "registered for its source only";
  EXPECT_EQ(Lookup(u"PTX", kServiceEventId, &found), S_FALSE) << "and for its event only";

  // A handler the test sets comes first; without it the registration counts again.
  AlertServerDouble* set = &registered_;
  broker_.SetHandler(kServiceEventId, static_cast<IQarnAlter*>(set));
  EXPECT_EQ(Lookup(u"PTX", kServiceEventId, &found), S_OK);
  EXPECT_EQ(registered_.creations, 2) << "the set handler, not a new object";

  // A refused commit writes nothing; an accepted removal takes the registration away.
  broker_.FailCall("CommitRegistration", S_OK, 0x10000);
  EXPECT_EQ(Register(kApplicationEventId, false), S_OK);
  EXPECT_EQ(Lookup(u"PTX", kApplicationEventId, &found), S_OK);
  broker_.FailCall("CommitRegistration", S_OK);
  EXPECT_EQ(Register(kApplicationEventId, false), S_OK);
  EXPECT_EQ(Lookup(u"PTX", kApplicationEventId, &found), S_FALSE);
}

TEST_F(EventBrokerRegistrations, RegistrationsBelongToTheirMachineRoot) {
  ASSERT_EQ(Register(kApplicationEventId, true), S_OK);
  bool found = false;
  {
    ptxtest::ScopedMachineRoot other;
    EXPECT_EQ(Lookup(u"PTX", kApplicationEventId, &found), S_FALSE);
  }
  EXPECT_EQ(Lookup(u"PTX", kApplicationEventId, &found), S_OK);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace engine_test
