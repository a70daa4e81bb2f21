// The type library FwCShimLib (version 1.0): the facade's dual interface IHvFWSettings
// with its DISPIDs 1 to 34, the traffic monitor's IPtxpWebTrafficStat (1 to 9) and
// IPtxpWebAppTraffic (1 to 8), the protection-provider interface with the suite's records
// and link kinds, and the coclasses FirewallSettings and TrafficMonitor.
#pragma once

#include <com/type_description.h>

const plat::com::TypeLibraryDescription& DescribeFwCShimLib();
