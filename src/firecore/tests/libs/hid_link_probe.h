// A stand-in for the intrusion-detection content link "hvxhida.dll" that records how it is
// used. Its export "HidLinkProbeGetState" reports, "HidLinkProbeSetBindResult" sets the status
// Bind answers with (0 by default), "HidLinkProbeReset" forgets what was recorded.
#pragma once

#include <windows.h>

struct HidLinkProbeState {
  unsigned loadObjectsHandedOut = 0;  // "HidLinkLoad2" objects given by NotComDllGetInterface
  unsigned loadObjectsAlive = 0;
  unsigned bindCalls = 0;
  WCHAR lastDriverName[64] = {};
  unsigned contentObjectsAlive = 0;
};

using HidLinkProbeStateFn = void (*)(HidLinkProbeState* state);
using HidLinkProbeSetBindResultFn = void (*)(DWORD status);
using HidLinkProbeResetFn = void (*)();
