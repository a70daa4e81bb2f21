// The test program's own ATL module: the facade's objects made in the program find the
// module's Global Interface Table and the type library FwCShimLib, which the program
// declares as PtxShm does.
#include "idl/ptx_shim.h"
#include "uishim/facade/shim_type_library.h"

#include <atlbase.h>
#include <atlcom.h>
#include <com/type_description.h>

namespace {

class CShimTestModule : public ATL::CAtlDllModuleT<CShimTestModule> {
 public:
  DECLARE_LIBID(LIBID_FwCShimLib)
};

CShimTestModule testModule;

}  // namespace

PTX_TYPE_LIBRARY(DescribeFwCShimLib)
