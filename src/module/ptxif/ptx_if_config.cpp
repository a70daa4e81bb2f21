// The operations on the automation API's configuration object.
#include "module/ptxif/ptx_if.h"
#include "module/ptxif/ptx_if_outcome.h"

#include "shared/logging/logging.h"

namespace Tavin::PtxIf {
namespace {

const char16_t* EnableText(bool on) { return on ? u"enable" : u"disable"; }

// A new configuration root (IHvFW); logged when it cannot be made.
HRESULT CreateConfigRoot(const char16_t* function, ATL::CComPtr<IHvFW>& root) {
  // CLSCTX_ALL lets COM pick any server kind. On failure root is left null, so callers must test
  // the returned HRESULT before touching root.
  const HRESULT hr = CoCreateInstance(CLSID_HvPersonalFirewallConfig, nullptr, CLSCTX_ALL, IID_IHvFW,
                                      reinterpret_cast<void**>(&root));
  if (FAILED(hr)) ETW_LOG(4, kPtxIfSource, function, u"HvPersonalFirewallConfig create failed: hr 0x%x", hr);
  return hr;
}

}  // namespace

DWORD GetFirewallConfig(LONG category, IHvConfig** config) {
  constexpr char16_t kFunction[] = u"Tavin::PtxIf::GetFirewallConfig";
  ATL::CComPtr<IHvFW> root;
  if (FAILED(CreateConfigRoot(kFunction, root))) return kPtxIfFailed;
  ATL::CComVariant object;
  LONG result = 0;
  // The category's object arrives wrapped in a VARIANT. The CComVariant drops that reference on
  // return, so the caller's reference comes only from the QueryInterface below.
  const HRESULT hr = root->GetConfig(category, &object, &result);
  if (CallFailed(hr, result)) {
    ETW_LOG(4, kPtxIfSource, kFunction, u"GetConfig(%ld) failed: hr 0x%x result %d", category, hr, result);
    return kPtxIfFailed;
  }
  // Even a call that CallFailed accepts counts as a failure unless it yields an IDispatch.
  if (object.vt != VT_DISPATCH) {
    ETW_LOG(4, kPtxIfSource, kFunction, u"GetConfig(%ld) returned invalid variant type %d", category,
            static_cast<int>(object.vt));
    return kPtxIfFailed;
  }
  // A VT_DISPATCH holding null is answered with E_NOINTERFACE instead of being dereferenced. On
  // success *config carries a new reference that the caller must release.
  const HRESULT queried =
      object.pdispVal != nullptr ? object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(config))
                                 : E_NOINTERFACE;
  if (FAILED(queried)) {
    ETW_LOG(4, kPtxIfSource, kFunction, u"Query IHvConfig failed: hr 0x%x", queried);
    return kPtxIfFailed;
  }
  return kPtxIfSucceeded;
}

DWORD GetFirewallConfigValue(LONG category, LONG property, bool& value) {
  constexpr char16_t kFunction[] = u"Tavin::PtxIf::GetFirewallConfigValue";
  // read starts as VT_BOOL false. Its type is tested again after the call, because GetValue may
  // replace it with another type.
  ATL::CComVariant read(false);
  ATL::CComPtr<IHvConfig> config;
  if (const DWORD status = GetFirewallConfig(category, &config); status != kPtxIfSucceeded) return status;
  LONG result = 0;
  const HRESULT hr = config->GetValue(property, &read, &result);
  // The configuration object is let go right after the read, so it is not held through the logging
  // and type checks that follow.
  config.Release();
  if (CallFailed(hr, result)) {
    ETW_LOG(4, kPtxIfSource, kFunction, u"GetFirewallConfigValue(%ld, %ld) failed: hr 0x%x result %d", category,
            property, hr, result);
    return kPtxIfFailed;
  }
  if (read.vt != VT_BOOL) {
    ETW_LOG(4, kPtxIfSource, kFunction, u"GetFirewallConfigValue(%ld, %ld) returned invalid variant type %d", category,
            property, static_cast<int>(read.vt));
    return kPtxIfFailed;
  }
  // Only exactly VARIANT_TRUE (-1) maps to true; any other nonzero VARIANT_BOOL reads as false.
  value = read.boolVal == VARIANT_TRUE;
  return kPtxIfSucceeded;
}

DWORD GetFirewallState(bool& on) {
  const DWORD status = GetFirewallConfigValue(HVFWCONFIG_ENABLEFIREWALLSETTINGS, 0, on);
  if (status == kPtxIfSucceeded)
    ETW_LOG(1, kPtxIfSource, u"Tavin::PtxIf::GetFirewallState", u"Firewall is %s", EnableText(on));
  return status;
}

DWORD GetHipsState(bool& enabled) {
  constexpr char16_t kFunction[] = u"Tavin::PtxIf::GetHipsState";
  const DWORD status = GetFirewallConfigValue(HVFWCONFIG_SECURITY_SETTINGS, 9, enabled);
  if (status == kPtxIfSucceeded) {
    ETW_LOG(1, kPtxIfSource, kFunction, u"HIPS is %s", EnableText(enabled));
    return status;
  }
  ETW_LOG(4, kPtxIfSource, kFunction, u"Encountered an error while retriving the HIPS status: %ul", status);
  return status;
}

DWORD EnableFirewall(bool enable) {
  constexpr char16_t kFunction[] = u"Tavin::PtxIf::EnableFirewall";
  ETW_LOG(1, kPtxIfSource, kFunction, u"Trying Firewall %s", EnableText(enable));
  ATL::CComPtr<IHvFW> root;
  if (FAILED(CreateConfigRoot(kFunction, root))) return kPtxIfFailed;
  LONG result = 0;
  // Enable and Disable both report through result, which is tested the same way as every other
  // call here.
  const HRESULT hr = enable ? root->Enable(&result) : root->Disable(&result);
  if (CallFailed(hr, result)) {
    ETW_LOG(4, kPtxIfSource, kFunction, u"Firewall %s failed: hr 0x%x result %d", EnableText(enable), hr, result);
    return kPtxIfFailed;
  }
  ETW_LOG(1, kPtxIfSource, kFunction, u"Firewall %s successful", EnableText(enable));
  return kPtxIfSucceeded;
}

}  // namespace Tavin::PtxIf
