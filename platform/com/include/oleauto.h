// The OLE Automation library: BSTR, VARIANT and SAFEARRAY functions, coercion, type
// libraries and error information.
#pragma once

#include <com/bstr.h>
#include <com/safearray.h>
#include <com/type_library.h>
#include <com/variant.h>
#include <oaidl.h>
