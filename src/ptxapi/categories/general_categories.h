// The settings categories that are nothing but their property tables: the alert settings
// (category 101), the log settings (102) and the firewall's on/off switch (114).
#pragma once

#include "ptxapi/categories/settings_category.h"

class ATL_NO_VTABLE CHvFWAlertSettings : public CHvFWSettingsCategory {
 public:
  CHvFWAlertSettings();
};

class ATL_NO_VTABLE CHvFWLogSettings : public CHvFWSettingsCategory {
 public:
  CHvFWLogSettings();
};

class ATL_NO_VTABLE CHvFWEnableFirewallSettings : public CHvFWSettingsCategory {
 public:
  CHvFWEnableFirewallSettings();
};
