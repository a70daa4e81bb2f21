// The entry points the bus's host calls.
#include "manager.h"

#include <messagebus/participant.h>
#include <win32/files/machine.h>

#include <memory>

namespace {

// The process's one manager: made in BusParticipantStart and destroyed in BusParticipantStop,
// whose destructor unsubscribes and joins the thread.
std::unique_ptr<alertmanager::Manager> gAlertManager;

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD BusParticipantStart(const msgbus::FunctionTable* table,
                                                                            msgbus::BusHandle handle) {
  gAlertManager = std::make_unique<alertmanager::Manager>(*table, handle, plat::MachineRoot());
  if (gAlertManager->Start()) return msgbus::kSuccess;
  // Destroying the refused manager unsubscribes the subscriptions it did make.
  gAlertManager.reset();
  return msgbus::kUnsuccessful;
}

extern "C" __attribute__((visibility("default"))) void BusParticipantStop() { gAlertManager.reset(); }
