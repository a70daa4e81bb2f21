// Reading the settings from their XML document, upgrading older documents, and writing
// the model back into a document.
#include "shared/ptx_settings_base.h"

#include "shared/format_string.h"
#include "shared/logging.h"
#include "shared/os_queries.h"

#include <win32/casefold.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace {

// Log name passed to each ETW_LOG in Upgrade.
constexpr const WCHAR* kLogFile = u"..\\Shared\\PTXSettings";

// The file name, without its folder, of the module that holds this code.
std::u16string WritingModuleName() {
  HMODULE module = nullptr;
  // Passing this function's own address finds the module that contains it; the unchanged reference
  // count means no FreeLibrary is owed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&WritingModuleName), &module);
  // The buffer is zero-filled, so a failed lookup yields an empty name; longer paths are cut at
  // MAX_PATH characters.
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  const std::u16string_view full(path);
  // Both separators are accepted; with neither present, the whole path is the name.
  const std::size_t slash = full.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? full : full.substr(slash + 1));
}

std::u16string WrittenVersion() {
  return Fennrock::FormatString(u"%d.%d.%d", kSettingsVersionMajor, kSettingsVersionMinor, kSettingsVersionBuild);
}

// The elements a selection relative to `root` finds, in document order.
template <class Visit>
void ForEachSelected(IXMLDOMNode* root, const WCHAR* query, Visit visit) {
  CComPtr<IXMLDOMNodeList> nodes;
  if (FAILED(root->selectNodes(CComBSTR(query), &nodes)) || !nodes) return;
  for (;;) {
    CComPtr<IXMLDOMNode> node;
    // Past the last element, nextNode gives S_FALSE and a null node, which ends the walk; a failed
    // selection above visits nothing.
    if (nodes->nextNode(&node) != S_OK || !node) return;
    visit(node.p);
  }
}

// The records of the elements `query` selects, each read by `read` (which tells whether
// the record is kept).
template <class Record, class Read>
std::vector<std::unique_ptr<Record>> ReadRecords(IXMLDOMNode* root, const WCHAR* query, Read read) {
  std::vector<std::unique_ptr<Record>> records;
  ForEachSelected(root, query, [&](IXMLDOMNode* node) {
    auto record = std::make_unique<Record>();
    // A record whose read returns false is destroyed here.
    if (read(*record, node)) records.push_back(std::move(record));
  });
  return records;
}

// A new element `name` appended to `parent`, or null.
CComPtr<IXMLDOMElement> AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const CComBSTR& name) {
  CComPtr<IXMLDOMElement> element;
  CComPtr<IXMLDOMNode> appended;
  if (FAILED(document->createElement(name, &element)) || FAILED(parent->appendChild(element, &appended))) return {};
  return element;
}

// Replaces the section `section` of the root by one `item` element per record, each
// prepared by `prepare` (which puts the record's fields into its attribute map).
template <class Record, class Prepare>
void WriteRecords(IXMLDOMDocument* document, IXMLDOMNode* root, const WCHAR* section, const WCHAR* item,
                  const std::vector<std::unique_ptr<Record>>& records, Prepare prepare) {
  CComPtr<IXMLDOMElement> parent;
  if (FAILED(CreateChildElement(root, section, true, &parent)) || !parent) return;
  const CComBSTR itemName(item);
  for (const auto& record : records) {
    const CComPtr<IXMLDOMElement> element = AppendElement(document, parent, itemName);
    // A record whose element could not be made is left out, and the rest are still written.
    if (!element) continue;
    // prepare runs first so that the record's attribute map holds its current fields when it is
    // copied onto the element.
    prepare(*record);
    record->WriteAttributes(element);
  }
}

bool StartsWithAny(std::u16string_view text, std::initializer_list<std::u16string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [text](std::u16string_view p) { return text.starts_with(p); });
}

// The system-service ports that older versions wrote without UDP tracking.
bool NeedsUdpTracking(const CSystemServicePort& port) {
  static constexpr std::u16string_view kResourceIds[] = {u"name=320;", u"name=326;", u"name=328;",
                                                         u"name=330;", u"name=332;", u"name=334;"};
  // The comparison is whole and case-insensitive: a resource id must equal one of these, not
  // merely begin with it.
  return std::any_of(std::begin(kResourceIds), std::end(kResourceIds),
                     [&](std::u16string_view id) { return plat::EqualsNoCase(port.resourceId, id); });
}

}  // namespace

HRESULT CPTXSettingsBase::XmlToSettings(IXMLDOMNode* root, bool merge) {
  if (root == nullptr) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> settings;
  // Without a "settings" element, dirtyMask keeps its in-memory value, which then decides the
  // sections below.
  if (root->selectSingleNode(CComBSTR(u"settings"), &settings) == S_OK && settings) ReadGeneralXml(settings, merge);

  const bool all = !merge || dirtyMask == 0;
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_APPLICATION) != 0) ReadAppRules(root);
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_IP) != 0) ReadIpRules(root);
  // An object with no ports reads them whatever the mask, so a merge into an empty object still
  // gets them.
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_SERVICEPORTS) != 0 || sysPorts.empty())
    ReadSysPorts(root, GetOsVersionNumber());
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_IDS) != 0) ReadIdsRules(root);
  // Runs after every section is read, on merge reads too, since it edits the lists just filled.
  Upgrade(root);
  return S_OK;
}

void CPTXSettingsBase::ReadAppRules(IXMLDOMNode* root) {
  // Each read replaces the whole list, and the old rules are freed.
  appRules = ReadRecords<CPTXAppRule>(root, u"apps/app", [](CPTXAppRule& rule, IXMLDOMNode* node) {
    rule.ReadXml(node);
    return true;
  });
}

void CPTXSettingsBase::ReadIpRules(IXMLDOMNode* root) {
  ipRules = ReadRecords<CPTXIPRule>(root, u"ips/ip", [](CPTXIPRule& rule, IXMLDOMNode* node) {
    rule.ReadXml(node);
    return true;
  });
}

void CPTXSettingsBase::ReadSysPorts(IXMLDOMNode* root, DWORD osVersion) {
  sysPorts = ReadRecords<CSystemServicePort>(root, u"sysports/sysport", [&](CSystemServicePort& port, IXMLDOMNode* node) {
    port.ReadXml(node, osVersion);
    // The runtime settings keep only the ports meant for this system version.
    return settingsType != PTX_SETTINGS_RUNTIME || port.winFwSync == 0 || port.winFwSync <= osVersion;
  });
}

void CPTXSettingsBase::ReadIdsRules(IXMLDOMNode* root) {
  std::map<DWORD, DWORD> values;
  // Built-in ids start at 1, and document entries then overwrite or add, with the last duplicate
  // winning; the map yields the rules sorted by id. For example, built-ins a and b with a document
  // holding b=0 and c=1 give a=1, b=0, c=1.
  for (const DWORD id : kBuiltInIdsIds) values[id] = 1;
  ForEachSelected(root, u"idsrules/idsrule", [&](IXMLDOMNode* node) {
    CIDS read;
    read.ReadXml(node);
    values[read.id] = read.value;
  });
  std::vector<std::unique_ptr<CIDS>> rules;
  for (const auto& [id, value] : values) {
    rules.push_back(std::make_unique<CIDS>(id, value));
    // Fills the new rule's attribute map from its fields.
    rules.back()->WriteXml();
  }
  idsRules = std::move(rules);
}

void CPTXSettingsBase::Upgrade(IXMLDOMNode* root) {
  CComPtr<IXMLDOMNode> versionNode;
  CComBSTR version;
  // The absolute path reads the version from the document root whatever node is passed; without a
  // version, nothing is upgraded.
  if (root->selectSingleNode(CComBSTR(u"/ptx/@version"), &versionNode) != S_OK || !versionNode ||
      FAILED(versionNode->get_text(&version)))
    return;
  const std::u16string_view text = version.View();
  // Example: "12.3.4" takes both upgrades, "14.0.9" only the port one, and "14.1.0" neither. The
  // IDS upgrade sets every rule to 1, those read from the document included.
  if (StartsWithAny(text, {u"11.", u"12."})) {
    for (const auto& rule : idsRules) rule->value = 1;
    dirtyMask |= PTX_SETTINGS_DIRTY_IDS;
    ETW_LOG(3, kLogFile, u"CPTXSettingsBase::XmlToSettings", u"Upgrade settings from %s to %d.%d.%d for IDS", text,
            kSettingsVersionMajor, kSettingsVersionMinor, kSettingsVersionBuild);
  }
  if (StartsWithAny(text, {u"11.", u"12.", u"13.", u"14.0"})) {
    for (const auto& port : sysPorts)
      if (NeedsUdpTracking(*port)) port->udpTracking = 1;
    dirtyMask |= PTX_SETTINGS_DIRTY_SERVICEPORTS;
    ETW_LOG(3, kLogFile, u"CPTXSettingsBase::XmlToSettings",
            u"Upgrade settings from %s to %d.%d.%d for system service ports", text, kSettingsVersionMajor,
            kSettingsVersionMinor, kSettingsVersionBuild);
  }
}

HRESULT CPTXSettingsBase::SettingsToXml(IXMLDOMNode* root) {
  CComQIPtr<IXMLDOMElement> ptx(root);
  CComPtr<IXMLDOMDocument> document;
  // Nothing is written unless root is an element that belongs to a document.
  if (!ptx || FAILED(root->get_ownerDocument(&document)) || !document) return E_INVALIDARG;
  ptx->setAttribute(CComBSTR(u"version"), CComVariant(WrittenVersion().c_str()));
  ptx->setAttribute(CComBSTR(u"module"), CComVariant(WritingModuleName().c_str()));

  CComPtr<IXMLDOMElement> settings;
  if (SUCCEEDED(CreateChildElement(root, u"settings", true, &settings)) && settings) {
    // Fills this object's attribute map before it is copied onto the new element.
    WriteGeneralXml();
    WriteAttributes(settings);
  }
  WriteRecords(document, root, u"apps", u"app", appRules, [](CPTXAppRule& rule) {
    rule.UpdateTextFields();
    rule.WriteXml();
  });
  WriteRecords(document, root, u"ips", u"ip", ipRules, [](CPTXIPRule& rule) {
    rule.UpdateTextFields();
    rule.WriteXml();
  });
  WriteRecords(document, root, u"sysports", u"sysport", sysPorts, [](CSystemServicePort& port) { port.WriteXml(); });
  // An empty rule list is filled with the built-in ids at value 1, in the model as well as in the
  // document.
  if (idsRules.empty())
    for (const DWORD id : kBuiltInIdsIds) idsRules.push_back(std::make_unique<CIDS>(id, 1));
  WriteRecords(document, root, u"idsrules", u"idsrule", idsRules, [](CIDS& rule) { rule.WriteXml(); });

  CComBSTR xml;
  // heldXml takes over the string without a copy, and keeps its earlier text when get_xml fails.
  if (SUCCEEDED(document->get_xml(&xml))) heldXml.Attach(xml.Detach());
  return S_OK;
}
