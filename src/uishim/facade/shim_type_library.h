// The type library FwCShimLib (version 1.0): the facade's dual interface IHvFWSettings
// with its DISPIDs 1 to 34, the protection-provider interface with the suite's records
// and link kinds, and the coclass FirewallSettings.
#pragma once

#include <com/type_description.h>

const plat::com::TypeLibraryDescription& DescribeFwCShimLib();
