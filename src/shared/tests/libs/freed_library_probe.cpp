// A library built from the core library's code, as every deliverable is, that the tests
// free while their process goes on:
// - "ProbeLog" writes one line through the library's own process logger, which
//   registers the logger's trace provider, and answers that registration's result;
// - "ProbeAsksForTestMode" asks whether the automated-test mode is on, as the engine's
//   handler does when it is made, which sets up the library's test-mode state.
#include "shared/logging/logging.h"
#include "shared/util/service_ut_helper.h"

#include <windows.h>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT DWORD ProbeLog() {
  ETWLogging::CLoggerHolder* holder = ETWLogging::GetLogger();
  if (holder == nullptr || holder->logger == nullptr) return ERROR_FUNCTION_FAILED;
  ETW_LOG(4, u"FreedLibraryProbe", u"ProbeLog", u"a line of the probe");
  return holder->logger->EnsureStarted();
}

PROBE_EXPORT BOOL ProbeAsksForTestMode() { return CPTXServiceUTHelper::IsEnabled(); }
