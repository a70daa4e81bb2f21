// What the stand-in runtime resource library tells its tests.
#pragma once

// The last call it received: the function's name, the language and the trailing argument.
struct RtMuiProbeCall {
  const char* function;
  unsigned language;
  unsigned reserved;
};

// Exports: const RtMuiProbeCall* RtMuiProbeLastCall(); LONG RtMuiProbeReferences() (the
// DllAddRef calls less the DllRelease calls). It reports the locale 1031.
