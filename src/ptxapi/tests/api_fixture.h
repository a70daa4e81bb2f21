// The configuration objects on a fresh machine whose firewall service is a double served
// in the test's process: a settings document for the double, the root's settings copy
// read from it, objects made from that copy, and their calls in short form.
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/templates/config_factory.h"
#include "ptxapi/templates/ptx_api_settings.h"
#include "shared/base/init_com.h"
#include "shared/tests/service_double.h"

#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace api_test {

// A settings document: the general attributes given (a change mask of 0 unless they give
// one), then the sections as given (each a run of elements).
inline std::u16string SettingsXml(const std::u16string& attributes = u"", const std::u16string& apps = u"",
                                  const std::u16string& ips = u"", const std::u16string& sysports = u"") {
  const std::u16string mask = attributes.find(u"dirty=") == std::u16string::npos ? u"dirty=\"0\" " : u"";
  return u"<ptx version=\"18.8.128\"><settings " + mask + attributes + u"/><apps>" + apps + u"</apps><ips>" + ips +
         u"</ips><sysports>" + sysports + u"</sysports></ptx>";
}

inline std::u16string AppXml(const std::u16string& path, int permission = 2) {
  return u"<app path=\"" + path + u"\" md5=\"00112233445566778899AABBCCDDEEFF\" permission=\"" +
         plat::Utf8ToUtf16(std::to_string(permission)) + u"\"/>";
}

inline std::u16string IpXml(const std::u16string& from, const std::u16string& mac = u"", int level = 2) {
  return u"<ip from=\"" + from + u"\" to=\"" + from + u"\" mac=\"" + mac + u"\" accesslevel=\"" +
         plat::Utf8ToUtf16(std::to_string(level)) + u"\" description=\"" + from + u"\"/>";
}

// The program paths of the application rules of settings, in order.
inline std::vector<std::u16string> AppPaths(const CPTXSettings& settings) {
  std::vector<std::u16string> paths;
  for (const auto& rule : settings.appRules) paths.push_back(rule->path);
  return paths;
}

// The first addresses of the IP rules of settings, in order.
inline std::vector<std::u16string> IpRanges(const CPTXSettings& settings) {
  std::vector<std::u16string> ranges;
  for (const auto& rule : settings.ipRules) ranges.push_back(rule->fromText);
  return ranges;
}

// A value and the product result GetValue gave.
struct Read {
  ATL::CComVariant value;
  LONG result = 0;
};

inline Read Get(IHvConfig* config, LONG id) {
  Read read;
  EXPECT_EQ(config->GetValue(id, &read.value, &read.result), S_OK);
  return read;
}

inline LONG Set(IHvConfig* config, LONG id, const VARIANT& value) {
  LONG result = 0;
  EXPECT_EQ(config->SetValue(id, value, &result), S_OK);
  return result;
}

inline LONG Applied(IHvConfig* config) {
  LONG result = 0;
  EXPECT_EQ(config->Apply(&result), S_OK);
  return result;
}

inline LONG Applied(IHvCollection* collection) {
  LONG result = 0;
  EXPECT_EQ(collection->Apply(&result), S_OK);
  return result;
}

inline LONG CountOf(IHvCollection* collection) {
  LONG count = -1;
  EXPECT_EQ(collection->Count(&count), S_OK);
  return count;
}

// The members an enumerator hands out, each as IHvConfig.
inline std::vector<ATL::CComPtr<IHvConfig>> Members(IUnknown* enumerator) {
  std::vector<ATL::CComPtr<IHvConfig>> members;
  ATL::CComPtr<IEnumVARIANT> walk;
  if (enumerator == nullptr || FAILED(enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk))))
    return members;
  for (;;) {
    ATL::CComVariant item;
    ULONG fetched = 0;
    if (walk->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
    ATL::CComPtr<IHvConfig> config;
    EXPECT_EQ(item.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
    members.push_back(config);
  }
  return members;
}

inline std::vector<ATL::CComPtr<IHvConfig>> Members(IHvCollection* collection) {
  ATL::CComPtr<IUnknown> enumerator;
  EXPECT_EQ(collection->get__NewEnum(&enumerator), S_OK);
  return Members(enumerator);
}

// A new item of a collection (CreateNew).
inline ATL::CComPtr<IHvConfig> NewItem(IHvFWConfigCollection* collection) {
  ATL::CComVariant made;
  LONG result = 0;
  EXPECT_EQ(collection->CreateNew(&made, &result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  ATL::CComPtr<IHvConfig> config;
  if (made.vt == VT_DISPATCH && made.pdispVal != nullptr)
    made.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config));
  return config;
}

inline LONG AddItem(IHvCollection* collection, IHvConfig* item) {
  LONG result = 0;
  EXPECT_EQ(collection->AddItem(ATL::CComVariant(static_cast<IUnknown*>(item)), &result), S_OK);
  return result;
}

inline LONG RemoveItem(IHvCollection* collection, IHvConfig* item) {
  LONG result = 0;
  EXPECT_EQ(collection->RemoveItem(ATL::CComVariant(static_cast<IUnknown*>(item)), &result), S_OK);
  return result;
}

// What a configuration root's GetConfig gave.
struct Handed {
  HRESULT hr = E_FAIL;
  LONG result = 0;
  ATL::CComVariant object;
};

inline Handed HandOut(IHvConfigCategory* root, LONG id) {
  Handed handed;
  handed.hr = root->GetConfig(id, &handed.object, &handed.result);
  return handed;
}

// A registry value as text (the default value for a null name); "<none>" when the key or
// the value is missing.
inline std::u16string RegistryText(HKEY root, const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
  char16_t text[300] = {};
  DWORD bytes = sizeof text;
  const LONG read = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(key);
  return read == ERROR_SUCCESS ? std::u16string(text) : u"<none>";
}

class ApiTest : public ptxtest::MachineTest {
 protected:
  ApiTest() { service().PutSettings(SettingsXml()); }

  ptxtest::ServiceDouble& service() { return served_.service(); }

  // A root's settings copy, read from the double now.
  static CPtxRefPtr<CPtxApiSettings> NewRoot() { return CPtxApiSettings::Create(); }

  // An object of class C attached to the copy, as the root hands it out.
  template <class C>
  static ATL::CComPtr<IHvConfig> Config(CPtxApiSettings& settings) {
    ATL::CComPtr<ATL::CComObject<C>> made;
    EXPECT_EQ(CreateAttachedConfigObject(&settings, made), S_OK);
    return ATL::CComPtr<IHvConfig>(made);
  }
  template <class C>
  static ATL::CComPtr<IHvFWConfigCollection> Collection(CPtxApiSettings& settings) {
    ATL::CComPtr<ATL::CComObject<C>> made;
    EXPECT_EQ(CreateAttachedConfigObject(&settings, made), S_OK);
    return ATL::CComPtr<IHvFWConfigCollection>(made);
  }

  // The settings the double holds now.
  std::unique_ptr<CPTXSettings> ServiceSettings() {
    const std::u16string xml = service().Settings();
    return std::make_unique<CPTXSettings>(xml.c_str(), PTX_SETTINGS_RUNTIME);
  }
  std::size_t PushCount() { return service().Pushes().size(); }

  CInitCom com_;
  ptxtest::ServedService<> served_;
};

}  // namespace api_test
