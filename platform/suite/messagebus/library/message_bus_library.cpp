// "MessageBus.dll": the four exports of the suite's message bus.
#include "bus_functions.h"

#define BUS_EXPORT extern "C" __attribute__((visibility("default")))

BUS_EXPORT void* CreateObject(DWORD objectId) {
  return objectId == msgbus::kObjectId ? const_cast<msgbus::FunctionTable*>(&msgbus::BusFunctions()) : nullptr;
}

BUS_EXPORT DWORD ReleaseObject(void*) { return msgbus::kSuccess; }

BUS_EXPORT LPCWSTR GetVersionStr() { return u"2.0.0.0"; }

BUS_EXPORT DWORD GetVersionNum() { return 0x00020000; }
