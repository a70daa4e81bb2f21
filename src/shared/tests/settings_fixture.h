// Settings read from and written to XML for the settings tests, on a fresh machine.
#pragma once

#include "shared/hv_xml_base.h"
#include "shared/ptx_settings.h"

#include <ptxtest/machine_test.h>
#include <win32/machine.h>
#include <win32/utf.h>

#include <gtest/gtest.h>

#include <memory>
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

}  // namespace ptxtest
