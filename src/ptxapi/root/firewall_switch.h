// The firewall's on/off value in a root's settings copy, as the configuration root's
// Enable and Disable and the application object's Enable store it.
#pragma once

#include "ptxapi/templates/ptx_api_settings.h"

#include <windows.h>

// Stores `value` (as given, not reduced to 0 or 1) as the settings' "enablefirewall"
// under ApiSettingsLock; then, unless the copy's SaveOnApply is 0, saves the general
// part with the copy's NotifyCookie. The product result: HVERROR_FAILED when the save
// failed (the value stays changed in the copy), else HVERROR_SUCCESS.
LONG StoreFirewallEnabled(CPtxApiSettings& settings, LONG value);
