/*
 * Gives each of three settings categories its property table and dirty mask; CHvFWSettingsCategory
 * then loads, reads, writes and saves their properties by walking the table.
 */
#include "ptxapi/categories/general_categories.h"

namespace {

using Kind = CategoryProperty::Kind;
using S = CPTXSettingsBase;

// The range is passed to TakeInteger when the property is written.
constexpr CategoryProperty kAlertProperties[] = {
    {HVFW_ALERT_SETTING_SMART_RECOMMENDATION, Kind::kInteger, &S::smartRecommendation, nullptr, IntegerRange{0, 2}},
};

// "logids" is the security settings' property.
const CategoryProperty kLogProperties[] = {
    {HVFW_LOG_SETTING_ENABLE, Kind::kBoolean, &S::enableLogging},
    {HVFW_LOG_SETTING_ICMP, Kind::kBoolean, &S::logIcmp},
    {HVFW_LOG_SETTING_BANNED_IP, Kind::kBoolean, &S::logBannedIp},
    {HVFW_LOG_SETTING_SYSTEM_PORTS, Kind::kBoolean, &S::logSystemPorts},
    {HVFW_LOG_SETTING_UNKNOWN_PORTS, Kind::kBoolean, &S::logUnknownPorts},
    {HVFW_LOG_SETTING_IGNORE_PORTS, Kind::kBoolean, &S::logIgnoredPorts},
    {HVFW_LOG_SETTING_IGNORED_PORT_LIST, Kind::kText, nullptr, &S::userIgnoredPorts},
    {HVFW_LOG_SETTING_BLOCKED_APPS, Kind::kBoolean, &S::logBlockedApp},
};

// One boolean row: the firewall's on/off switch.
constexpr CategoryProperty kEnableFirewallProperties[] = {
    {HVFW_ENABLE_SETTING_ENABLE_FIREWALL, Kind::kBoolean, &S::enableFirewall},
};

}  // namespace

// The alert and firewall switch categories both pass the general dirty mask to CHvConfig, and the
// log category passes the logging mask.
CHvFWAlertSettings::CHvFWAlertSettings() : CHvFWSettingsCategory(PTX_SETTINGS_DIRTY_GENERAL, kAlertProperties) {}

// The ignored port list is the only text row of its table, and it fills the category's single
// text_ field.
CHvFWLogSettings::CHvFWLogSettings() : CHvFWSettingsCategory(PTX_SETTINGS_DIRTY_LOGGING, kLogProperties) {}

CHvFWEnableFirewallSettings::CHvFWEnableFirewallSettings()
    : CHvFWSettingsCategory(PTX_SETTINGS_DIRTY_GENERAL, kEnableFirewallProperties) {}
