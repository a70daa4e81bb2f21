// The reputation service's risky connection and the host-intrusion engine's detection,
// each told to the user by the alert program; the user's answer replaces the caller's
// value.
#include "engine/handler/alert_calls.h"
#include "engine/handler/handler_log.h"
#include "engine/handler/ptxp_api_impl.h"

#include "shared/logging/logging.h"
#include "shared/net/net_address.h"

using ptx_handler::ErrorText;
using ptx_handler::kHandlerFile;
using ptx_handler::TextOrEmpty;

namespace {

constexpr char16_t kSolviqueAlertId[] = u"{CCB8E070-688D-4186-BFD1-308378046A62}";
constexpr ULONG kDefaultAccessLevel = 3;

// The alert object's interface I (IQarnAlter2, IQarnAlter3); the failure is logged as
// "Failed to query <name> from IQarnAlter".
template <class I>
HRESULT CreateAlertAs(ATL::CComPtr<I>& alert, const char16_t* function, const char16_t* failure) {
  ATL::CComPtr<IQarnAlter> created;
  HRESULT hr = CPtxpAPIImpl::CreatePtxAlert(&created);
  if (FAILED(hr)) return hr;
  hr = created->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&alert));
  if (FAILED(hr)) ETW_LOG(4, kHandlerFile, function, failure, hr);
  return hr;
}

}  // namespace

STDMETHODIMP CPtxpAPIImpl::OnSolviqueEvent(HVFW_SOLVIQUE* info, ULONG* accessLevel) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::OnSolviqueEvent";
  if (info == nullptr) return E_POINTER;
  const std::u16string path = TextOrEmpty(info->pwszPath);
  const std::u16string address = FormatIpAddress(info->dwIP, static_cast<USHORT>(info->dwFamily));
  ETW_LOG(1, kHandlerFile, kFunction, u"PtxEvt received Solvique event for %s to %s", path, address);
  if (!ShouldShowAlert(kSolviqueAlertId, u"Solvique Alert")) return S_OK;

  const ptx_handler::AlertProgramCalls watched;  // a program that takes nothing fails the alert
  ATL::CComPtr<IQarnAlter2> alert;
  HRESULT hr = CreateAlertAs(alert, kFunction, u"Failed to query IQarnAlter2 from IQarnAlter: 0x%x");
  if (FAILED(hr)) return hr;
  ULONG level = kDefaultAccessLevel;
  hr = alert->ShowSolviqueEvent(info, &level);
  if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, kFunction, u"IQarnAlter2::ShowSolviqueEvent returned error: 0x%x (%s)", hr,
            ErrorText(hr));
    return hr;
  }
  ETW_LOG(3, kHandlerFile, kFunction, u"AccessLevel received from alert for %s to %s: %d", path, address,
          static_cast<int>(level));
  if (accessLevel != nullptr && *accessLevel != level) *accessLevel = level;
  return S_OK;
}

STDMETHODIMP CPtxpAPIImpl::OnHipsEvent(VARIANT* parameters, ULONG* action) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::OnHipsEvent";
  ETW_LOG(3, kHandlerFile, kFunction, u"PtxEvt received OnHipsEvent");
  ReportHipsEvent(parameters);  // a failed record does not stop the alert

  const ptx_handler::AlertProgramCalls watched;  // a program that takes nothing fails the alert
  ATL::CComPtr<IQarnAlter3> alert;
  HRESULT hr = CreateAlertAs(alert, kFunction, u"Failed to query IQarnAlter3 from IQarnAlter: 0x%x");
  if (FAILED(hr)) return hr;
  ULONG chosen = 0;
  hr = alert->ShowHipsEvent(parameters, &chosen);
  if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, kFunction, u"IQarnAlter3::ShowHipsEvent returned error: 0x%x (%s)", hr, ErrorText(hr));
    return hr;
  }
  if (action != nullptr && *action != chosen) *action = chosen;
  return S_OK;
}
