// The firewall settings with their reading and saving: from and to the settings file of
// their type, or through the firewall service when `pushToService` is set (falling back
// to the file when the service cannot be reached).
#pragma once

#include "shared/settings/ptx_settings_base.h"
#include "shared/settings/settings_document.h"

#include <windows.h>

#include <memory>
#include <string>

class CPTXSettings : public CPTXSettingsBase {
 public:
  // Built-in defaults; with `readNow`, Read at once (its result is not reported).
  CPTXSettings(BOOL pushToService, DWORD type, BOOL readNow);
  // The settings of an XML text (ReadFromXml, whole), never through the service.
  CPTXSettings(const WCHAR* xml, DWORD type);
  // The same for a UTF-8 text as XmlText gives it.
  static std::unique_ptr<CPTXSettings> FromXmlText(std::string xml, DWORD type);

  // ---- queries --------------------------------------------------------------------
  bool GetEnableFirewall() const { return enableFirewall != 0; }
  DWORD GetEnableSq() const { return enableSq; }
  // The settings XML of the last read or rebuild; null when there is none. Made on the
  // first call after a read or rebuild, and owned by the settings.
  BSTR GetXml() const { return HeldXmlText(); }
  // A copy of the same text in UTF-8 (empty when there is none): quick to take while a
  // lock is held, to be read into a copy of the settings once it is left.
  std::string XmlText() const { return HeldXml(); }
  // A rule for the hash exists and its permission lacks FLAG_FORCE_DECIDER; false for a
  // null hash.
  bool IsAppRuleActive(const BYTE* hash) const;
  // Some IP rule's stored identifier equals the 16 bytes.
  bool HasIPRuleId(const BYTE* id) const;
  // Some system-service port's TCP or UDP identifier, recomputed, equals the 16 bytes.
  bool HasSysPortRuleId(const BYTE* id);
  // One log line: the mask, the main switches and the trusted IP ranges.
  std::u16string ToString() const;

  // ---- changes (each marks the change mask as said; none saves) --------------------
  // Adds or updates the rule of the program at `path` (ignoring case), hashing its
  // file: true, with PTX_SETTINGS_DIRTY_APPLICATION, when a rule was added, its hash
  // changed (then it takes the permissions too) or its system flag changed. A null path
  // raises _com_error(E_FAIL).
  bool AddApplication(const WCHAR* path, BOOL isSystem, DWORD permission, DWORD communityPermission);
  // The first rule with the same path (ignoring case) or the same hash: left alone (null
  // result) unless `update`, then it takes the given rule's fields; none: a new rule
  // with them is appended. The stored rule when something changed (with
  // PTX_SETTINGS_DIRTY_APPLICATION). A null rule raises _com_error(E_FAIL).
  CPTXAppRule* AddOrUpdateAppRule(const CPTXAppRule* rule, bool update);
  // Drops the first rule with the same hash and appends `rule`, which the settings now
  // own; the change mask stays. False for a null rule.
  bool ReplaceAppRule(std::unique_ptr<CPTXAppRule> rule);

  // ---- reading and saving ----------------------------------------------------------
  // Fills the model from the service or the file (with the backup and default-file
  // fall-backs). When nothing can be read, the model keeps its values, the change mask
  // becomes all bits set and the held XML holds them; the result is then 0 when no file
  // existed (for the post-scan type, the failure), and the failure when a file existed
  // but neither it nor its backup could be read (a damaged file is first copied to its
  // path with ".BAD" appended, and the failure logged).
  HRESULT Read();
  // The file source of Read: loads the settings file of the type (the default file for
  // a missing runtime file) into `document` and reads the model from it; when either
  // step fails, the same from its backup, which is then copied over it. On failure the
  // model is back at its defaults.
  HRESULT ReadFromFile(CSettingsDocument& document);
  // The service source of Read: loads the settings the service gives into `document`.
  HRESULT ReadFromService(CSettingsDocument& document);
  // Reads the model from an XML text, whole or as a merge steered by its change mask.
  HRESULT ReadFromXml(const WCHAR* xml, bool merge);
  // The same from a UTF-8 text.
  HRESULT ReadFromXmlText(std::string xml, bool merge);
  // Rebuilds the held settings XML from the model, keeping what else the held document
  // holds: 0, or the load code of the held text as an HRESULT (87 when there is none).
  HRESULT UpdateSettingsXml();
  // Stores the model: dirtyBits 0 clears the change mask, others are added to it. Through
  // the service when `pushToService` or `forcePush` is set (nothing written locally when
  // it succeeds), else into the file, after copying the current file to its backup (a
  // backup that cannot be made fails the save, writing nothing).
  HRESULT Save(DWORD dirtyBits, LONG serviceValue, BOOL forcePush);
  // Whether the last Save handed the settings to the service (which then wrote them).
  bool SavedThroughService() const { return savedThroughService_; }

  BOOL pushToService;

 private:
  // Recovery of ReadFromFile: takes `path`, else its backup, which is then copied over
  // it. A file that exists but cannot be taken counts as damaged.
  // The end of ReadFromXml: the model from the document the text was loaded into (`code`,
  // the load's result; `text` is logged when it failed).
  HRESULT TakeLoadedXml(CSettingsDocument& document, DWORD code, std::u16string_view text, bool merge);
  HRESULT LoadFileOrBackup(CSettingsDocument& document, const std::u16string& path);
  // Reads the model from a document that a source of Read loaded (`loaded` its result).
  // Settings that cannot be read are reset to the defaults.
  HRESULT TakeDocument(CSettingsDocument& document, HRESULT loaded);
  // Loads an enciphered settings file into the document and takes it (TakeDocument).
  HRESULT TakeSettingsFile(CSettingsDocument& document, const std::u16string& path);
  // Holds the document's text and reads the model from it (XmlToSettings); a value that
  // cannot be read is logged under `function` and its HRESULT returned.
  HRESULT TakeXml(CSettingsDocument& document, bool merge, const WCHAR* function);
  // Copies the damaged file aside, to its path with ".BAD" appended, and logs it.
  void KeepDamagedFile();
  // Hands the held XML to the service: its result, each outcome logged.
  HRESULT PushToService(LONG serviceValue);
  HRESULT SaveToFile();

  // The file that exists but could not be read; empty when none.
  std::u16string damagedFile_;
  bool savedThroughService_ = false;
};
