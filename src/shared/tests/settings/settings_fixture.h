// Settings read from and written to XML for the settings tests, on a fresh machine.
#pragma once

#include "shared/settings/hv_xml_base.h"
#include "shared/settings/ptx_settings.h"

#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ptxtest {

struct XmlReleaser {
  void operator()(CHvXMLBase* document) const { document->Release(); }
};
using XmlDocument = std::unique_ptr<CHvXMLBase, XmlReleaser>;

inline XmlDocument ParsedXml(const std::u16string& xml) {
  CHvXMLBase* created = nullptr;
  EXPECT_TRUE(CHvXMLBase::Create(&created));
  XmlDocument document(created);
  EXPECT_EQ(document->Load(xml.c_str(), false), 0u) << "XML: " << plat::Utf16ToUtf8(xml);
  return document;
}

// The text of the node a selection finds; nothing when it finds none.
inline std::optional<std::u16string> Selected(CHvXMLBase& document, const char16_t* query) {
  CComPtr<IXMLDOMNode> node;
  if (document.GetRoot()->selectSingleNode(CComBSTR(query), &node) != S_OK) return std::nullopt;
  CComBSTR text;
  node->get_text(&text);
  return std::u16string(text.View());
}

// The names of the attributes of the node a selection finds, in document order.
inline std::vector<std::u16string> AttributeNames(CHvXMLBase& document, const char16_t* query) {
  std::vector<std::u16string> names;
  CComPtr<IXMLDOMNode> node;
  CComPtr<IXMLDOMNamedNodeMap> attributes;
  if (document.GetRoot()->selectSingleNode(CComBSTR(query), &node) != S_OK ||
      FAILED(node->get_attributes(&attributes)))
    return names;
  for (CComPtr<IXMLDOMNode> attribute; attributes->nextNode(&attribute) == S_OK; attribute.Release()) {
    CComBSTR name;
    attribute->get_nodeName(&name);
    names.emplace_back(name.View());
  }
  return names;
}

// The names of the root's child elements, in order.
inline std::vector<std::u16string> ChildNames(CHvXMLBase& document) {
  std::vector<std::u16string> names;
  CComPtr<IXMLDOMNodeList> children;
  document.GetRoot()->selectNodes(CComBSTR(u"*"), &children);
  for (CComPtr<IXMLDOMNode> child; children->nextNode(&child) == S_OK; child.Release()) {
    CComBSTR name;
    child->get_nodeName(&name);
    names.emplace_back(name.View());
  }
  return names;
}

class SettingsTest : public MachineTest {
 protected:
  // The settings of a document read whole (the defaults file's type unless given).
  static std::unique_ptr<CPTXSettings> Read(const std::u16string& xml, DWORD type = PTX_SETTINGS_DEFAULT) {
    auto settings = std::make_unique<CPTXSettings>(FALSE, type, FALSE);
    EXPECT_EQ(settings->ReadFromXml(xml.c_str(), false), S_OK) << plat::Utf16ToUtf8(xml);
    return settings;
  }

  // The document the settings write now.
  static XmlDocument Written(CPTXSettings& settings) {
    EXPECT_EQ(settings.UpdateSettingsXml(), S_OK);
    return ParsedXml(std::u16string(settings.GetXml() != nullptr ? settings.GetXml() : u""));
  }

  static void SetOsVersion(const char* major, const char* minor) {
    plat::SetMachineSetting("os.major", major);
    plat::SetMachineSetting("os.minor", minor);
  }
};

inline constexpr char16_t kRuntime[] = u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat";
inline constexpr char16_t kRuntimeBackup[] = u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat.TMP";
inline constexpr char16_t kDefaults[] = u"C:\\Program Files\\Halvex\\PTX\\ptx.dat";
inline constexpr char16_t kPostScan[] = u"C:\\ProgramData\\Halvex\\PTX\\postscan.dat";

// The settings files of a fresh machine, written and inspected through the XML document
// base, independently of the settings code.
class SettingsFileTest : public SettingsTest {
 protected:
  static std::filesystem::path Host(std::u16string_view path) { return plat::HostPathOf(path).value(); }
  static bool Exists(std::u16string_view path) { return std::filesystem::exists(Host(path)); }
  static std::string Bytes(std::u16string_view path) {
    std::ifstream in(Host(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void PutBytes(std::u16string_view path, const std::string& bytes) {
    std::filesystem::create_directories(Host(path).parent_path());
    std::ofstream(Host(path), std::ios::binary | std::ios::trunc) << bytes;
  }
  // An enciphered settings file holding one application rule with the given path.
  static void PutSettings(std::u16string_view path, const std::u16string& appPath) {
    std::filesystem::create_directories(Host(path).parent_path());
    const auto document = ParsedXml(u"<ptx version=\"18.8.128\"><settings dirty=\"0\" securitylevel=\"3\"/><apps><app path=\"" +
                                    appPath + u"\"/></apps></ptx>");
    ASSERT_EQ(document->SaveEncipheredFile(std::u16string(path).c_str()), 0u);
  }
  // The path of the only application rule a file holds; empty when it cannot be read.
  static std::u16string AppPathIn(std::u16string_view path) {
    CHvXMLBase* created = nullptr;
    EXPECT_TRUE(CHvXMLBase::Create(&created));
    const XmlDocument document(created);
    if (document->LoadEncipheredFile(std::u16string(path).c_str()) != 0) return {};
    return Selected(*document, u"apps/app/@path").value_or(u"");
  }
  static std::unique_ptr<CPTXSettings> ReadFile(DWORD type, HRESULT* result, BOOL push = FALSE) {
    auto settings = std::make_unique<CPTXSettings>(push, type, FALSE);
    *result = settings->Read();
    return settings;
  }
  static std::u16string FirstAppPath(const CPTXSettings& settings) {
    return settings.appRules.empty() ? u"" : settings.appRules[0]->path;
  }
};

}  // namespace ptxtest
