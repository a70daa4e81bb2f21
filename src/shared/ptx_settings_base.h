// The firewall settings in memory: the general and logging switches (attributes of the
// "settings" element, whose whole attribute map this object keeps), the change mask,
// the four rule lists, and the settings XML they were last read from or written to.
//
// The document: a root "ptx" (attributes "version" and "module") holding "settings",
// "apps/app", "ips/ip", "sysports/sysport" and "idsrules/idsrule"; other children of the
// root and unknown attributes of "settings", "app", "ip" and "sysport" survive a read and
// a write. No locking: the owner guards a shared object.
#pragma once

#include "shared/ptx_app_rule.h"
#include "shared/ptx_ids.h"
#include "shared/ptx_ip_rule.h"
#include "shared/ptx_settings_defs.h"
#include "shared/ptx_xml_attrs.h"
#include "shared/system_service_port.h"

#include <atlbase.h>
#include <msxml6.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// The version this code writes, "18.8.128".
inline constexpr int kSettingsVersionMajor = 18;
inline constexpr int kSettingsVersionMinor = 8;
inline constexpr int kSettingsVersionBuild = 128;

class CPTXSettingsBase : public CPTXXMLAttrs {
 public:
  explicit CPTXSettingsBase(DWORD type);
  ~CPTXSettingsBase() override;
  CPTXSettingsBase(const CPTXSettingsBase&) = delete;
  CPTXSettingsBase& operator=(const CPTXSettingsBase&) = delete;

  // Every field to its built-in default; the lists empty.
  void Init();

  // Reads the model from the root element of a settings document: whole (merge false),
  // or, with merge, only the sections the document's change mask names (every section
  // for a mask of 0; the system-service ports also while this object has none), the
  // mask then becoming the document's. Older documents are upgraded. 0; a number that
  // cannot be read raises a _com_error, and sections already replaced stay replaced.
  HRESULT XmlToSettings(IXMLDOMNode* root, bool merge);
  // Writes the model into the document whose root element is given, replacing the known
  // sections (appended after any other children), and keeps the document's text in
  // `heldXml`. 0; a section that cannot be made is left out.
  HRESULT SettingsToXml(IXMLDOMNode* root);

  // The "settings" element: its attributes, then the general fields (merge clear, a
  // mask of 0, or PTX_SETTINGS_DIRTY_GENERAL) and the logging group (merge clear, a mask
  // of 0, or PTX_SETTINGS_DIRTY_LOGGING), each its attribute or its value when absent.
  void ReadGeneralXml(IXMLDOMNode* settings, bool merge);
  // Puts every general and logging field and the mask into the attribute map.
  void WriteGeneralXml();

  // Each field below holds its built-in default (Init) until the settings are read;
  // the names of their attributes and their values when absent are in the table of
  // ptx_settings_general.cpp.
  DWORD dirtyMask;  // "dirty"
  DWORD enableFirewall;
  DWORD securityLevel;
  DWORD smartRecommendation;
  DWORD bootTimeProtection;
  DWORD allowIcmp;
  DWORD udpTracking;
  // The logging group.
  DWORD enableLogging;
  DWORD logBlockedApp;
  DWORD logIcmp;
  DWORD logBannedIp;
  DWORD logSystemPorts;
  DWORD logUnknownPorts;
  DWORD logIds;
  DWORD logIgnoredPorts;           // "logigoredports"
  std::u16string userIgnoredPorts;     // "userigoredports": port ranges not logged
  // Reputation and host-intrusion prevention.
  DWORD enableSq;
  DWORD suppressSqAlerts;  // "supresssqalerts"
  DWORD sqLogLevel;
  DWORD sqThreshold;  // "sqThreshold"
  DWORD hipsEnabled;
  DWORD hipsLevel;
  DWORD hipsSuppressAlert;
  DWORD learningMode;
  std::vector<std::unique_ptr<CPTXAppRule>> appRules;
  std::vector<std::unique_ptr<CPTXIPRule>> ipRules;
  std::vector<std::unique_ptr<CSystemServicePort>> sysPorts;
  std::vector<std::unique_ptr<CIDS>> idsRules;
  DWORD uiMask;
  DWORD probDisabled;
  DWORD probService;
  DWORD probTrusting;
  DWORD altCheck;
  DWORD noNetworkAlert;
  DWORD autoTrustNetwork;
  DWORD suppressNewNetwork;
  DWORD keepUserSettings;
  DWORD showRemotePort;
  // 1 in a new object and after a fall-back to the defaults; 0 when read from a
  // "settings" element without the attribute.
  DWORD disableCtrlFdlChk;
  DWORD enableWinFwSync;
  // Run-time only, never in the XML.
  DWORD connectedStandby;      // set by the engine before each push
  DWORD settingsType;          // the settings-file type
  CComBSTR heldXml;            // the text of the last read or rebuild; null when none
  DWORD m_dwEnableTeredo = 0;  // set on a pushed copy by the edge-traversal scan
  USHORT m_nTeredoPort = 0;

 private:
  void ReadAppRules(IXMLDOMNode* root);
  void ReadIpRules(IXMLDOMNode* root);
  void ReadSysPorts(IXMLDOMNode* root, DWORD osVersion);
  void ReadIdsRules(IXMLDOMNode* root);
  void Upgrade(IXMLDOMNode* root);
};
