// The service's type library ("ServiceLib" 1.0): the dispatch description of IPTXService,
// through which late-bound clients reach the same methods as direct calls.
#pragma once

#include <com/type_description.h>

const plat::com::InterfaceDescription& DescribeIPTXService();
const plat::com::TypeLibraryDescription& DescribeServiceLibrary();
