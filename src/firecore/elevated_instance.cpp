/*
 * Creates a COM object of the given class and interface in a local server started as administrator
 * through the elevation moniker.
 */
#include "firecore/os_firewall.h"

#include <com/moniker.h>
#include <strsafe.h>

HRESULT CreateElevatedInstance(HWND owner, REFCLSID clsid, REFIID riid, void** object) {
  WCHAR clsidText[40];
  StringFromGUID2(clsid, clsidText, 40);
  WCHAR moniker[300];
  const HRESULT hr = StringCchPrintfW(moniker, 300, u"Elevation:Administrator!new:%s", clsidText);
  if (FAILED(hr)) return hr;
  BIND_OPTS3 options{};
  options.cbStruct = sizeof options;
  options.dwClassContext = CLSCTX_LOCAL_SERVER;
  // Owner window of the elevation consent prompt.
  options.hwnd = owner;
  return CoGetObject(moniker, &options, riid, object);
}
