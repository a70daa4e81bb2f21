// Type libraries: loading by path or through the registry, and their registration.
//
// A type library here is a compiled-in description (com/type_description.h) that a
// module declares with PTX_TYPE_LIBRARY. LoadTypeLib finds it by the module's file
// name; RegisterTypeLib writes HKCR\TypeLib\{libid}\<major>.<minor> (name, "0\win64"
// path, "FLAGS", "HELPDIR") and HKCR\Interface\{iid} for each dual or dispatch
// interface; LoadRegTypeLib reads the path back from there.
#pragma once

#include <com/dispatch.h>

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library);
HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library);
// The registered version with the same major number and the highest minor number at
// least `minor`; TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library);
HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, BSTR* path);
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir);
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
