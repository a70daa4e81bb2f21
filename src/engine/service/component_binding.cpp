/*
 * Holds the process-wide component binding behind a mutex. Whenever a binding is set, it points
 * the firewall-core and HIPS bridges' load and unload hooks at a simulator's factory and release,
 * or clears them.
 */
#include "engine/service/component_binding.h"

#include "engine/hips/hips.h"
#include "engine/hips/hips_mock.h"
#include "engine/service/fire_core_mock_host.h"
#include "firecore/fire_core.h"
#include "firecore/simulator/fire_core_mock.h"

#include <mutex>

namespace {

std::mutex g_bindingLock;
PtxComponentBinding g_binding;  // guarded by g_bindingLock

// The bridges' hooks for the binding: a simulator's factory and release, or the defaults.
void InstallHooks(const PtxComponentBinding& binding) {
  // The simulator host is installed in every case, even when the real core is bound.
  CHvxFireCoreMock::SetHost(&EngineFireCoreMockHost());
  switch (binding.fireCoreSimulatorMode) {
    case 0:
      CFireCore::SetLoadHook(&CHvxFireCoreMock::CreateMode0);
      CFireCore::SetUnloadHook(&CHvxFireCoreMock::Release);
      break;
    case 1:
      CFireCore::SetLoadHook(&CHvxFireCoreMock::CreateMode1);
      CFireCore::SetUnloadHook(&CHvxFireCoreMock::Release);
      break;
    // Any mode other than 0 or 1, kRealFireCore (-1) among them, clears both hooks.
    default:
      CFireCore::SetLoadHook(nullptr);
      CFireCore::SetUnloadHook(nullptr);
      break;
  }
  CHips::SetLoadHook(binding.hipsSimulator ? &CHipsMock::GetInterface : nullptr);
  CHips::SetUnloadHook(binding.hipsSimulator ? &CHipsMock::ReleaseInterface : nullptr);
}

}  // namespace

PtxComponentBinding GetComponentBinding() {
  std::lock_guard guard(g_bindingLock);
  return g_binding;
}

void SetComponentBinding(const PtxComponentBinding& binding) {
  std::lock_guard guard(g_bindingLock);
  // The hooks are installed under the same lock, so two concurrent calls cannot leave the stored
  // binding and the installed hooks from different calls.
  g_binding = binding;
  InstallHooks(binding);
}
