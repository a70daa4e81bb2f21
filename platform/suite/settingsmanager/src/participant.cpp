// The entry points the bus's host calls.
#include "manager.h"

#include <settingsmanager/settings_manager.h>

#include <messagebus/participant.h>
#include <win32/files/machine.h>

#include <memory>

namespace {

// Holds the single running manager between the start and stop entry points.
std::unique_ptr<settingsmanager::Manager> gSettingsManager;

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD BusParticipantStart(const msgbus::FunctionTable* table,
                                                                            msgbus::BusHandle handle) {
  // Assigning a new manager destroys any earlier one first.
  gSettingsManager = std::make_unique<settingsmanager::Manager>(*table, handle,
                                                                plat::MachineRoot() / settingsmanager::kPropertiesFile);
  if (gSettingsManager->Start()) return msgbus::kSuccess;
  // A manager whose Start failed is destroyed, so no half-started manager stays alive.
  gSettingsManager.reset();
  return msgbus::kUnsuccessful;
}

// Destroying the manager is the whole of stopping.
extern "C" __attribute__((visibility("default"))) void BusParticipantStop() { gSettingsManager.reset(); }
