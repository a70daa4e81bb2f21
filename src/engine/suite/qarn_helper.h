// CQarnHelper: the engine's reports to the suite platform - protection-status changes and
// activity statistics - through the suite's lightweight API library.
#pragma once

#include "shared/suite/lightweight_api.h"

#include <windows.h>

#include <atomic>
#include <string>

class CQarnHelper {
 public:
  // Tells the suite that the protection status of "PTX" changed; the result is the
  // library's.
  static HRESULT ReportProtectionStatusChanged();
  // E_INVALIDARG for a null name; "TotalInboundConnectionBlocked" is only counted here;
  // any other statistic goes to the suite under the group "PTX\Activity".
  static HRESULT ReportStatData(LPCWSTR name);
  // The product's display name, as the Windows Firewall registration shows it. The
  // suite's localised name is not read here: this is the built-in name it falls back to.
  static std::u16string GetProductName();
  // How many blocked inbound connections were counted.
  static LONG InboundBlockedCount();

  // The process's binding of the library; the engine unloads it at shutdown.
  static CHvLightWeightAPIWrapper& LightWeightApi();

 private:
  static std::atomic<LONG> s_inboundBlocked;
};
