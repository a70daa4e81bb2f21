/*
 * Guards the process-wide IPC transport start with an atomic flag, so a repeated init returns 1
 * without starting again. Cleanup always runs the global cleanup and clears the flag.
 */
#include "reputation/sdk/transport/sq_ipc_transport_lib.h"

#include <atomic>

#include "reputation/sdk/sharing/sq_ipc_transport.h"

namespace {
std::atomic<bool> initialized{false};
}

extern "C" {

int sq_ipc_transport_lib_init(void) noexcept {
  if (initialized.load()) return 1;
  if (sq_ipc_transport_global_init() != 1) return 0;
  initialized.store(true);
  return 1;
}

int sq_ipc_transport_lib_cleanup(void) noexcept {
  sq_ipc_transport_global_cleanup();
  initialized.store(false);
  return 1;
}

}  // extern "C"
