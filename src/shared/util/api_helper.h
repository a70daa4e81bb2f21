// Changing the firewall's settings the way a script would: through the automation API's
// configuration objects (PtxApi's configuration root, else the OEM facade's). COM must be
// initialised on the calling thread. A call of the API fails when its HRESULT is not
// S_OK or its product result has a failure bit set (HvApiCallFailed).
#pragma once

#include "idl/ptx_api.h"

#include <atlbase.h>
#include <windows.h>

#include <vector>

class CAPIHelper {
 public:
  // The configuration object of a category, as the API hands it out (VT_DISPATCH, owned
  // by the caller), with the product result. On failure `config` is left untouched and
  // the failure is logged; the result is the HRESULT of the failing step.
  static HRESULT CreateApiConfigObject(LONG categoryId, VARIANT* config, LONG* result);
  // The category object's IHvConfig: the result of CreateApiConfigObject when it fails,
  // E_FAIL when the object is not an IDispatch, else the interface query's.
  static HRESULT GetApiConfigInterface(LONG categoryId, IHvConfig** config, LONG* result);
  // Switches the whole firewall on or off (SetValue, then Apply); the HRESULT of the last
  // call made.
  static HRESULT EnableFirewall(BOOL enable, LONG* result);

  // Security level (category 100, property 0) and smart recommendation (category 101,
  // property 1): on a failed read `level` keeps the caller's value. Null arguments of
  // GetSmartRecommendation are logged and answer E_INVALIDARG.
  static HRESULT GetSecurityLevel(LONG* level, LONG* result);
  static HRESULT GetSmartRecommendation(LONG* level, LONG* result);
  // Whether the OEM setting `HVFW_OEM_ALT_CHECK` (category 115) is 1; true when it cannot
  // be read.
  static bool GetOEMSetting();
  // The application rules (category 106): the collection when `collection` is given, and
  // every rule's IHvConfig in `rules` (empty without rules).
  static HRESULT GetApplicationRules(IHvFWConfigCollection** collection,
                                     std::vector<ATL::CComPtr<IHvConfig>>& rules, LONG* result);
  // Sets the permission of the program's rule (matched by path, case-insensitively), or
  // adds a rule for it; the result of the last call made.
  static HRESULT SetApplicationPermission(LPCWSTR path, const VARIANT& permission, LONG* result);
  // Whether the firewall is on (the enable setting, category 114, as a 32-bit number
  // not 0). `enabled` is written only when the read succeeds; the result is the product
  // result of the failing call. A value that is no number fails with its conversion's
  // HRESULT.
  static HRESULT IsFirewallEnabled(BOOL* enabled, LONG* result);
  // An OEM setting (category 115) as a 32-bit number: `value` takes it only when the
  // read succeeds and it is not 0. Logs nothing.
  static HRESULT GetOEMInt(LONG propertyId, LONG* value, LONG* result);
};
