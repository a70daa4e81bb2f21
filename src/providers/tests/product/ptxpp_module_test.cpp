// PtxPP as the installer leaves it: its registration, its class objects and what the
// suite's calls answer.
#include "providers/tests/product/ptxpp_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/registry.h>
#include <ptxtest/registry_dump.h>
#include <win32/files/machine.h>

namespace {

using namespace product_test;

// Tests the library's registration, its class factories, and its application-information object,
// each on a fresh machine given by the fixture. Registration is checked against an exact dump of
// the class keys, and unregistration by finding no subkeys left. The class-object test calls
// DllGetClassObject and DllCanUnloadNow directly to follow whether live objects hold the library.
// The other tests make the object through COM after registering it, and the last two lay the
// substitution values first. kAppIdKey is the AppID entry that every class names.
constexpr char16_t kAppIdKey[] = u"AppID\\{93911A9D-C6CC-4A84-8F5C-C60DD10362B4}";

// Expected dump of one class: its description and AppID under CLSID\{clsid}, then its
// InprocServer32 subkey with the install path and threading model, values indented by two spaces.
std::string ClassDump(const char* clsid, const char* description) {
  const std::string key = std::string("CLSID\\") + clsid;
  return key + "\n  (default): SZ " + description +
         "\n  AppID: SZ {93911A9D-C6CC-4A84-8F5C-C60DD10362B4}\n" + key +
         "\\InprocServer32\n  (default): SZ C:\\Program Files\\Halvex\\PTX\\PtxPP.dll\n  ThreadingModel: SZ Both\n";
}

TEST_F(PtxPPTest, RegistrationEntersTheAppIdAndEachClassInTheSystemLocale) {
  // Gives the thread a locale other than the default. The expected descriptions below are the same
  // regardless.
  ASSERT_TRUE(SetThreadLocale(0x0407));
  ASSERT_EQ(module_.Register(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);  // the caller's locale back
  std::string dump;
  // Dumps the keys in this list's order, which the expected text follows.
  for (const char16_t* key : {kAppIdKey, u"AppID\\PtxPP.DLL", u"CLSID"})
    dump += ptxtest::RegistryDump(HKEY_CLASSES_ROOT, key);
  // Each of the three classes names the same AppID.
  EXPECT_EQ(dump, "AppID\\{93911A9D-C6CC-4A84-8F5C-C60DD10362B4}\n"
                  "  (default): SZ PtxPP\n"
                  "AppID\\PtxPP.DLL\n"
                  "  AppID: SZ {93911A9D-C6CC-4A84-8F5C-C60DD10362B4}\n"
                  "CLSID\n" +
                      ClassDump("{447CAE10-7647-45F9-9AD8-68243ED5A2DA}", "PtxpHvApplicationInfoProviderImpl Class") +
                      ClassDump("{820B1F90-F6DF-4F3A-9658-2A2E12F7B57C}", "PtxpHvLogActionProviderImpl Class") +
                      ClassDump("{BD7EC3D0-8A8F-4AB8-9070-07997206D505}", "PtxpHvRecentEventActionProviderImpl Class"));

  ASSERT_EQ(module_.Unregister(), S_OK);
  HKEY classes = nullptr;
  // An empty subkey name opens HKEY_CLASSES_ROOT itself, so both roots are opened under one
  // handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"", 0, KEY_READ, &classes), ERROR_SUCCESS);
  for (const char16_t* root : {u"AppID", u"CLSID"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(classes, root, 0, KEY_READ, &key), ERROR_SUCCESS);
    // After unregistering, AppID and CLSID must have no subkeys left at all on the fresh machine.
    EXPECT_TRUE(ptxtest::SubKeyNames(key).empty()) << plat::Utf16ToUtf8(root);
    RegCloseKey(key);
  }
  RegCloseKey(classes);
}

TEST_F(PtxPPTest, ClassObjectsMakeTheThreeClassesAndHoldTheLibraryWhileObjectsLive) {
  // Starts non-null so the next check shows that the failed call cleared it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(ClassObject(CLSID_NULL, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  // A null out-pointer answers E_POINTER.
  EXPECT_EQ(ClassObject(providers::CLSID_PtxpHvLogActionImpl, IID_IClassFactory, nullptr), E_POINTER);

  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(ClassObject(providers::CLSID_PtxpHvRecentEventActionImpl, IID_IClassFactory,
                        reinterpret_cast<void**>(&factory)),
            S_OK);
  ATL::CComPtr<IHvRecentEventAction> recent;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IHvRecentEventAction, reinterpret_cast<void**>(&recent)), S_OK);
  EXPECT_EQ(recent->PerformAction(nullptr, 7, u"event"), S_OK);
  factory.Release();
  // With the factory released, the live object alone still keeps the library from unloading.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  recent.Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  ASSERT_EQ(ClassObject(providers::CLSID_PtxpHvLogActionImpl, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  ATL::CComPtr<IHvLogAction> log;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IHvLogAction, reinterpret_cast<void**>(&log)), S_OK);
  // The log action does not implement PerformAction and answers no other action's interface.
  EXPECT_EQ(log->PerformAction(nullptr, 7, u"record"), E_NOTIMPL);
  ATL::CComPtr<IHvRecentEventAction> wrong;
  EXPECT_EQ(log.QueryInterface(&wrong), E_NOINTERFACE);
  log.Release();
  factory.Release();

  // The application-information object answers both of its interfaces.
  ATL::CComPtr<IHvApplicationInfo> info = ApplicationInfo();
  ASSERT_TRUE(info);
  ATL::CComPtr<IHvApplicationInfo4> info4;
  EXPECT_EQ(info.QueryInterface(&info4), S_OK);
}

TEST_F(PtxPPTest, FixedAnswersOnEveryCall) {
  ATL::CComPtr<IHvApplicationInfo> info = ApplicationInfo();
  ASSERT_TRUE(info);
  // Asked twice to show that the answer does not change between calls.
  for (int call = 0; call < 2; ++call) {
    TaskString code;
    LONG result = -1;
    EXPECT_EQ(info->GetAppCode(&code.text, &result), S_OK);
    EXPECT_EQ(code.Narrow(), "PTX");
    EXPECT_EQ(result, 0);
  }
  TaskString icon;
  LONG result = -1;
  EXPECT_EQ(info->GetIcon(&icon.text, &result), S_OK);
  EXPECT_EQ(icon.Narrow(), "qarn://hvcobres.dll::icon_m_16x16.gif");
  // Zeroed first, so the comparison sees what GetClassId wrote.
  GUID clsid{};
  EXPECT_EQ(info->GetClassId(&clsid, &result), S_OK);
  EXPECT_EQ(clsid, providers::CLSID_PtxpHvApplicationInfoImpl);
  TaskString name;
  EXPECT_EQ(info->GetProductName(&name.text, &result), S_OK);
  EXPECT_EQ(name.Narrow(), "Halvex Personal Firewall");  // without the suite's resources
  EXPECT_EQ(result, 0);
  TaskString command;
  EXPECT_EQ(info->GetUninstallCommand(&command.text, &result), S_OK);
  EXPECT_EQ(command.Narrow(),
            "\"C:\\Program Files (x86)\\Common Files\\Halvex\\Installer\\hvinst.exe\" "
            "\"C:\\Program Files\\Halvex\\PTX\\ptxLI.inf\" /uninstall /longpath");
  EXPECT_EQ(result, 0);
  // Reset so the check sees the code that Reserved writes.
  result = 0;
  EXPECT_EQ(info->Reserved(1, u"x", &result), E_NOTIMPL);
  EXPECT_EQ(result, 0x06000032);
  // A null for either out-pointer answers E_POINTER.
  EXPECT_EQ(info->GetAppCode(nullptr, &result), E_POINTER);
  TaskString none;
  EXPECT_EQ(info->GetAppCode(&none.text, nullptr), E_POINTER);
}

TEST_F(PtxPPTest, ProductInformationAndInstrumentationFromTheVersionInformation) {
  LaySubstitutionValues();
  // 2025-03-04 23:20:30 UTC: the local date of a machine on UTC.
  SetValue(kPtxKey, u"Install Date", REG_BINARY,
           {0xE9, 0x07, 3, 0, 2, 0, 4, 0, 23, 0, 20, 0, 30, 0, 0, 0});
  // A zero bias makes the stored install time convert to the same local date on any test machine.
  plat::SetMachineSetting("timezone_bias_minutes", "0");
  ATL::CComPtr<IHvApplicationInfo> info = ApplicationInfo();
  ASSERT_TRUE(info);

  ULONG count = 0;
  tagHVPRODUCT_INFO* records = nullptr;
  LONG result = -1;
  ASSERT_EQ(info->GetProductInfo(&count, &records, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(count, 3u);
  std::vector<std::pair<std::string, std::string>> lines;
  // Each record's name and value, and the array itself, come from the task allocator and are freed
  // here.
  for (ULONG k = 0; k < count; ++k) {
    lines.emplace_back(plat::Utf16ToUtf8(records[k].pwszName), plat::Utf16ToUtf8(records[k].pwszValue));
    CoTaskMemFree(records[k].pwszName);
    CoTaskMemFree(records[k].pwszValue);
  }
  CoTaskMemFree(records);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                       {"Version", "18.8"}, {"Build", "18.8.140"}, {"Installed on", "3/4/2025"}}));

  // The capture starts before the call so the line it logs can be checked against the returned
  // text.
  ptxtest::LogCapture log;
  TaskString line;
  TaskString more;
  ASSERT_EQ(info->GetInstrumentationInfo(&line.text, &more.text, &result), S_OK);
  const std::string expected =
      "source=updates.halvex.example\tversion=18.8\tbuild=140\tlang=en-us\tdate=2025/03/04 23:20:30\t\t";
  EXPECT_EQ(line.Narrow(), expected);
  EXPECT_EQ(more.Narrow(), "");
  EXPECT_EQ(result, 0);
  const auto logged = log.LinesOf(u"CPtxpHvApplicationInfoImpl::GetInstrumentationInfo");
  // Exactly one line from this method is expected, and it carries the same text the call returned.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], (ptxtest::LogLine{3, u"CPtxpHvApplicationInfoImpl::GetInstrumentationInfo",
                                         "Instrumentation data: " + expected}));
}

TEST_F(PtxPPTest, UpdateCheckInfoKeepsTheBuiltAddressWhenTheSubstitutionFails) {
  LaySubstitutionValues();
  ATL::CComPtr<IHvApplicationInfo> info = ApplicationInfo();
  ASSERT_TRUE(info);
  {
    TaskString url;
    TaskString text;
    LONG result = -1;
    ASSERT_EQ(info->GetUpdateCheckInfo(0, &url.text, &text.text, &result), S_OK);
    EXPECT_EQ(url.Narrow(), "https://updates.halvex.example/apps/PTX/en-us/18.8/chkupd.asp?affid=501&lang=en-us");
    EXPECT_EQ(result, 0);  // the file text's own failure (nothing is installed) changes nothing
    // rfind at 0 checks only the prefix: the build number, then an empty version for a library
    // that is not installed.
    EXPECT_EQ(text.Narrow().rfind("BuildNumber=18.8.140\nL10N.dll=\n", 0), 0u) << text.Narrow();
  }
  // Without the product's key the product stage fails with 87.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductValues), ERROR_SUCCESS);
  SetText(u"SOFTWARE\\Halvex\\PTX\\AppInfo", u"unused", u"");
  TaskString url;
  TaskString text;
  LONG result = -1;
  ASSERT_EQ(info->GetUpdateCheckInfo(0, &url.text, &text.text, &result), S_OK);
  // The suite's values are still substituted, but the app code comes out empty and no parameters
  // are appended, while result carries the failure.
  EXPECT_EQ(url.Narrow(), "https://updates.halvex.example/apps//en-us/18.8/chkupd.asp");
  EXPECT_EQ(result, 0x06000057);
  LONG checked = -1;
  // The installation check still fails because nothing is installed.
  EXPECT_EQ(info->CheckInstallation(&checked), S_OK);
  EXPECT_EQ(checked, 0x06000002);
}

}  // namespace
