// A class object that creates instances through a function: the platform's own classes.
#pragma once

#include <com/unknown.h>

namespace plat::com {

using InstanceCreator = HRESULT (*)(REFIID riid, void** object);

// The class object of a class whose instances `create` makes (aggregation refused), as
// the interface `riid`.
HRESULT ServeClassObject(InstanceCreator create, REFIID riid, void** object);

}  // namespace plat::com
