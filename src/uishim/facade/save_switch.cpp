/*
 * Keeps the API's save-on-apply flag off from construction until the first On() or destruction.
 * The flag is written through CFirewallSettings::SetConfigValue, and its product result is
 * discarded.
 */
#include "uishim/facade/save_switch.h"

#include "uishim/facade/firewall_settings.h"

namespace uishim {
namespace {

HRESULT Switch(bool save) {
  ATL::CComVariant value(save);
  LONG hrHv = 0;
  return CFirewallSettings::SetConfigValue(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_SAVE_ON_APPLY, &value,
                                           &hrHv);
}

}  // namespace

SaveSwitch::SaveSwitch() { Switch(false); }

SaveSwitch::~SaveSwitch() { On(); }

HRESULT SaveSwitch::On() {
  if (on_) return S_OK;
  // on_ is set before the write, so a failed switch-on is not tried again by the destructor.
  on_ = true;
  return Switch(true);
}

}  // namespace uishim
