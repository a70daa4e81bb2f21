// ATL's base: thread models, smart pointers, CComBSTR, CComVariant, the module objects
// and the registrar.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <atl/bstr.h>
#include <atl/exe_module.h>
#include <atl/module.h>
#include <atl/pointers.h>
#include <atl/registrar.h>
#include <atl/threading.h>
#include <atl/variant.h>
#include <atl/window.h>

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
