// CPtxApiModule: the module of PtxApi. Its registrar script (REGISTRY 101) enters the
// AppID and the three classes (configuration root, application object, version object);
// the type library ZuREDor is not registered: the objects' IDispatch loads it from the
// module itself.
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/module/api_dll_module.h"

class CPtxApiModule : public CPtxApiDllModuleT<CPtxApiModule> {
 public:
  DECLARE_LIBID(LIBID_ZuREDor)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{EFC05572-DA8B-403F-A564-31B106559F52}")
};

// CPTXOEMModule: the module of PTXOEM (the OEM facade). Its registrar script (REGISTRY 101)
// enters the AppID and the facade's class; the type library PTXOEMLib is registered too.
class CPTXOEMModule : public CPtxApiDllModuleT<CPTXOEMModule> {
 public:
  DECLARE_LIBID(LIBID_PTXOEMLib)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{4E3C06CA-6385-4997-B907-C3549156F387}")
};
