// The components the engine binds when it next starts: the firewall core or its
// simulator (in its mode 0 or 1), the host-intrusion-prevention engine or its simulator.
// The test harness chooses them (test mode); the simulators come with their own parts,
// until then the choice is only recorded.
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
