// A library that logs through a process logger of its own, as every deliverable does:
// "LoggingProbeLog" writes one line, which registers the logger's trace provider, and
// answers that registration's result.
#include "shared/logging/logging.h"

#include <windows.h>

extern "C" __attribute__((visibility("default"))) DWORD LoggingProbeLog() {
  ETWLogging::CLoggerHolder* holder = ETWLogging::GetLogger();
  if (holder == nullptr || holder->logger == nullptr) return ERROR_FUNCTION_FAILED;
  ETW_LOG(4, u"LoggingProbe", u"LoggingProbeLog", u"a line of the probe");
  return holder->logger->EnsureStarted();
}
