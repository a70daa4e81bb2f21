// The components the engine binds when it next starts: the firewall core or its
// simulator (in its mode 0 or 1), the host-intrusion-prevention engine or its simulator.
// The test harness chooses them (test mode), while the engine is stopped: setting a
// binding puts the bridges' load and unload hooks in place for the next start.
#pragma once

#include <windows.h>

struct PtxComponentBinding {
  static constexpr LONG kRealFireCore = -1;
  LONG fireCoreSimulatorMode = kRealFireCore;
  BOOL hipsSimulator = FALSE;
  bool operator==(const PtxComponentBinding&) const = default;
};

PtxComponentBinding GetComponentBinding();
void SetComponentBinding(const PtxComponentBinding& binding);
