// The script object a script hands a callee as {}: an IDispatch that takes any property
// the callee sets on it by name (GetIDsOfNames gives a new name the next id), gives each
// back, and lists them in the order they were first set.
#pragma once

#include <atlbase.h>
#include <oaidl.h>

#include <string>
#include <utility>
#include <vector>

namespace scripthost {

// A new object (one reference, the caller's); null when none could be made.
IDispatch* NewScriptObject();

// Copies of the properties of an object NewScriptObject made, in the order first named;
// none for any other object.
std::vector<std::pair<std::u16string, ATL::CComVariant>> ScriptObjectProperties(IDispatch* object);

}  // namespace scripthost
