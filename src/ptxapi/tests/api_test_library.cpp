// The type library the test program declares for its configuration objects: PtxApi's
// own, as its module declares it.
#include "ptxapi/root/api_type_library.h"

const plat::com::TypeLibraryDescription& DescribeApiTestLibrary() { return DescribeZuREDorLibrary(); }

PTX_TYPE_LIBRARY(DescribeApiTestLibrary)
