// Reading the HIPS settings file: the on/off override and the watched programs.
#include "engine/hips/hips.h"

#include "shared/settings/hv_xml_base.h"

#include <atlbase.h>
#include <comdef.h>

#include <memory>

namespace {

using XmlDocument = CHvXMLBasePtr;

// A string attribute; false when it is missing or not text.
bool ReadText(IXMLDOMElement* element, const WCHAR* name, std::u16string& value) {
  // MSXML's getAttribute returns S_FALSE for a missing attribute, so only S_OK with a string
  // counts; a null BSTR gives an empty value.
  CComVariant read;
  if (element->getAttribute(CComBSTR(name), &read) != S_OK || read.vt != VT_BSTR) return false;
  value = read.bstrVal != nullptr ? std::u16string(read.bstrVal, SysStringLen(read.bstrVal)) : std::u16string();
  return true;
}

bool ReadByte(IXMLDOMElement* element, const WCHAR* name, BYTE& value) {
  return SUCCEEDED(CHvXMLBase::GetAttrByte(element, name, &value));
}

// One "/hips/apps/app" element; false when an attribute cannot be read ("inject" may be
// missing and stays 1).
bool ReadAppRule(IXMLDOMElement* element, CHipsAppRule& rule) {
  // The attributes are read in this order and the first failure rejects the element; the rule may
  // be partly filled by then, and the caller discards it.
  std::u16string hash;
  if (!ReadText(element, u"policyitemid", rule.policyItemId) || !ReadByte(element, u"active", rule.active) ||
      !ReadByte(element, u"admin", rule.admin) || !ReadByte(element, u"readonly", rule.readOnly) ||
      !ReadByte(element, u"markformerge", rule.markForMerge) ||
      !ReadByte(element, u"markfordelete", rule.markForDelete) || !ReadText(element, u"path", rule.path) ||
      !ReadText(element, u"desc", rule.desc) || !ReadText(element, u"sdn", rule.sdn) ||
      !ReadText(element, u"hash", hash)) {
    return false;
  }
  // The hash must fit kMaxHashLength and hold only ASCII; each character is narrowed to a char,
  // and a single non-ASCII one rejects the whole rule.
  if (hash.size() > CHipsAppRule::kMaxHashLength) return false;
  for (char16_t c : hash) {
    if (c > 0x7F) return false;
    rule.hash.push_back(static_cast<char>(c));
  }
  CComVariant inject;
  // The probe only tells whether inject exists: if present it must parse as a byte, and if absent
  // the rule keeps its default.
  if (element->getAttribute(CComBSTR(u"inject"), &inject) == S_OK) return ReadByte(element, u"inject", rule.inject);
  return true;
}

}  // namespace

HRESULT CHips::LoadSettings(LPCWSTR path) {
  CHvXMLBase* created = nullptr;
  if (!CHvXMLBase::Create(&created)) {
    const HRESULT result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    Log(4, u"[HIPS] Failed to load hips settings from %s: %d", path, result);
    return result;
  }
  XmlDocument document(created);
  // An Init failure is reported as ERROR_INVALID_DATA without the file being tried.
  const DWORD loaded = document->Init(nullptr) ? document->LoadEncipheredFile(path) : ERROR_INVALID_DATA;
  if (loaded != 0) {
    Log(4, u"[HIPS] Failed to load hips settings from %s: %d", path, loaded);
    // A negative code is already an HRESULT and is returned as it is, while a Win32 code is
    // wrapped, so 2 becomes 0x80070002.
    return static_cast<LONG>(loaded) < 0 ? static_cast<HRESULT>(loaded) : HRESULT_FROM_WIN32(loaded);
  }
  Log(3, u"[HIPS] Loading hips settings from %s", path);
  IXMLDOMNode* root = document->GetRoot();
  try {
    // This is reset before reading, so a missing settings element or attribute, or an invalid
    // value, leaves -1.
    m_settings.overwriteOnOff = -1;
    CComPtr<IXMLDOMNode> settingsNode;
    CComQIPtr<IXMLDOMElement> settings;
    if (root->selectSingleNode(CComBSTR(u"/hips/settings"), &settingsNode) == S_OK) settings = settingsNode;
    std::u16string onOff;
    if (settings != nullptr && ReadText(settings, u"overwrite_onoff", onOff)) {
      if (onOff == u"-1" || onOff == u"0" || onOff == u"1") {
        m_settings.overwriteOnOff = onOff == u"-1" ? -1 : onOff[0] - u'0';
        Log(3, u"[HIPS] overwrite_onoff read and accepted: %s", onOff);
      } else {
        Log(4, u"[HIPS] invalid overwrite_onoff read: %s", onOff);
      }
    }
    // The rules are rebuilt from scratch, and elements that fail ReadAppRule are skipped without a
    // log.
    m_settings.appRules.clear();
    CComPtr<IXMLDOMNodeList> apps;
    if (root->selectNodes(CComBSTR(u"/hips/apps/app"), &apps) == S_OK && apps != nullptr) {
      CComPtr<IXMLDOMNode> node;
      while (apps->nextNode(&node) == S_OK && node != nullptr) {
        CComQIPtr<IXMLDOMElement> element(node);
        CHipsAppRule rule;
        if (element != nullptr && ReadAppRule(element, rule)) m_settings.appRules.push_back(std::move(rule));
        // The node is released before nextNode fills it again, because ATL's address-of operator
        // expects an empty CComPtr.
        node.Release();
      }
    }
  } catch (const _com_error& error) {
    Log(4, u"[HIPS] Read settings threw _com_error: 0x%x %s", error.Error(), std::u16string(error.ErrorMessage()));
  }
  return S_OK;
}
