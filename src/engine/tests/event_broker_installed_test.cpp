// The event broker as the installer leaves it: the broker's library placed and registered,
// the engine library registered with it. Any other process of the machine root that looks
// up an event's handler gets the engine library's handler, made in that process.
#include "engine/events/event_ids.h"
#include "engine/tests/installed_items.h"
#include "idl/hvfw_events.h"
#include "shared/base/init_com.h"

#include <atlbase.h>
#include <eventbroker/event_broker.h>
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

}  // namespace
}  // namespace engine_test
