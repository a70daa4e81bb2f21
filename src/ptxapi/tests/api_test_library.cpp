// The type library the test program declares for its configuration objects, as PtxApi's
// module does for its own.
#include "idl/ptx_api.h"
#include "ptxapi/templates/api_type_descriptions.h"

const plat::com::TypeLibraryDescription& DescribeApiTestLibrary() {
  static const plat::com::TypeLibraryDescription library{
      LIBID_ZuREDor,
      1,
      0,
      u"ZuREDor",
      {&DescribeIHvConfig(), &DescribeIHvCollection(), &DescribeIHvFWConfigCollection()}};
  return library;
}

PTX_TYPE_LIBRARY(DescribeApiTestLibrary)
