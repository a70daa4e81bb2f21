// The alert program's alert server as the engine library calls it, in the interactive
// user's session. Methods stand in vtable order; every method returns an HRESULT.
#pragma once

#include <oaidl.h>
#include <objbase.h>

#include "idl/hvfw_events.h"

// The program the alert asks about (natural alignment, 64-bit pointers).
struct HVFW_ALERT_APPLICATION {
  ULONG dwDateTime;
  BYTE Hash[16];     // MD5 of the program file
  LPWSTR pwszName;   // display name, may be empty
  LPWSTR pwszPath;
  ULONG fwApplicationPermission;
};
static_assert(sizeof(HVFW_ALERT_APPLICATION) == 48);

// Dual: its own methods follow those of IDispatch.
struct IQarnAlter : IDispatch {
  STDMETHOD(ShowMessageBox)(BSTR text, BSTR caption, LONG type, LONG* result) PURE;
  // Blocks until the user answered an access prompt; the permission is written then.
  STDMETHOD(ShowApplicationAlert)(USHORT promptType, HVFW_ALERT_APPLICATION* application, ULONG* permission) PURE;
  STDMETHOD(ShowNetworkAlert)(ULONG flags, HVFW_NETWORK* network, ULONG* accessLevel) PURE;
  STDMETHOD(Reserved)() PURE;
};
DECLARE_INTERFACE_IID(IQarnAlter, "CF1B3E19-651E-4406-852B-9B7C4BABC82E")

struct IQarnAlter2 : IUnknown {
  STDMETHOD(ShowSolviqueEvent)(HVFW_SOLVIQUE* event, ULONG* accessLevel) PURE;
};
DECLARE_INTERFACE_IID(IQarnAlter2, "DFEEDA8D-6458-49F5-9158-A455DB348DB8")

struct IQarnAlter3 : IUnknown {
  STDMETHOD(ShowHipsEvent)(VARIANT* parameters, ULONG* action) PURE;
};
DECLARE_INTERFACE_IID(IQarnAlter3, "E139827C-6EBE-4474-B977-D12D0DAA126D")

// The type library of the alert program's interfaces.
inline constexpr GUID LIBID_PtxAlertLib = plat::com::GuidFromText("ABDB0843-9FE6-4444-AF22-9BEAC2453CA1");

// The alert server: a local server in the alert program.
class QarnAlter;
DECLARE_CLASS_CLSID(QarnAlter, "C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D")
