// The type descriptions of the API's configuration interfaces with their dispatch ids, for
// the type library of the modules that link the configuration objects.
#pragma once

#include <com/type_description.h>

const plat::com::InterfaceDescription& DescribeIHvConfig();
const plat::com::InterfaceDescription& DescribeIHvCollection();
const plat::com::InterfaceDescription& DescribeIHvFWConfigCollection();
