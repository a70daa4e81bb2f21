// The interfaces through which the suite asks a point product about itself: its
// application information (code, name, icon, uninstall command, installation check,
// update check, product information, instrumentation), the request to stand down before
// an update is installed, and the actions of the suite's log and recent-events views.
//
// Every IHvApplicationInfo method ends with the suite's result code (0 for success). Each
// string handed out is COM task memory that the caller frees; so are the strings of the
// product-information records and their array.
#pragma once

#include <objbase.h>

// One line of product information: a label and its value.
struct tagHVPRODUCT_INFO {
  LPWSTR pwszName;
  LPWSTR pwszValue;
};

struct IHvApplicationInfo : IUnknown {
  STDMETHOD(GetAppCode)(LPWSTR* appCode, LONG* result) PURE;
  STDMETHOD(GetProductName)(LPWSTR* productName, LONG* result) PURE;
  STDMETHOD(GetIcon)(LPWSTR* icon, LONG* result) PURE;
  STDMETHOD(GetUninstallCommand)(LPWSTR* command, LONG* result) PURE;
  STDMETHOD(GetClassId)(GUID* clsid, LONG* result) PURE;
  STDMETHOD(CheckInstallation)(LONG* result) PURE;
  STDMETHOD(GetUpdateCheckInfo)(ULONG flags, LPWSTR* url, LPWSTR* versionText, LONG* result) PURE;
  STDMETHOD(GetProductInfo)(ULONG* count, tagHVPRODUCT_INFO** info, LONG* result) PURE;
  STDMETHOD(GetInstrumentationInfo)(LPWSTR* line, LPWSTR* more, LONG* result) PURE;
  STDMETHOD(Reserved)(ULONG first, LPCWSTR second, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvApplicationInfo, "8EF653D2-25DF-484E-A131-473B223521F3")

struct IHvApplicationInfo4 : IUnknown {
  // Blocks while the product stands down; the product's HRESULT.
  STDMETHOD(PrepareReduceRestartUpdatesInstall)() PURE;
};
DECLARE_INTERFACE_IID(IHvApplicationInfo4, "4385A7A2-95DD-41FE-81EE-51D338394522")

// The action the suite's recent-events view asks of the product for one of its events.
struct IHvRecentEventAction : IUnknown {
  STDMETHOD(PerformAction)(HWND parent, ULONG actionId, LPCWSTR eventData) PURE;
};
DECLARE_INTERFACE_IID(IHvRecentEventAction, "57ABF43C-D1D9-49DB-97CD-FDA4A755157A")

// The action the suite's log view asks of the product for one of its log records.
struct IHvLogAction : IUnknown {
  STDMETHOD(PerformAction)(HWND parent, ULONG actionId, LPCWSTR recordData) PURE;
};
DECLARE_INTERFACE_IID(IHvLogAction, "BA8A5175-9446-455C-8EE7-8E0515B3DED1")
