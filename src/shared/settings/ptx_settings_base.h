// The firewall settings in memory: the general and logging switches (attributes of the
// "settings" element, whose other attributes this object keeps), the change mask, the
// four rule lists, and the settings XML they were last read from or written to.
//
// The document: a root "ptx" (attributes "version" and "module") holding "settings",
// "apps/app", "ips/ip", "sysports/sysport" and "idsrules/idsrule"; other children of the
// root and unknown attributes of "settings", "app", "ip" and "sysport" survive a read and
// a write. No locking: the owner guards a shared object.
#pragma once

#include "shared/settings/ptx_app_rule.h"
#include "shared/settings/ptx_ids.h"
#include "shared/settings/ptx_ip_rule.h"
#include "shared/settings/ptx_settings_defs.h"
#include "shared/settings/ptx_xml_attrs.h"
#include "shared/settings/settings_document.h"
#include "shared/settings/system_service_port.h"

#include <atlbase.h>
#include <windows.h>

#include <pugixml.hpp>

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

  // Every field to its built-in default; the lists empty; no kept attributes; no held XML.
  void Init();

  // Reads the model from the root element of a settings document: whole (merge false),
  // or, with merge, only the sections the document's change mask names (every section
  // for a mask of 0; the system-service ports also while this object has none), the
  // mask then becoming the document's. Older documents are upgraded. 0; a number that
  // cannot be read raises a _com_error, and sections already replaced stay replaced.
  HRESULT XmlToSettings(pugi::xml_node root, bool merge);
  // Writes the model into the document whose root element is given and holds the
  // document's text: the root gets this version and module, its first "settings",
  // "apps", "ips", "sysports" and "idsrules" children are replaced by the model's, which
  // come last, after any other children. The document itself keeps only what is not
  // rewritten (the sections live in the text). 0.
  HRESULT SettingsToXml(pugi::xml_node root);

  // The "settings" element: the mask, then the general fields (merge clear, a mask of
  // 0, or PTX_SETTINGS_DIRTY_GENERAL) and the logging group (merge clear, a mask of 0,
  // or PTX_SETTINGS_DIRTY_LOGGING), each its attribute or its value when absent; every
  // other attribute is kept.
  void ReadGeneralXml(pugi::xml_node settings, bool merge);
  // Writes the mask, every general and logging field and the kept attributes on the
  // "settings" element the writer has started.
  void WriteGeneralXml(CXmlTextWriter& writer) const;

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
  DWORD m_dwEnableTeredo = 0;  // set on a pushed copy by the edge-traversal scan
  USHORT m_nTeredoPort = 0;

 protected:
  std::span<const KnownAttribute> KnownAttributes() const override;

  // The text of the settings document of the last read or rebuild (UTF-8); empty when
  // there is none. The wide form is made when it is asked for.
  const std::string& HeldXml() const { return heldXml_; }
  BSTR HeldXmlText() const;
  // Holds a new text.
  void SetHeldXml(std::string text);
  // Keeps what a write keeps of the document whose text is held (all but the sections a
  // write replaces), so that the next write need not read the text again. The document
  // loses those sections.
  void KeepDocument(CSettingsDocument& document);
  // The held document without the sections a write replaces, made from the held text
  // when it is not kept; null, with the load code, when there is no text or it cannot
  // be read.
  CSettingsDocument* WritableDocument(DWORD& code);

 private:
  void ReadAppRules(pugi::xml_node root);
  void ReadIpRules(pugi::xml_node root);
  void ReadSysPorts(pugi::xml_node root, DWORD osVersion);
  void ReadIdsRules(pugi::xml_node root);
  void Upgrade(pugi::xml_node root);

  std::string heldXml_;
  mutable CComBSTR heldXmlText_;  // made from heldXml_ on demand
  std::unique_ptr<CSettingsDocument> written_;  // what a write keeps of heldXml_; null: not made
};
