// The library's exports, and the reference to itself that it keeps while its objects live.
#include "library.h"
#include "machine.h"
#include "objects.h"
#include "remote_server.h"

#include <win32/base/no_destructor.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#define HVXFWCTL_EXPORT extern "C" __attribute__((visibility("default")))

namespace hvxfwctl {
namespace {

struct Library {
  std::mutex lock;
  unsigned objects = 0;
  HMODULE self = nullptr;  // the library's own reference, while it holds one
};

// Never destroyed: objects released while the process exits still count themselves out.
Library& TheLibrary() {
  static plat::NoDestructor<Library> library;
  return *library;
}

// One more reference to this library (none when the loader does not know it).
HMODULE TakeReference() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&TheLibrary), &module);
  return module;
}

// NotComDllUnload leaves one reference for its caller to free: the library's own when no
// object lives any more. While objects live, the library keeps its own reference (until a
// later NotComDllUnload finds none) and the point product's fault is recorded.
void HandOverReference() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  if (library.objects > 0) {
    Machine::Get().Events().Note("NotComDllUnload while " + std::to_string(library.objects) + " core objects live");
    TakeReference();
    return;
  }
  if (library.self != nullptr) {
    library.self = nullptr;
    return;
  }
  TakeReference();
}

}  // namespace

void CoreObjectBorn() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  ++library.objects;
  if (library.self == nullptr) library.self = TakeReference();
}

void CoreObjectDied() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  --library.objects;
}

unsigned LiveCoreObjects() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  return library.objects;
}

std::optional<FWSTATUS> Injected(Op op) { return Machine::Get().Calls().Enter(op); }

}  // namespace hvxfwctl

// The core object "FireCoreRegisterPointProduct3", an HvxFire::IRegisterPointProduct.
HVXFWCTL_EXPORT DWORD NotComDllGetInterface(LPCSTR objectName, void** object) {
  if (objectName == nullptr || object == nullptr || std::strcmp(objectName, kFireCoreObjectName) != 0)
    return FWSTATUS_INVALID_PARAMETER;
  hvxfwctl::Machine::Get().OnLoad();
  *object = hvxfwctl::NewPointProduct();  // holds the library until NotComDllUnload
  hvxfwctl::ServeRemoteControl();
  return FWSTATUS_SUCCESS;
}

// Called before the library is freed: saves the tree under the machine root, as a driver
// keeps it, and leaves the caller one reference to free. 0 or the Win32 error of the save.
HVXFWCTL_EXPORT DWORD NotComDllUnload() {
  // Like a driver's library, it goes only after the callbacks under way have returned (a
  // callback that unloads it cannot wait for itself).
  constexpr DWORD kCallbackRundownMs = 10000;
  hvxfwctl::Dispatcher& callbacks = hvxfwctl::Machine::Get().Callbacks();
  if (!callbacks.OnCallbackThread()) callbacks.Wait(kCallbackRundownMs);
  hvxfwctl::StopRemoteControl();
  const DWORD saved = hvxfwctl::Machine::Get().OnUnload();
  hvxfwctl::HandOverReference();
  return saved;
}

// The control interface for tests (hvxfire/stand_in_control.h).
HVXFWCTL_EXPORT DWORD FireCoreControl(hvxfwctl::ITestControl** control) {
  if (control == nullptr) return FWSTATUS_INVALID_PARAMETER;
  hvxfwctl::Machine::Get().OnControlFetched();
  *control = hvxfwctl::NewTestControl();
  return FWSTATUS_SUCCESS;
}
