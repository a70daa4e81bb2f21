// CPTXSvcHelper: the calls of the automation API on the firewall service that bring back
// more than a result - the traffic statistics, the active connections - and the restore of
// the default settings. Each call joins the multithreaded apartment for its duration and
// makes and releases its own service object; nothing is kept between calls.
#pragma once

#include "shared/net/traffic_stat_data.h"

#include <windows.h>

#include <string>
#include <vector>

class CPTXSvcHelper {
 public:
  // One active connection or open endpoint (an empty remote address, listening not 0).
  struct Connection {
    std::u16string processName;
    ULONG port = 0;
    std::u16string remoteAddress;
    ULONG listening = 0;
  };

  // The service's traffic statistics: totals in the service's order, one record per
  // application, the two global series. CO_E_SERVER_EXEC_FAILURE without asking while the
  // service does not run; the service's failure; E_UNEXPECTED for an answer whose arrays
  // are not of the types the service gives, or whose parallel arrays are shorter than the
  // one that counts their elements (none is read past its end). Failures are logged and
  // leave the snapshot as it was.
  static HRESULT GetAllTrafficStat(CTrafficStatData& snapshot);

  // The service's active connections followed by its open endpoints, replacing the
  // contents of `connections`; failures as GetAllTrafficStat's, not logged (the caller
  // does), the array left as it was.
  static HRESULT GetActiveConnections(std::vector<Connection>& connections);

  // Asks the service, whatever its state, to restore the default settings, handing it
  // the default browser (the program that opens "http" links; empty when none is
  // registered). A service object without that call is asked for the older restore,
  // whose result is not reported: the answer is still the failure, so that the caller's
  // own restore runs as well.
  static HRESULT RestoreDefaults();
};
