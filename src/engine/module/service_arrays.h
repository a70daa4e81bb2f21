// The arrays the service's COM face hands out: the traffic statistics' snapshot and the
// active connections, as SAFEARRAYs in VARIANTs. Nothing partly built is handed out: on
// E_OUTOFMEMORY the out-parameters are left as they were.
#pragma once

#include "shared/net/traffic_stat_data.h"
#include "firecore/fire_connection_info.h"

#include <oaidl.h>

#include <vector>

// The 18 totals (the first and the second counter of each total in turn) and the nine
// arrays: the application paths (BSTR), the four columns of the applications' series
// (arrays of VT_UI8 arrays: per-check first and second, hourly first and second) and the
// four columns of the global series (VT_UI8).
HRESULT TrafficStatToVariants(const CTrafficStatData& data, ULONGLONG* const (&totals)[18],
                              VARIANT* const (&arrays)[9]);

// Four parallel arrays: the process (BSTR), the port (VT_UI4), the remote address (BSTR,
// empty for a listening endpoint) and whether the port is the local one (VT_UI4: 1 for a
// listening endpoint or an incoming connection).
HRESULT ConnectionsToVariants(const std::vector<FireCoreConnectionInfo>& connections,
                              VARIANT* const (&arrays)[4]);
