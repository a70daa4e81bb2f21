#include "engine/service/component_binding.h"

#include <mutex>

namespace {

std::mutex g_bindingLock;
PtxComponentBinding g_binding;  // guarded by g_bindingLock

}  // namespace

PtxComponentBinding GetComponentBinding() {
  std::lock_guard guard(g_bindingLock);
  return g_binding;
}

void SetComponentBinding(const PtxComponentBinding& binding) {
  std::lock_guard guard(g_bindingLock);
  g_binding = binding;
}
