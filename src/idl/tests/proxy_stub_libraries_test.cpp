// The two proxy/stub libraries as the installer and the remoting runtime meet them:
// what their registration writes and removes, and the tables their class objects give.
#include <com/remoting/interface_table.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/registry_dump.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace idltest {
namespace {

using plat::com::remoting::IInterfaceTables;
using plat::com::remoting::InterfaceTable;

// Folder both libraries are installed into; the path the install returns is what ClassKeys expects
// under InprocServer32.
constexpr const char16_t* kProductFolder = u"C:\\Program Files\\Halvex\\PTX";

// One proxy/stub library: the build output it comes from, the file name it gets when installed,
// and the class id its registration writes, in braces as the registry keeps it.
struct Library {
  const char* builtFile;
  const char16_t* installedName;
  const char* clsid;
};

// These clsids equal those DECLARE_CLASS_CLSID gives PTXSvcPS and PtxApiPS, with braces added;
// ClassKeys and the GetClassObject calls rely on them.
const Library kServiceLibrary{PTX_PTXSVCPS_LIBRARY, u"PTXSvcPS.dll", "{B49D9D31-4729-42B8-B9F9-304491707714}"};
const Library kApiLibrary{PTX_PTXAPIPS_LIBRARY, u"PtxApiPS.dll", "{D1E8EE41-A6D1-4B8D-BE29-616CCDBE80A8}"};
// Order matters: the fixture loads the libraries in this order, and Of maps the service library to
// index 0 and any other to 1.
const Library* const kLibraries[] = {&kServiceLibrary, &kApiLibrary};

// Every interface that crosses processes: the library that marshals it, its id, its
// name and its slots (IUnknown's, and IDispatch's for dual interfaces, counted).
struct Crossing {
  const Library* library;
  const char* iid;
  const char* name;
  // Worked example: IHvFW has five methods, plus IUnknown's three, giving 8; IPTXService has ten,
  // plus seven for IDispatch, giving 17.
  unsigned slots;
};

// The first entry of each library has that library's clsid as its iid. The registration test
// requires keys for exactly these interfaces and no others.
const Crossing kCrossings[] = {
    {&kServiceLibrary, "{B49D9D31-4729-42B8-B9F9-304491707714}", "IPTXService", 17},
    {&kServiceLibrary, "{81B51C58-9A25-4EFD-8D02-C446640ECCDA}", "IPTXService2", 6},
    {&kServiceLibrary, "{3672F1AD-2047-4B29-B2EE-51B0B80CB8AF}", "IPTXService3", 4},
    {&kServiceLibrary, "{A21F0299-9681-4FD0-8EE4-74B3AF54D6A0}", "IPTXService4", 11},
    {&kServiceLibrary, "{B83A062E-59F2-4BB3-86A8-C289691A412E}", "IPTXService5", 4},
    {&kServiceLibrary, "{712668BC-3C9F-4AA2-9488-40649F40C532}", "IPTXService6", 6},
    {&kServiceLibrary, "{60CCDA22-6301-439F-897B-08806DA744F2}", "IPTXService7", 4},
    {&kServiceLibrary, "{0A04E5B9-0440-4C72-B490-158E7826D2BB}", "IPTXPublic", 4},
    {&kServiceLibrary, "{31C70FE0-7B7C-45DC-80C8-5927697E2C40}", "IPTXServiceControl", 6},
    {&kServiceLibrary, "{CF39EE98-3E34-4A24-87D2-DCE94B41CAEA}", "IPTXServiceEvent", 5},
    {&kServiceLibrary, "{E1FCFA48-AE98-4FC9-A87C-242545CE5E34}", "IPTXServiceUT", 6},
    {&kApiLibrary, "{D1E8EE41-A6D1-4B8D-BE29-616CCDBE80A8}", "IHvConfig", 6},
    {&kApiLibrary, "{590AB12E-F706-4BA8-9D08-A1EEC69A687D}", "IHvCollection", 9},
    {&kApiLibrary, "{BE123DA6-49D9-4870-9B03-C1147EF45799}", "IHvFWConfigCollection", 10},
    {&kApiLibrary, "{726BB5BE-E3FF-4555-9745-9E19FC9C29DF}", "IHvConfigCategory", 4},
    {&kApiLibrary, "{E2C800F1-31DF-425F-81C9-1D85037D086B}", "IHvFW", 8},
    {&kApiLibrary, "{4AF0BA40-B4FF-40F4-A24B-BC5600009BBB}", "IHvFWNetworkApplicationEvent", 4},
    {&kApiLibrary, "{251BB083-7371-4541-BEA3-9802FFE67B4D}", "IHvFWNetworkApplicationEventAction", 4},
    {&kApiLibrary, "{79D5AE3E-6EC8-4C92-B6AF-3FC56EF52E4E}", "IHvFWBlockedIncomingEvent3", 4},
    {&kApiLibrary, "{4029AFB5-6B5E-498F-A1F0-85E3E8B8494E}", "IHvFWBlockedIncomingEventIPv6", 4},
    {&kApiLibrary, "{8099B8EC-07E4-4CE1-81B8-813DD7E6FE4E}", "IHvFWIntrusionDetectedEvent", 4},
    {&kApiLibrary, "{DB7C263A-5078-4CDC-B0F6-66D823C36E1B}", "IHvFWBlockedOutgoingEvent", 4},
    {&kApiLibrary, "{F33B322A-8757-4E91-ACE3-28FE07AF968E}", "IHvFWNewNetworkEvent", 4},
    {&kApiLibrary, "{58EC5639-0F84-482C-A64F-C76EA1D29612}", "IHvFWNewNetworkEventIPv6", 4},
    {&kApiLibrary, "{92FCDED1-4167-485A-87B1-D9772FCE147A}", "IHvFWNewNetworkEventAction", 4},
    {&kApiLibrary, "{643F53E0-73D2-434C-80EE-6A7E3DD4B8E8}", "IHvFWSolviqueEvent", 4},
    {&kApiLibrary, "{C5F31DFE-5F8D-4D0F-BE70-805165E8B919}", "IHvFWHipsEvent", 4},
    {&kApiLibrary, "{48591EB8-BF25-49B0-9901-A15BE5158935}", "IHvFWServiceEvent", 5},
    {&kApiLibrary, "{CEFD375A-0FC8-4D01-B164-A962F6305599}", "IHvFWSettingsEvent", 4},
    {&kApiLibrary, "{CF1B3E19-651E-4406-852B-9B7C4BABC82E}", "IQarnAlter", 11},
    {&kApiLibrary, "{DFEEDA8D-6458-49F5-9158-A455DB348DB8}", "IQarnAlter2", 4},
    {&kApiLibrary, "{E139827C-6EBE-4474-B977-D12D0DAA126D}", "IQarnAlter3", 4},
};

// Parses a braced GUID text; used for the clsids and iids handed to the libraries.
GUID Guid(const char* text) { return plat::com::GuidFromText(text); }
std::u16string Wide(const char* text) { return plat::Utf8ToUtf16(text); }

// Sorted names of the subkeys under a path of HKEY_CLASSES_ROOT, so they compare with sorted
// expectations. A key that cannot be opened yields an empty list, which is also how the
// unregistration tests see a removed key.
std::vector<std::u16string> SubKeys(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  auto names = ptxtest::SubKeyNames(key);
  RegCloseKey(key);
  std::sort(names.begin(), names.end());
  return names;
}

// The machine with both libraries installed as the installer places them, and loaded.
class ProxyStubLibraries : public ptxtest::MachineTest {
 protected:
  // One installed library: its installed path, written into InprocServer32, and the module it was
  // loaded as.
  struct Loaded {
    std::u16string path;
    ptxtest::UniqueLibrary module;
  };

  // Installs and loads both libraries in kLibraries' order, so loaded_[0] is the service library
  // and loaded_[1] the API library, as Of assumes. A failed load leaves a null module, which
  // Export turns into a null function and Call into E_UNEXPECTED.
  ProxyStubLibraries() {
    for (const Library* library : kLibraries) {
      const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(library->builtFile), kProductFolder,
                                                library->installedName);
      loaded_.push_back({path, ptxtest::UniqueLibrary(LoadLibraryW(path.c_str()))});
    }
  }

  // Indexes by identity, not by value: only the kServiceLibrary object itself gives 0.
  const Loaded& Of(const Library& library) { return loaded_[&library == &kServiceLibrary ? 0 : 1]; }

  // Looks up an export and casts it to the given function type; null when the library did not load
  // or lacks the export.
  template <typename Fn>
  Fn* Export(const Library& library, const char* name) {
    const HMODULE module = Of(library).module.get();
    return module != nullptr ? reinterpret_cast<Fn*>(GetProcAddress(module, name)) : nullptr;
  }

  // Calls a parameterless HRESULT export such as DllRegisterServer. E_UNEXPECTED stands for a
  // missing library or export, so tests comparing with S_OK fail instead of calling through null.
  HRESULT Call(const Library& library, const char* name) {
    auto* call = Export<HRESULT()>(library, name);
    return call != nullptr ? call() : E_UNEXPECTED;
  }

  // Calls the library's DllGetClassObject directly, without going through the registry.
  HRESULT GetClassObject(const Library& library, REFCLSID clsid, REFIID iid, void** object) {
    auto* call = Export<HRESULT(REFCLSID, REFIID, void**)>(library, "DllGetClassObject");
    return call != nullptr ? call(clsid, iid, object) : E_UNEXPECTED;
  }

  // What the registry holds for one interface, in ptxtest::RegistryDump's form.
  static std::string InterfaceKeys(const Crossing& crossing) {
    // Expected dump of one interface key: the name as default value, NumMethods holding the slot
    // count as text, and ProxyStubClsid32 naming the owning library's clsid. For IHvFW that gives
    // NumMethods 8 and the PtxApiPS clsid.
    const std::string key = std::string("Interface\\") + crossing.iid;
    return key + "\n  (default): SZ " + crossing.name + "\n" +  //
           key + "\\NumMethods\n  (default): SZ " + std::to_string(crossing.slots) + "\n" +
           key + "\\ProxyStubClsid32\n  (default): SZ " + crossing.library->clsid + "\n";
  }

  // Expected dump of a class key: an empty CLSID key, then InprocServer32 with the installed path
  // in UTF-8 and the Both threading model. Not static, because the path comes from the loaded
  // library.
  std::string ClassKeys(const Library& library) {
    const std::string key = std::string("CLSID\\") + library.clsid;
    return key + "\n" + key + "\\InprocServer32\n  (default): SZ " + plat::Utf16ToUtf8(Of(library).path) +
           "\n  ThreadingModel: SZ Both\n";
  }

 private:
  // Filled by the constructor, one entry per kLibraries element, in that order.
  std::vector<Loaded> loaded_;
};

// Registers both libraries, then checks each crossing's keys exactly. It also checks that
// Interface holds no other subkeys, CLSID holds just the two classes, and the root holds only
// CLSID and Interface.
TEST_F(ProxyStubLibraries, RegistrationWritesExactlyTheKeysOfEveryInterfaceAndClass) {
  for (const Library* library : kLibraries) ASSERT_EQ(Call(*library, "DllRegisterServer"), S_OK);

  std::vector<std::u16string> interfaces;
  for (const Crossing& crossing : kCrossings) {
    const std::u16string key = u"Interface\\" + Wide(crossing.iid);
    EXPECT_EQ(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, key), InterfaceKeys(crossing)) << crossing.name;
    interfaces.push_back(Wide(crossing.iid));
  }
  // Sorted because SubKeys returns sorted names; the comparison fails if either library writes an
  // interface missing from kCrossings or leaves one out.
  std::sort(interfaces.begin(), interfaces.end());
  EXPECT_EQ(SubKeys(u"Interface"), interfaces) << "no interface but those that cross";
  for (const Library* library : kLibraries)
    EXPECT_EQ(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, u"CLSID\\" + Wide(library->clsid)), ClassKeys(*library));
  EXPECT_EQ(SubKeys(u"CLSID").size(), 2u);
  EXPECT_EQ(SubKeys(u""), (std::vector<std::u16string>{u"CLSID", u"Interface"}));

  // Registering again (the service plug-in does so when its engine cannot be made)
  // changes nothing.
  const std::string before = ptxtest::RegistryDump(HKEY_CLASSES_ROOT, u"");
  for (const Library* library : kLibraries) ASSERT_EQ(Call(*library, "DllRegisterServer"), S_OK);
  // Comparing the whole root dump also catches changed values and duplicates, not just added keys.
  EXPECT_EQ(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, u""), before);
}

// Registers and then unregisters both libraries; afterwards no Interface or CLSID subkey is left.
TEST_F(ProxyStubLibraries, UnregistrationRemovesWhatRegistrationWrote) {
  for (const Library* library : kLibraries) ASSERT_EQ(Call(*library, "DllRegisterServer"), S_OK);
  for (const Library* library : kLibraries) EXPECT_EQ(Call(*library, "DllUnregisterServer"), S_OK);
  // An empty list also results when the Interface key itself is gone, since SubKeys cannot open
  // it.
  EXPECT_EQ(SubKeys(u"Interface"), std::vector<std::u16string>{});
  EXPECT_EQ(SubKeys(u"CLSID"), std::vector<std::u16string>{});
  // Unregistering what is not registered is no failure.
  for (const Library* library : kLibraries) EXPECT_EQ(Call(*library, "DllUnregisterServer"), S_OK);
}

// Another server takes over IPTXService's ProxyStubClsid32 after registration. Unregistering the
// service library must leave that interface key in place while still removing its class.
TEST_F(ProxyStubLibraries, UnregistrationLeavesAnInterfaceAnotherServerTookOver) {
  ASSERT_EQ(Call(kServiceLibrary, "DllRegisterServer"), S_OK);
  // A type library registered since names its own proxy/stub for the dual interface.
  const Crossing& dual = kCrossings[0];
  const std::u16string key = u"Interface\\" + Wide(dual.iid) + u"\\ProxyStubClsid32";
  HKEY taken = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &taken, nullptr),
            ERROR_SUCCESS);
  const std::u16string other = u"{00020424-0000-0000-C000-000000000046}";
  // The size counts the terminating null, in bytes: a 38-character braced GUID gives (38 + 1) * 2
  // = 78.
  RegSetValueExW(taken, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                 static_cast<DWORD>((other.size() + 1) * sizeof(char16_t)));
  RegCloseKey(taken);

  EXPECT_EQ(Call(kServiceLibrary, "DllUnregisterServer"), S_OK);
  // Only the taken-over interface remains; the other ten service interfaces are removed.
  EXPECT_EQ(SubKeys(u"Interface"), std::vector<std::u16string>{Wide(dual.iid)});
  // The class key goes even though one of its interfaces is kept.
  EXPECT_EQ(SubKeys(u"CLSID"), std::vector<std::u16string>{});
}

// A TypeLib subkey that a type library's registration wrote into IPTXService's key must survive
// unregistration, together with the key and its name value.
TEST_F(ProxyStubLibraries, UnregistrationKeepsWhatATypeLibraryWroteInTheInterfaceKey) {
  ASSERT_EQ(Call(kServiceLibrary, "DllRegisterServer"), S_OK);
  // The type library of the dual interface was registered too.
  const Crossing& dual = kCrossings[0];
  const std::u16string key = u"Interface\\" + Wide(dual.iid);
  const std::u16string libid = u"{5F0C8F4E-1D2B-4C3A-9E8F-7A6B5C4D3E2F}";
  HKEY typeLibrary = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &typeLibrary, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(typeLibrary, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(libid.c_str()),
                 static_cast<DWORD>((libid.size() + 1) * sizeof(char16_t)));
  RegCloseKey(typeLibrary);

  EXPECT_EQ(Call(kServiceLibrary, "DllUnregisterServer"), S_OK);
  const std::string name = plat::Utf16ToUtf8(key);
  // The expected dump holds only the name value and the TypeLib subkey; NumMethods and
  // ProxyStubClsid32 are gone.
  EXPECT_EQ(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, key), name + "\n  (default): SZ " + dual.name + "\n" + name +
                                                                  "\\TypeLib\n  (default): SZ " +
                                                                  plat::Utf16ToUtf8(libid) + "\n");
  EXPECT_EQ(SubKeys(u"Interface"), std::vector<std::u16string>{Wide(dual.iid)});
}

// Each library's class object gives IInterfaceTables and answers for every crossing. It gives its
// own interfaces' tables with matching iid, name and slot count, and E_NOINTERFACE with a null
// table for the other library's.
TEST_F(ProxyStubLibraries, ClassObjectGivesTheTablesOfItsOwnInterfacesOnly) {
  for (const Library* library : kLibraries) {
    SCOPED_TRACE(plat::Utf16ToUtf8(library->installedName));
    IInterfaceTables* tables = nullptr;
    ASSERT_EQ(GetClassObject(*library, Guid(library->clsid), plat::com::remoting::IID_IInterfaceTables,
                             reinterpret_cast<void**>(&tables)),
              S_OK);
    ASSERT_NE(tables, nullptr);
    for (const Crossing& crossing : kCrossings) {
      const InterfaceTable* table = nullptr;
      const HRESULT hr = tables->GetTable(Guid(crossing.iid), &table);
      if (crossing.library == library) {
        ASSERT_EQ(hr, S_OK) << crossing.name;
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->iid, Guid(crossing.iid));
        EXPECT_STREQ(table->name, crossing.name);
        EXPECT_EQ(table->slotCount, crossing.slots) << crossing.name;
      } else {
        EXPECT_EQ(hr, E_NOINTERFACE) << crossing.name;
        // The out pointer must be null on failure, not left as it was.
        EXPECT_EQ(table, nullptr);
      }
    }
    // IUnknown and IDispatch are the platform's own.
    for (const IID& iid : {IID_IUnknown, IID_IDispatch}) {
      const InterfaceTable* table = nullptr;
      EXPECT_EQ(tables->GetTable(iid, &table), E_NOINTERFACE);
    }
    // Releases the reference DllGetClassObject returned.
    tables->Release();
  }
}

// Checks DllGetClassObject's failure answers, and that a reference to the class object holds the
// library loaded.
TEST_F(ProxyStubLibraries, ClassObjectAnswersOnlyItsClassAndItsInterfaces) {
  for (const Library* library : kLibraries) {
    SCOPED_TRACE(plat::Utf16ToUtf8(library->installedName));
    const Library& other = library == &kServiceLibrary ? kApiLibrary : kServiceLibrary;
    // Seeded with a non-null value, so the checks that follow prove the call clears the out
    // pointer on failure.
    void* object = &object;
    // Each library serves only its own clsid, so asking it for the other library's class fails.
    EXPECT_EQ(GetClassObject(*library, Guid(other.clsid), IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    object = &object;
    // The class object does not offer IClassFactory.
    EXPECT_EQ(GetClassObject(*library, Guid(library->clsid), IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A null out pointer is rejected with E_POINTER.
    EXPECT_EQ(GetClassObject(*library, Guid(library->clsid), IID_IUnknown, nullptr), E_POINTER);

    // A reference to the class object keeps the library loaded.
    EXPECT_EQ(Call(*library, "DllCanUnloadNow"), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(GetClassObject(*library, Guid(library->clsid), IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IInterfaceTables* tables = nullptr;
    // QueryInterface on the class object's IUnknown reaches the same IInterfaceTables interface.
    ASSERT_EQ(unknown->QueryInterface(plat::com::remoting::IID_IInterfaceTables, reinterpret_cast<void**>(&tables)),
              S_OK);
    // Once the IUnknown reference is released, the remaining IInterfaceTables reference alone
    // makes DllCanUnloadNow answer S_FALSE. Releasing that reference turns the answer back to
    // S_OK.
    unknown->Release();
    EXPECT_EQ(Call(*library, "DllCanUnloadNow"), S_FALSE);
    tables->Release();
    EXPECT_EQ(Call(*library, "DllCanUnloadNow"), S_OK);
  }
}

}  // namespace
}  // namespace idltest
