#include "engine/suite/qarn_helper.h"

#include "shared/logging/logging.h"

#include <comdef.h>

#include <string>

std::atomic<LONG> CQarnHelper::s_inboundBlocked{0};

CHvLightWeightAPIWrapper& CQarnHelper::LightWeightApi() {
  static CHvLightWeightAPIWrapper wrapper;
  return wrapper;
}

HRESULT CQarnHelper::ReportProtectionStatusChanged() { return LightWeightApi().NotifyProtectionStatusChange(u"PTX"); }

std::u16string CQarnHelper::GetProductName() { return u"Halvex Personal Firewall"; }

HRESULT CQarnHelper::ReportStatData(LPCWSTR name) {
  if (name == nullptr) return E_INVALIDARG;
  if (std::u16string_view(name) == u"TotalInboundConnectionBlocked") {
    ++s_inboundBlocked;
    return S_OK;
  }
  VARIANT empty;
  VariantInit(&empty);
  const HRESULT hr = LightWeightApi().ReportStatisticData(u"PTX\\Activity", name, empty, 0);
  if (SUCCEEDED(hr)) {
    ETW_LOG(3, u"QarnHelper", u"CQarnHelper::ReportStatData", u"ReportStatisticData succeeded for %s", name);
  } else {
    ETW_LOG(4, u"QarnHelper", u"CQarnHelper::ReportStatData", u"ReportStatisticData returned error: 0x%x (%s) for %s",
            hr, std::u16string(_com_error(hr).ErrorMessage()), name);
  }
  return hr;
}

LONG CQarnHelper::InboundBlockedCount() { return s_inboundBlocked.load(); }
