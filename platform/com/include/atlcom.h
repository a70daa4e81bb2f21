// ATL's COM objects: object roots and interface maps, object wrappers, class factories,
// coclasses, the object map and IDispatch over type libraries.
#pragma once

#include <atlbase.h>

#include <atl/dispatch.h>
#include <atl/factory.h>
#include <atl/object.h>
#include <atl/object_map.h>
