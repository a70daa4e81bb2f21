// Reading the settings from their XML document, upgrading older documents, and writing
// the model back into a document.
#include "shared/settings/ptx_settings_base.h"

#include "shared/os/file_system.h"

#include "shared/util/format_string.h"
#include "shared/logging/logging.h"
#include "shared/settings/ptx_settings_log.h"
#include "shared/os/os_queries.h"
#include "shared/settings/settings_document.h"
#include "shared/settings/xml_text_writer.h"

#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace {


// The file name, without its folder, of the module that holds this code (found once).
const std::u16string& WritingModuleName() {
  // Computed once per process. The handle is looked up from this function's own address without
  // adding a reference, and only the file part of the module path is kept. It becomes the root's
  // "module" attribute.
  static const std::u16string name = [] {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WritingModuleName), &module);
    std::u16string folder;
    std::u16string file;
    Fennrock::SplitModulePath(module, folder, false, file);
    return file;
  }();
  return name;
}

// The sections a write replaces, in the order it writes them.
constexpr const char* kSections[] = {"settings", "apps", "ips", "sysports", "idsrules"};

// Takes the first element of each section out of the root.
void RemoveSections(pugi::xml_node root) {
  // Only the first element of each name is removed, so a document holding two "apps" elements
  // keeps the second one.
  for (const char* section : kSections)
    if (const pugi::xml_node old = FirstChildElement(root, section)) root.remove_child(old);
}

// The "major.minor.build" text written as the root's "version" attribute.
std::u16string WrittenVersion() {
  return Fennrock::FormatString(u"%d.%d.%d", kSettingsVersionMajor, kSettingsVersionMinor, kSettingsVersionBuild);
}

// The records of the elements `item` below each `section` child of the root, in
// document order, each read by `read` (which tells whether the record is kept).
template <class Record, class Read>
std::vector<std::unique_ptr<Record>> ReadRecords(pugi::xml_node root, const char* section, const char* item, Read read) {
  // Records from every matching section are appended in document order. A record is dropped when
  // read returns false.
  std::vector<std::unique_ptr<Record>> records;
  ForEachChildElement(root, section, [&](pugi::xml_node parent) {
    ForEachChildElement(parent, item, [&](pugi::xml_node element) {
      auto record = std::make_unique<Record>();
      if (read(*record, element)) records.push_back(std::move(record));
    });
  });
  return records;
}

// The element `section` with one `item` element per record, each written by `write`.
template <class Record, class Write>
void WriteSection(CXmlTextWriter& writer, const char* section, const char* item,
                  const std::vector<std::unique_ptr<Record>>& records, Write write) {
  writer.StartElement(section);
  // A section with no records is written as a single empty element, such as <apps/>.
  if (records.empty()) return writer.EndEmptyElement();
  writer.EndStartTag();
  for (const auto& record : records) {
    writer.StartElement(item);
    write(*record, writer);
    writer.EndEmptyElement();
  }
  writer.EndElement(section);
}

bool StartsWithAny(std::u16string_view text, std::initializer_list<std::u16string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [text](std::u16string_view p) { return text.starts_with(p); });
}

// The system-service ports that older versions wrote without UDP tracking.
bool NeedsUdpTracking(const CSystemServicePort& port) {
  // Each entry is compared case-insensitively with the whole resourceId, so "NAME=320;" matches
  // but "name=320;x" does not.
  static constexpr std::u16string_view kResourceIds[] = {u"name=320;", u"name=326;", u"name=328;",
                                                         u"name=330;", u"name=332;", u"name=334;"};
  return std::any_of(std::begin(kResourceIds), std::end(kResourceIds),
                     [&](std::u16string_view id) { return plat::EqualsNoCase(port.resourceId, id); });
}

}  // namespace

// The general section is read first, because in a merge the dirty mask it reads decides which
// other sections are read. The system ports are also read whenever the model holds none. Upgrade
// runs after every read. A null root returns E_INVALIDARG before anything changes.
HRESULT CPTXSettingsBase::XmlToSettings(pugi::xml_node root, bool merge) {
  if (!root) return E_INVALIDARG;
  if (const pugi::xml_node settings = FirstChildElement(root, "settings")) ReadGeneralXml(settings, merge);

  // This mask is the one ReadGeneralXml just read. Without a "settings" element the model's
  // current mask is used.
  const bool all = !merge || dirtyMask == 0;
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_APPLICATION) != 0) ReadAppRules(root);
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_IP) != 0) ReadIpRules(root);
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_SERVICEPORTS) != 0 || sysPorts.empty())
    ReadSysPorts(root, GetOsVersionNumber());
  if (all || (dirtyMask & PTX_SETTINGS_DIRTY_IDS) != 0) ReadIdsRules(root);
  Upgrade(root);
  return S_OK;
}

void CPTXSettingsBase::ReadAppRules(pugi::xml_node root) {
  appRules = ReadRecords<CPTXAppRule>(root, "apps", "app", [](CPTXAppRule& rule, pugi::xml_node element) {
    rule.ReadXml(element);
    return true;
  });
}

void CPTXSettingsBase::ReadIpRules(pugi::xml_node root) {
  ipRules = ReadRecords<CPTXIPRule>(root, "ips", "ip", [](CPTXIPRule& rule, pugi::xml_node element) {
    rule.ReadXml(element);
    return true;
  });
}

// In the runtime settings, a port whose winFwSync is nonzero and above osVersion is dropped. For
// example, with osVersion 6, winFwSync 0 or 5 is kept and 7 is dropped. Every other type keeps all
// ports.
void CPTXSettingsBase::ReadSysPorts(pugi::xml_node root, DWORD osVersion) {
  sysPorts = ReadRecords<CSystemServicePort>(root, "sysports", "sysport",
                                             [&](CSystemServicePort& port, pugi::xml_node element) {
                                               port.ReadXml(element, osVersion);
                                               // The runtime settings keep only the ports meant for
                                               // this system version.
                                               return settingsType != PTX_SETTINGS_RUNTIME || port.winFwSync == 0 ||
                                                      port.winFwSync <= osVersion;
                                             });
}

// The built-in ids start with value 1, and the document's rules override them by id; a later
// duplicate wins. The map yields one rule per id in ascending id order.
void CPTXSettingsBase::ReadIdsRules(pugi::xml_node root) {
  std::map<DWORD, DWORD> values;
  for (const DWORD id : kBuiltInIdsIds) values[id] = 1;
  ForEachChildElement(root, "idsrules", [&](pugi::xml_node parent) {
    ForEachChildElement(parent, "idsrule", [&](pugi::xml_node element) {
      CIDS read;
      read.ReadXml(element);
      values[read.id] = read.value;
    });
  });
  std::vector<std::unique_ptr<CIDS>> rules;
  for (const auto& [id, value] : values) rules.push_back(std::make_unique<CIDS>(id, value));
  idsRules = std::move(rules);
}

// The version is read from the "ptx" element under the document root, whatever element was passed
// in. Without it nothing is upgraded. It matches by prefix: "12.3" gets both upgrades, "14.0.3"
// only the port one, "14.1.0" neither. Each upgrade sets its dirty bit so that the change is
// saved.
void CPTXSettingsBase::Upgrade(pugi::xml_node root) {
  // The version of the document, "/ptx/@version".
  const pugi::xml_attribute versionAttribute = FirstChildElement(root.root(), "ptx").attribute("version");
  if (!versionAttribute) return;
  const std::u16string version = plat::Utf8ToUtf16(versionAttribute.value());
  const std::u16string_view text = version;
  if (StartsWithAny(text, {u"11.", u"12."})) {
    for (const auto& rule : idsRules) rule->value = 1;
    dirtyMask |= PTX_SETTINGS_DIRTY_IDS;
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettingsBase::XmlToSettings", u"Upgrade settings from %s to %d.%d.%d for IDS", text,
            kSettingsVersionMajor, kSettingsVersionMinor, kSettingsVersionBuild);
  }
  if (StartsWithAny(text, {u"11.", u"12.", u"13.", u"14.0"})) {
    for (const auto& port : sysPorts)
      if (NeedsUdpTracking(*port)) port->udpTracking = 1;
    dirtyMask |= PTX_SETTINGS_DIRTY_SERVICEPORTS;
    ETW_LOG(3, kSettingsLogFile, u"CPTXSettingsBase::XmlToSettings",
            u"Upgrade settings from %s to %d.%d.%d for system service ports", text, kSettingsVersionMajor,
            kSettingsVersionMinor, kSettingsVersionBuild);
  }
}

// Stamps version and module on the root and removes the old sections, then writes the whole
// document to text. Nodes outside the root are written as they are. The root keeps its attributes
// and remaining children, followed by the five sections in kSections order. The text becomes the
// held XML, while the parsed document itself stays without the sections.
HRESULT CPTXSettingsBase::SettingsToXml(pugi::xml_node root) {
  if (!root || root.type() != pugi::node_element) return E_INVALIDARG;
  const std::string version = plat::Utf16ToUtf8(WrittenVersion());
  const std::string module = plat::Utf16ToUtf8(WritingModuleName());
  for (const auto& [name, value] : {std::pair{"version", &version}, std::pair{"module", &module}}) {
    pugi::xml_attribute attribute = root.attribute(name);
    if (!attribute) attribute = root.append_attribute(name);
    attribute.set_value(value->c_str());
  }
  RemoveSections(root);
  // An empty IDS list is filled with the built-in ids at value 1 before writing, so the written
  // section is never empty.
  if (idsRules.empty())
    for (const DWORD id : kBuiltInIdsIds) idsRules.push_back(std::make_unique<CIDS>(id, 1));

  std::string text;
  // Written again, the settings take about the room they took before: one allocation.
  text.reserve(heldXml_.size() + heldXml_.size() / 8 + 4096);
  CXmlTextWriter writer(text);
  for (pugi::xml_node node = root.root().first_child(); node; node = node.next_sibling()) {
    if (node != root) {
      writer.Node(node);
      continue;
    }
    writer.StartElement(root.name());
    for (pugi::xml_attribute attribute = root.first_attribute(); attribute; attribute = attribute.next_attribute())
      writer.Attribute(attribute.name(), attribute.value());
    writer.EndStartTag();
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) writer.Node(child);

    writer.StartElement("settings");
    WriteGeneralXml(writer);
    writer.EndEmptyElement();
    WriteSection(writer, "apps", "app", appRules, [](CPTXAppRule& rule, CXmlTextWriter& out) {
      rule.UpdateTextFields();
      rule.WriteXml(out);
    });
    WriteSection(writer, "ips", "ip", ipRules, [](CPTXIPRule& rule, CXmlTextWriter& out) {
      rule.UpdateTextFields();
      rule.WriteXml(out);
    });
    WriteSection(writer, "sysports", "sysport", sysPorts,
                 [](const CSystemServicePort& port, CXmlTextWriter& out) { port.WriteXml(out); });
    WriteSection(writer, "idsrules", "idsrule", idsRules,
                 [](const CIDS& rule, CXmlTextWriter& out) { rule.WriteXml(out); });
    writer.EndElement(root.name());
  }
  // A write into the kept document leaves it what the next write keeps.
  std::unique_ptr<CSettingsDocument> kept = written_ && written_->Root() == root ? std::move(written_) : nullptr;
  SetHeldXml(std::move(text));
  written_ = std::move(kept);
  return S_OK;
}

// Strips the sections from the given document, then parses a separate copy from its text to keep.
// If that parse fails, written_ is left as it was.
void CPTXSettingsBase::KeepDocument(CSettingsDocument& document) {
  RemoveSections(document.Root());
  auto kept = std::make_unique<CSettingsDocument>();
  if (kept->Load(std::string_view(document.Text())) == ERROR_SUCCESS) written_ = std::move(kept);
}

// Returns the kept document, or parses the held text into a new one with its sections removed so
// that SettingsToXml writes them fresh. On a parse failure it returns nullptr, and code holds the
// load error.
CSettingsDocument* CPTXSettingsBase::WritableDocument(DWORD& code) {
  code = ERROR_SUCCESS;
  if (written_) return written_.get();
  auto document = std::make_unique<CSettingsDocument>();
  code = document->Load(std::string_view(heldXml_));
  if (code != ERROR_SUCCESS) return nullptr;
  RemoveSections(document->Root());
  written_ = std::move(document);
  return written_.get();
}
