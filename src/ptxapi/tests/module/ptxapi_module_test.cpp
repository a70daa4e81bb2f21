// PtxApi as the installer leaves it: installed in the product's folder, registered, and
// reached through COM by its clients.
#include "idl/ptx_api.h"
#include "shared/util/api_helper.h"

#include "ptxapi/tests/api_fixture.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Registry paths of the three classes the module registers, checked in the tests below. They all
// carry the AppID in kAppId.
constexpr char16_t kConfigKey[] = u"CLSID\\{AAC05D4F-D3FC-4D85-B706-55ECE9CE6DCA}";
constexpr char16_t kAppKey[] = u"CLSID\\{01A3B960-21A7-4231-909E-7597D17EF4A5}";
constexpr char16_t kVersionKey[] = u"CLSID\\{BA041363-3548-4CBA-BDB8-9338683BB8BC}";
constexpr char16_t kAppId[] = u"{EFC05572-DA8B-403F-A564-31B106559F52}";

using api_test::RegistryText;

// Opens for reading only to test whether the key is there, closing it at once.
bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Copies the built library into the product folder under the name the installer uses, so its
// registration records that path.
class PtxApiModule : public api_test::ApiTest {
 protected:
  template <class F>
  F Export(const char* name) const {
    return module_.Export<F>(name);
  }
  HRESULT Register() const { return module_.Register(); }
  HRESULT Unregister() const { return module_.Unregister(); }
  // Calls the module's DllInstall export directly, with the flag and command line the way an
  // installer would pass them.
  HRESULT Install(BOOL install, const char16_t* commandLine) const {
    return Export<HRESULT (*)(BOOL, LPCWSTR)>("DllInstall")(install, commandLine);
  }

  ptxtest::InstalledModule module_{ptxtest::BuildFile(PTX_PTXAPI_LIBRARY), u"C:\\Program Files\\Halvex\\PTX",
                                   u"PtxApi.dll"};
};

TEST_F(PtxApiModule, RegistrationEntersTheAppIdAndTheThreeClassesAndUnregistrationRemovesThem) {
  ASSERT_EQ(Register(), S_OK);
  for (const char16_t* key : {kConfigKey, kAppKey, kVersionKey}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(key));
    const std::u16string k(key);
    // The server path written is the installed copy's path, with threading model Both.
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, k + u"\\InprocServer32"), module_.Path());
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, k + u"\\TypeLib"), u"{65E4052C-131C-441E-B35E-357354A8BCD3}");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, k + u"\\Version"), u"7.0");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, k, u"AppID"), kAppId);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, k + u"\\Programmable"));
  }
  // The AppID key is named after the module, and the module's file name leads back to the same
  // AppID.
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId), u"PtxApi");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"AppID\\PtxApi.DLL", u"AppID"), kAppId);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{65E4052C-131C-441E-B35E-357354A8BCD3}"))
      << "the type library is loaded from the module, not registered";

  // Unregistering removes the class keys and the AppID key, but not the shared AppID parent key.
  ASSERT_EQ(Unregister(), S_OK);
  for (const char16_t* key : {kConfigKey, kAppKey, kVersionKey}) EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"AppID")) << "the parent key stays";
}

TEST_F(PtxApiModule, DllInstallRegistersPerUserOnlyForTheWordUser) {
  const std::u16string machine = std::u16string(u"Software\\Classes\\") + kConfigKey;
  const struct {
    const char16_t* commandLine;
    bool perUser;
  } cases[] = {{u"USER", true}, {u"user", true}, {u"users", false}, {u"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine != nullptr ? plat::Utf16ToUtf8(c.commandLine) : "null");
    ASSERT_EQ(Install(TRUE, c.commandLine), S_OK);
    // A per-user install writes under the current user's Software\Classes, any other under the
    // machine's.
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, machine), c.perUser);
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, machine), !c.perUser);
    // Uninstalling with the same command line leaves neither key behind.
    ASSERT_EQ(Install(FALSE, c.commandLine), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, machine));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine));
  }
}

TEST_F(PtxApiModule, ClassObjectsAreMadeOnceAndUnloadingWaitsForTheObjects) {
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
  const auto get = Export<GetClassObject>("DllGetClassObject");
  const auto canUnload = Export<HRESULT (*)()>("DllCanUnloadNow");
  ASSERT_NE(get, nullptr);
  // A null out-pointer is refused with E_POINTER.
  EXPECT_EQ(get(CLSID_HvPersonalFirewallConfig, IID_IClassFactory, nullptr), E_POINTER);
  ATL::CComPtr<IClassFactory> first, second, other;
  ASSERT_EQ(get(CLSID_HvPersonalFirewallConfig, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(get(CLSID_HvPersonalFirewallConfig, IID_IClassFactory, reinterpret_cast<void**>(&second)), S_OK);
  // Both requests return the same class object.
  EXPECT_EQ(first, second);
  // The module serves CLSID_HvPersonalFirewallConfig but not the OEM class.
  EXPECT_EQ(get(CLSID_HvPersonalFirewallConfigOEM, IID_IClassFactory, reinterpret_cast<void**>(&other)),
            CLASS_E_CLASSNOTAVAILABLE);
  {
    ATL::CComPtr<IHvFW> root;
    ASSERT_EQ(first->CreateInstance(nullptr, IID_IHvFW, reinterpret_cast<void**>(&root)), S_OK);
    first.Release();
    second.Release();
    // Releasing both class objects is not enough; the root made from them still holds the module.
    EXPECT_EQ(canUnload(), S_FALSE) << "an object is alive";
  }
  // Once the root's scope ends, the module may be unloaded.
  EXPECT_EQ(canUnload(), S_OK);
  // Reason 1 is process attach, which returns TRUE.
  EXPECT_EQ(Export<BOOL (*)(HINSTANCE, DWORD, LPVOID)>("DllMain")(module_.Handle(), 1, nullptr), TRUE);
}

TEST_F(PtxApiModule, TheApiHelperReachesTheRegisteredPtxApi) {
  ASSERT_EQ(Register(), S_OK);
  ATL::CComVariant config;
  LONG result = 0;
  // The helper goes through the registered module and returns a dispatch object that also answers
  // IHvConfig.
  ASSERT_EQ(CAPIHelper::CreateApiConfigObject(HVFWCONFIG_SECURITY_SETTINGS, &config, &result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  ASSERT_EQ(config.vt, VT_DISPATCH);
  ATL::CComPtr<IHvConfig> security;
  EXPECT_EQ(config.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&security)), S_OK);
  // Late-bound through the module's own type library.
  ATL::CComPtr<IHvFW> root;
  ASSERT_EQ(root.CoCreateInstance(CLSID_HvPersonalFirewallConfig, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(root->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ATL::CComVariant answer;
  // Dispatch id 101 with no arguments is resolved through the module's own type library, since
  // none is registered. The call answers HVERROR_SUCCESS.
  EXPECT_EQ(dispatch->Invoke(101, IID_NULL, 0, DISPATCH_METHOD, &none, &answer, nullptr, nullptr), S_OK);
  EXPECT_EQ(answer, ATL::CComVariant(HVERROR_SUCCESS));
  // After that call, the service's settings hold enableFirewall as 0.
  EXPECT_EQ(ServiceSettings()->enableFirewall, 0u);
  ATL::CComPtr<IHvApp2> app;
  // The other two registered classes can be created in-process as well.
  EXPECT_EQ(app.CoCreateInstance(CLSID_HvPersonalFirewallApp, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ATL::CComPtr<IHvVersion> version;
  EXPECT_EQ(version.CoCreateInstance(CLSID_HvPersonalFirewallVersion, nullptr, CLSCTX_INPROC_SERVER), S_OK);
}

}  // namespace
