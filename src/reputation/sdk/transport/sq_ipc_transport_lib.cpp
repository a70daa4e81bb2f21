#include "reputation/sdk/transport/sq_ipc_transport_lib.h"

#include <atomic>

namespace {
std::atomic<bool> initialized{false};
}

extern "C" {

int sq_ipc_transport_lib_init(void) noexcept {
  initialized.store(true);
  return 1;
}

int sq_ipc_transport_lib_cleanup(void) noexcept {
  initialized.store(false);
  return 1;
}

}  // extern "C"
