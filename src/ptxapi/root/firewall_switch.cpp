#include "ptxapi/root/firewall_switch.h"

#include "idl/ptx_api.h"
#include "ptxapi/templates/api_settings_lock.h"
#include "shared/base/critical_section.h"

LONG StoreFirewallEnabled(CPtxApiSettings& settings, LONG value) {
  {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    settings.enableFirewall = static_cast<DWORD>(value);
  }
  // The save takes the copy's push lock and then ApiSettingsLock: it runs outside the
  // latter, as every apply's save does, so that the two are always taken in one order.
  if (settings.SaveOnApply.load() == 0) return HVERROR_SUCCESS;
  return FAILED(settings.Save(PTX_SETTINGS_DIRTY_GENERAL, settings.NotifyCookie.load())) ? HVERROR_FAILED
                                                                                        : HVERROR_SUCCESS;
}
