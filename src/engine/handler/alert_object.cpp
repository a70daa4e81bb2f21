// The alert program's alert object, made for one event in the interactive console session.
#include "engine/handler/alert_calls.h"
#include "engine/handler/handler_log.h"
#include "engine/handler/ptxp_api_impl.h"

#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"
#include "shared/util/text_utils.h"

#include <objbase.h>

using ptx_handler::ErrorText;
using ptx_handler::kHandlerFile;

namespace {

// Room for the braced class text that StringFromGUID2 writes, with its terminator; a return of 0
// means the buffer was too small, and that is reported as E_OUTOFMEMORY.
constexpr int kAlertClassTextLength = 40;

// The class moniker's class object for the console session's user: the bind context
// carries a deadline as far ahead as the alert program's patience.
HRESULT CreateInConsoleSession(IQarnAlter** alert) {
  ATL::CComPtr<IBindCtx> context;
  HRESULT hr = CreateBindCtx(0, &context);
  if (FAILED(hr)) return hr;
  WCHAR braced[kAlertClassTextLength] = {};
  if (StringFromGUID2(CLSID_QarnAlter, braced, kAlertClassTextLength) == 0) return E_OUTOFMEMORY;
  // Skips the opening brace, and the pop below drops the closing one, so "{X}" becomes "X", the
  // form put after clsid: in the display name.
  std::u16string classText(braced + 1);
  classText.pop_back();  // the closing brace
  const std::u16string displayName = FormatCString(u"Session:Console!clsid:%s", classText);
  ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::CreatePtxAlert", u"Creating alert using session moniker: %s",
          displayName);

  ATL::CComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  // The moniker is parsed in the same bind context whose options are changed below; eaten, the
  // count of characters consumed, is not used.
  hr = MkParseDisplayNameEx(context, displayName.c_str(), &eaten, &moniker);
  if (FAILED(hr)) return hr;
  // cbStruct tells GetBindOptions how much of the structure to fill. The current options are read
  // first, so only the deadline changes when they are set back.
  BIND_OPTS2 options{};
  options.cbStruct = sizeof options;
  hr = context->GetBindOptions(&options);
  if (FAILED(hr)) return hr;
  // The deadline is in GetTickCount ticks, kAlertProgramPatienceMs ahead. A bind that takes longer
  // fails instead of waiting without end.
  options.dwTickCountDeadline = GetTickCount() + ptx_handler::kAlertProgramPatienceMs;
  hr = context->SetBindOptions(&options);
  if (FAILED(hr)) return hr;

  ATL::CComPtr<IClassFactory> factory;
  // Binding yields the class factory, not the alert itself. The instance is then made from that
  // factory and written straight into the caller's pointer.
  hr = moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IQarnAlter, reinterpret_cast<void**>(alert));
}

}  // namespace

// Returns E_POINTER for a null out pointer. On every other path *alert is first set to null, so a
// failure never hands back an old value.
HRESULT CPtxpAPIImpl::CreatePtxAlert(IQarnAlter** alert) {
  if (alert == nullptr) return E_POINTER;
  *alert = nullptr;
  // Kind 1 takes a plain CoCreateInstance with no console-session moniker and no deadline. Every
  // other kind goes through the session moniker.
  if (GetLegacyOsKind() == 1) {
    ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::CreatePtxAlert", u"Creating alert under Win2K");
    const HRESULT hr =
        CoCreateInstance(CLSID_QarnAlter, nullptr, CLSCTX_ALL, IID_IQarnAlter, reinterpret_cast<void**>(alert));
    // CO_E_RUNAS_LOGON_FAILURE is logged at level 1 rather than as an error at level 4, yet it is
    // still returned to the caller as a failure.
    if (hr == CO_E_RUNAS_LOGON_FAILURE) {
      ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::CreatePtxAlert", u"System returned CO_E_RUNAS_LOGON_FAILURE: [%s]",
              ErrorText(hr));
    } else if (FAILED(hr)) {
      ETW_LOG(4, kHandlerFile, u"CPtxpAPIImpl::CreatePtxAlert", u"Failed to create alert object: 0x%x [%s]", hr,
              ErrorText(hr));
    }
    return hr;
  }
  const HRESULT hr = CreateInConsoleSession(alert);
  if (hr == CO_E_RUNAS_LOGON_FAILURE) {
    ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::CreatePtxAlert",
            u"Session monitor returned CO_E_RUNAS_LOGON_FAILURE: [%s]", ErrorText(hr));
  } else if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, u"CPtxpAPIImpl::CreatePtxAlert",
            u"Failed to create alert object using session moniker: 0x%x [%s]", hr, ErrorText(hr));
  }
  // If a failed create left an object in *alert, it is released here, so a failure returns a null
  // pointer with no reference held.
  if (FAILED(hr) && *alert != nullptr) {
    (*alert)->Release();
    *alert = nullptr;
  }
  return hr;
}
