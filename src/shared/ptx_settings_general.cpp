// The general and logging fields of the settings: their attributes of the "settings"
// element, their values when the attribute is absent and their built-in defaults.
#include "shared/ptx_settings_base.h"

namespace {

// Chooses which dirty bit decides, on a merge read, whether a field is replaced.
enum class Group { General, Logging };

// One row per numeric field of the "settings" element: absent is what ReadGeneralXml uses when the
// attribute is missing, and init is what Init sets.
struct GeneralField {
  const WCHAR* attribute;
  // A member pointer lets one loop read, write or reset every field.
  DWORD CPTXSettingsBase::*field;
  DWORD absent;
  DWORD init;
  Group group;
};

using S = CPTXSettingsBase;
// Rows are put into the attribute map in this order when written. disablectrlfdlchk is the only
// row whose absent and init values differ. The "dirty" and "userigoredports" attributes are
// handled apart from this table.
constexpr GeneralField kGeneralFields[] = {
    {u"enablefirewall", &S::enableFirewall, 1, 1, Group::General},
    {u"securitylevel", &S::securityLevel, 1, 1, Group::General},
    {u"smartrecommendation", &S::smartRecommendation, 2, 2, Group::General},
    {u"boottimeprotection", &S::bootTimeProtection, 0, 0, Group::General},
    {u"allowicmp", &S::allowIcmp, 0, 0, Group::General},
    {u"udptracking", &S::udpTracking, 0, 0, Group::General},
    {u"enablelogging", &S::enableLogging, 1, 1, Group::Logging},
    {u"logblockedapp", &S::logBlockedApp, 1, 1, Group::Logging},
    {u"logicmp", &S::logIcmp, 1, 1, Group::Logging},
    {u"logbannedip", &S::logBannedIp, 1, 1, Group::Logging},
    {u"logsystemports", &S::logSystemPorts, 1, 1, Group::Logging},
    {u"logunknownports", &S::logUnknownPorts, 1, 1, Group::Logging},
    {u"logids", &S::logIds, 1, 1, Group::Logging},
    {u"logigoredports", &S::logIgnoredPorts, 0, 0, Group::Logging},
    {u"enablesq", &S::enableSq, 1, 1, Group::General},
    {u"supresssqalerts", &S::suppressSqAlerts, 0, 0, Group::General},
    {u"sqloglevel", &S::sqLogLevel, 0, 0, Group::General},
    {u"sqThreshold", &S::sqThreshold, 100, 100, Group::General},
    {u"hips_enabled", &S::hipsEnabled, 0, 0, Group::General},
    {u"hips_level", &S::hipsLevel, 1, 1, Group::General},
    {u"hips_suppressalert", &S::hipsSuppressAlert, 0, 0, Group::General},
    {u"learningmode", &S::learningMode, 0, 0, Group::General},
    {u"uimask", &S::uiMask, 0, 0, Group::General},
    {u"prob_disabled", &S::probDisabled, 0x101, 0x101, Group::General},
    {u"prob_service", &S::probService, 0x102, 0x102, Group::General},
    {u"prob_trusting", &S::probTrusting, 0x102, 0x102, Group::General},
    {u"alt_check", &S::altCheck, 1, 1, Group::General},
    {u"nonetworkalert", &S::noNetworkAlert, 0, 0, Group::General},
    {u"autotrustnetwork", &S::autoTrustNetwork, 1, 1, Group::General},
    {u"suppressnewnetwork", &S::suppressNewNetwork, 0, 0, Group::General},
    {u"keepusersettings", &S::keepUserSettings, 0, 0, Group::General},
    {u"showremoteport", &S::showRemotePort, 0, 0, Group::General},
    {u"disablectrlfdlchk", &S::disableCtrlFdlChk, 0, 1, Group::General},
    {u"enablewinfwsync", &S::enableWinFwSync, 1, 1, Group::General},
};
constexpr const WCHAR* kDirty = u"dirty";
constexpr const WCHAR* kUserIgnoredPorts = u"userigoredports";  // the logging group's text

}  // namespace

// settingsType is set here, and Init leaves it alone, as it does the Teredo fields.
CPTXSettingsBase::CPTXSettingsBase(DWORD type) : settingsType(type) { Init(); }

CPTXSettingsBase::~CPTXSettingsBase() = default;

void CPTXSettingsBase::Init() {
  dirtyMask = 0;
  for (const GeneralField& f : kGeneralFields) this->*f.field = f.init;
  userIgnoredPorts.clear();
  // Clearing the lists destroys the rules they own.
  appRules.clear();
  ipRules.clear();
  sysPorts.clear();
  idsRules.clear();
  connectedStandby = 0;
  heldXml.Empty();
}

void CPTXSettingsBase::ReadGeneralXml(IXMLDOMNode* settings, bool merge) {
  ReadAttributes(settings);
  // The mask is read first because it decides which groups follow; an absent "dirty" gives 0,
  // which selects every group.
  dirtyMask = GetNumber<DWORD>(kDirty, 0);
  const bool all = !merge || dirtyMask == 0;
  const bool general = all || (dirtyMask & PTX_SETTINGS_DIRTY_GENERAL) != 0;
  const bool logging = all || (dirtyMask & PTX_SETTINGS_DIRTY_LOGGING) != 0;
  // For example, a merge with only PTX_SETTINGS_DIRTY_LOGGING set replaces the logging fields and
  // userIgnoredPorts, while the general fields keep their in-memory values.
  for (const GeneralField& f : kGeneralFields)
    if (f.group == Group::General ? general : logging) this->*f.field = GetNumber<DWORD>(f.attribute, f.absent);
  if (logging) userIgnoredPorts = GetText(kUserIgnoredPorts);
}

void CPTXSettingsBase::WriteGeneralXml() {
  // Every field is written whatever the mask, into the map kept from the last read, so the unknown
  // attributes of that element are written back too.
  SetAttribute(kDirty, CComVariant(dirtyMask));
  for (const GeneralField& f : kGeneralFields) SetAttribute(f.attribute, CComVariant(this->*f.field));
  SetText(kUserIgnoredPorts, userIgnoredPorts);
}
