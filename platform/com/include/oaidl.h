// OLE Automation types and interfaces: VARIANT, SAFEARRAY, IDispatch, ITypeInfo,
// ITypeLib, IEnumVARIANT, error information.
#pragma once

#include <com/automation_types.h>
#include <com/dispatch.h>
#include <objidl.h>
