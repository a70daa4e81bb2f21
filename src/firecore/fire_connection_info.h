// One open connection or listening endpoint, as the service reports them to its clients.
#pragma once

#include <windows.h>

#include <string>

inline constexpr DWORD kFireConnectionKindConnection = 0;
inline constexpr DWORD kFireConnectionKindEndpoint = 1;

struct FireCoreConnectionInfo {
  DWORD kind = kFireConnectionKindConnection;
  ULONGLONG connectionId = 0;  // the endpoint id for an endpoint
  std::u16string processPath;
  ULONGLONG firstCounter = 0;  // traffic counters in the core's order; 0 for endpoints
  ULONGLONG secondCounter = 0;
  std::u16string remoteAddress;  // empty for endpoints
  DWORD port = 0;                // host order
  BOOL listening = FALSE;
};
