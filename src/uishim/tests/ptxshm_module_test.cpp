// PtxShm as the installer leaves it: installed in the product's folder, registered, and
// created through COM by the suite's interface.
#include "idl/ptx_shim.h"
#include "shared/tests/install_folder.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry_dump.h>

#include <functional>
#include <set>
#include <string>

namespace {

using namespace shim_test;

// Registry paths under HKEY_CLASSES_ROOT for the settings class, the traffic monitor class, the
// type library and an interface: keys that registration writes and unregistration is expected to
// remove.
constexpr char16_t kClassKey[] = u"CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}";
constexpr char16_t kMonitorClassKey[] = u"CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}";
constexpr char16_t kLibraryKey[] = u"TypeLib\\{867DD2AC-CCC0-4365-9704-8A75F98C41AC}";
constexpr char16_t kInterfaceKey[] = u"Interface\\{BFA756D7-70DF-45FE-804B-4E01D310896E}";

// Returns the names of a key's direct subkeys, or an empty set when the key cannot be opened; an
// empty path lists the root's own subkeys.
std::set<std::u16string> SubKeys(HKEY root, const std::u16string& path) {
  std::set<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // length goes in as the buffer size and comes back as the name's length without the
    // terminator, which is why the name is copied with that length.
    DWORD length = 256;
    // Enumeration stops at the first failure, and reaching the end of the list counts as one.
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace(name, length);
  }
  RegCloseKey(key);
  return names;
}

// Fixture around the built PtxShm.dll installed in the product folder: Register and Unregister go
// through module_, and the class object and unload checks call the DLL's exports by name.
class PtxShmModule : public ShimTest {
 protected:
  HRESULT Register() const { return module_.Register(); }
  HRESULT Unregister() const { return module_.Unregister(); }
  HRESULT ClassObject(REFCLSID clsid, REFIID riid, void** object) const {
    // Looks up DllGetClassObject in the loaded module and calls it.
    return module_.Export<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject")(clsid, riid, object);
  }
  HRESULT CanUnloadNow() const { return module_.Export<HRESULT (*)()>("DllCanUnloadNow")(); }

  // Installed under the product folder, which is why the InprocServer32 paths below name that
  // folder.
  ptxtest::InstalledModule module_{ptxtest::BuildFile(PTX_PTXSHM_LIBRARY), ptxtest::kInstallFolder, u"PtxShm.dll"};
};

TEST_F(PtxShmModule, RegistrationWritesTheScriptsAndTheTypeLibraryInTheSystemLocale) {
  // A non-default thread locale is set before registering, to check that registration writes in
  // the system locale and gives the caller its locale back.
  ASSERT_TRUE(SetThreadLocale(0x0407));
  ASSERT_EQ(Register(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);  // the caller's locale back
  // Restores the user default so the later steps run in the usual locale.
  SetThreadLocale(LOCALE_USER_DEFAULT);
  std::string dump;
  // Dumps five keys in a fixed order and compares the joined text exactly, so any extra or missing
  // value fails the test.
  for (const char16_t* key : {u"AppID\\{40F88903-59B6-4006-8D8B-08AAD0E1A6D7}", u"AppID\\PtxShm.DLL",
                              u"FwCShim.FirewallSettings", u"FwCShim.FirewallSettings.1", kClassKey})
    dump += ptxtest::RegistryDump(HKEY_CLASSES_ROOT, key);
  EXPECT_EQ(dump,
            "AppID\\{40F88903-59B6-4006-8D8B-08AAD0E1A6D7}\n"
            "  (default): SZ FwCShim\n"
            "AppID\\PtxShm.DLL\n"
            "  AppID: SZ {40F88903-59B6-4006-8D8B-08AAD0E1A6D7}\n"
            "FwCShim.FirewallSettings\n"
            "  (default): SZ FirewallSettings Class\n"
            "FwCShim.FirewallSettings\\CLSID\n"
            "  (default): SZ {C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\n"
            "FwCShim.FirewallSettings\\CurVer\n"
            "  (default): SZ FwCShim.FirewallSettings.1\n"
            "FwCShim.FirewallSettings.1\n"
            "  (default): SZ FirewallSettings Class\n"
            "FwCShim.FirewallSettings.1\\CLSID\n"
            "  (default): SZ {C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\n"
            "CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\n"
            "  (default): SZ FirewallSettings Class\n"
            "  AppID: SZ {40F88903-59B6-4006-8D8B-08AAD0E1A6D7}\n"
            "CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\\InprocServer32\n"
            "  (default): SZ C:\\Program Files\\Halvex\\PTX\\PtxShm.dll\n"
            "  ThreadingModel: SZ Both\n"
            "CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\\ProgID\n"
            "  (default): SZ FwCShim.FirewallSettings.1\n"
            "CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\\Programmable\n"
            "CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\\TypeLib\n"
            "  (default): SZ {867DD2AC-CCC0-4365-9704-8A75F98C41AC}\n"
            "CLSID\\{C74C7A1D-476C-482A-B9D9-D76B50AFFFD4}\\VersionIndependentProgID\n"
            "  (default): SZ FwCShim.FirewallSettings\n");
  // The type library and interface entries are checked only for being present.
  EXPECT_FALSE(SubKeys(HKEY_CLASSES_ROOT, kLibraryKey).empty());
  EXPECT_FALSE(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, kInterfaceKey).empty());

  // The traffic monitor's script: free-threaded, without an AppID.
  dump.clear();
  for (const char16_t* key : {u"PtxShm.TrafficMonitor", u"PtxShm.TrafficMonitor.1", kMonitorClassKey})
    dump += ptxtest::RegistryDump(HKEY_CLASSES_ROOT, key);
  EXPECT_EQ(dump,
            "PtxShm.TrafficMonitor\n"
            "  (default): SZ TrafficMonitor Class\n"
            "PtxShm.TrafficMonitor\\CLSID\n"
            "  (default): SZ {5B2BB965-9043-498C-B60E-C0379DC0BBD4}\n"
            "PtxShm.TrafficMonitor\\CurVer\n"
            "  (default): SZ PtxShm.TrafficMonitor.1\n"
            "PtxShm.TrafficMonitor.1\n"
            "  (default): SZ TrafficMonitor Class\n"
            "PtxShm.TrafficMonitor.1\\CLSID\n"
            "  (default): SZ {5B2BB965-9043-498C-B60E-C0379DC0BBD4}\n"
            "CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}\n"
            "  (default): SZ TrafficMonitor Class\n"
            "CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}\\InprocServer32\n"
            "  (default): SZ C:\\Program Files\\Halvex\\PTX\\PtxShm.dll\n"
            "  ThreadingModel: SZ Free\n"
            "CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}\\ProgID\n"
            "  (default): SZ PtxShm.TrafficMonitor.1\n"
            "CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}\\Programmable\n"
            "CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}\\TypeLib\n"
            "  (default): SZ {867DD2AC-CCC0-4365-9704-8A75F98C41AC}\n"
            "CLSID\\{5B2BB965-9043-498C-B60E-C0379DC0BBD4}\\VersionIndependentProgID\n"
            "  (default): SZ PtxShm.TrafficMonitor\n");
}

TEST_F(PtxShmModule, UnregistrationLeavesOnlyTheAppIdAndClassRootsAndNoTypeLibrary) {
  // The roots of type libraries and interfaces that every Windows machine has.
  for (const char16_t* root : {u"TypeLib", u"Interface"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, root, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A snapshot of the root's subkeys before registering; whatever appears afterwards is what
  // registration left behind.
  const std::set<std::u16string> before = SubKeys(HKEY_CLASSES_ROOT, u"");
  ASSERT_EQ(Register(), S_OK);
  ASSERT_EQ(Unregister(), S_OK);
  std::set<std::u16string> left = SubKeys(HKEY_CLASSES_ROOT, u"");
  for (const auto& name : before) left.erase(name);
  // AppID and CLSID remain as new roots, and the checks below expect both to be empty.
  EXPECT_EQ(left, (std::set<std::u16string>{u"AppID", u"CLSID"}));
  // Registering wrote entries under both roots, and unregistering is expected to take all of them
  // out.
  EXPECT_TRUE(SubKeys(HKEY_CLASSES_ROOT, u"TypeLib").empty());
  EXPECT_TRUE(SubKeys(HKEY_CLASSES_ROOT, u"Interface").empty());
  EXPECT_TRUE(SubKeys(HKEY_CLASSES_ROOT, u"AppID").empty());
  EXPECT_TRUE(SubKeys(HKEY_CLASSES_ROOT, u"CLSID").empty());
  EXPECT_TRUE(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, kLibraryKey).empty());
  EXPECT_TRUE(ptxtest::RegistryDump(HKEY_CLASSES_ROOT, kInterfaceKey).empty());
}

TEST_F(PtxShmModule, ClassObjectsComeFromTheMapOnceAndHoldTheLibraryWhileObjectsLive) {
  // A non-null sentinel, so the check below shows that a refused call writes nullptr to the out
  // pointer.
  void* none = reinterpret_cast<void*>(1);
  // The test expects this class id to be refused by this module.
  EXPECT_EQ(ClassObject(CLSID_HvPersonalFirewallApp, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ClassObject(CLSID_FirewallSettings, IID_IClassFactory, nullptr), E_POINTER);
  ATL::CComPtr<IClassFactory> first;
  ATL::CComPtr<IClassFactory> second;
  ASSERT_EQ(ClassObject(CLSID_FirewallSettings, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(ClassObject(CLSID_FirewallSettings, IID_IClassFactory, reinterpret_cast<void**>(&second)), S_OK);
  // Both requests return the same factory object, so it is made once and handed out again.
  EXPECT_EQ(first.p, second.p);
  ATL::CComPtr<IHvFWSettings> object;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_IHvFWSettings, reinterpret_cast<void**>(&object)), S_OK);
  // A live object keeps the DLL loaded.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  object.Release();
  first->LockServer(TRUE);
  // After the object is gone, a server lock on its own still keeps the DLL loaded.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  first->LockServer(FALSE);
  first.Release();
  second.Release();
  // Only with the lock undone and both factory references released may the DLL unload.
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// One method of IHvFWSettings called directly, with empty inputs and the result object.
struct DirectCall {
  const char16_t* name;
  // The DISPID that GetIDsOfNames is expected to give for name.
  DISPID id;
  UINT inputs;  // arguments before the result object (or before the result, without one)
  bool takesResultObject;
  // Calls the method directly with VT_EMPTY for each input and the given result object, storing
  // its answer in the LONG.
  std::function<HRESULT(IHvFWSettings*, VARIANT, LONG*)> call;
};

// Lists the 33 methods with DISPIDs 2 to 34 in order; DISPID 1, SetCallback, is checked on its own
// after the loop.
std::vector<DirectCall> DirectCalls() {
  // Zero-initialised, so its type is VT_EMPTY; the lambdas capture it by value.
  const VARIANT e{};  // VT_EMPTY
  using S = IHvFWSettings;
  return {
      {u"GetState", 2, 0, true, [](S* s, VARIANT d, LONG* r) { return s->GetState(d, r); }},
      {u"GetDrawerList", 3, 0, true, [](S* s, VARIANT d, LONG* r) { return s->GetDrawerList(d, r); }},
      {u"GetReenablePeriods", 4, 0, true, [](S* s, VARIANT d, LONG* r) { return s->GetReenablePeriods(d, r); }},
      {u"as_SetState", 5, 2, true, [e](S* s, VARIANT d, LONG* r) { return s->as_SetState(e, e, d, r); }},
      {u"GetSecurityLevel", 6, 0, true, [](S* s, VARIANT d, LONG* r) { return s->GetSecurityLevel(d, r); }},
      {u"SetSecurityLevel", 7, 1, true, [e](S* s, VARIANT d, LONG* r) { return s->SetSecurityLevel(e, d, r); }},
      {u"GetSmartRecomendations", 8, 0, true,
       [](S* s, VARIANT d, LONG* r) { return s->GetSmartRecomendations(d, r); }},
      {u"SetSmartRecomendations", 9, 5, true,
       [e](S* s, VARIANT d, LONG* r) { return s->SetSmartRecomendations(e, e, e, e, e, d, r); }},
      {u"GetEventLog", 10, 0, true, [](S* s, VARIANT d, LONG* r) { return s->GetEventLog(d, r); }},
      {u"SetEventLog", 11, 9, true,
       [e](S* s, VARIANT d, LONG* r) { return s->SetEventLog(e, e, e, e, e, e, e, e, e, d, r); }},
      {u"as_GetProgramPermissions", 12, 0, true,
       [](S* s, VARIANT d, LONG* r) { return s->as_GetProgramPermissions(d, r); }},
      {u"as_AddProgram", 13, 4, true, [e](S* s, VARIANT d, LONG* r) { return s->as_AddProgram(e, e, e, e, d, r); }},
      {u"EditProgram", 14, 4, true, [e](S* s, VARIANT d, LONG* r) { return s->EditProgram(e, e, e, e, d, r); }},
      {u"RemovePrograms", 15, 1, true, [e](S* s, VARIANT d, LONG* r) { return s->RemovePrograms(e, d, r); }},
      {u"as_GetIPAddresses", 16, 0, true, [](S* s, VARIANT d, LONG* r) { return s->as_GetIPAddresses(d, r); }},
      {u"AddIPAddress", 17, 6, true,
       [e](S* s, VARIANT d, LONG* r) { return s->AddIPAddress(e, e, e, e, e, e, d, r); }},
      {u"EditIPAddress", 18, 7, true,
       [e](S* s, VARIANT d, LONG* r) { return s->EditIPAddress(e, e, e, e, e, e, e, d, r); }},
      {u"RemoveIPAddresses", 19, 1, true, [e](S* s, VARIANT d, LONG* r) { return s->RemoveIPAddresses(e, d, r); }},
      {u"as_GetSystemServices", 20, 0, true, [](S* s, VARIANT d, LONG* r) { return s->as_GetSystemServices(d, r); }},
      {u"AddSystemService", 21, 10, true,
       [e](S* s, VARIANT d, LONG* r) { return s->AddSystemService(e, e, e, e, e, e, e, e, e, e, d, r); }},
      {u"EditSystemService", 22, 11, true,
       [e](S* s, VARIANT d, LONG* r) { return s->EditSystemService(e, e, e, e, e, e, e, e, e, e, e, d, r); }},
      {u"RemoveSystemServices", 23, 1, true,
       [e](S* s, VARIANT d, LONG* r) { return s->RemoveSystemServices(e, d, r); }},
      {u"as_GetIntrusionDetection", 24, 0, true,
       [](S* s, VARIANT d, LONG* r) { return s->as_GetIntrusionDetection(d, r); }},
      {u"EditIntrusionDetection", 25, 2, true,
       [e](S* s, VARIANT d, LONG* r) { return s->EditIntrusionDetection(e, e, d, r); }},
      {u"ResetToDefaults", 26, 0, false, [](S* s, VARIANT, LONG* r) { return s->ResetToDefaults(r); }},
      {u"IsResetToDefaults", 27, 0, false,
       [](S* s, VARIANT, LONG* r) {
         // The method answers with a VARIANT_BOOL, which is widened into the LONG so it compares
         // with Invoke's result; true gives -1.
         VARIANT_BOOL answer = VARIANT_FALSE;
         const HRESULT hr = s->IsResetToDefaults(&answer);
         *r = answer;
         return hr;
       }},
      {u"IsRemotePortVisible", 28, 0, false,
       [](S* s, VARIANT, LONG* r) {
         VARIANT_BOOL answer = VARIANT_FALSE;
         const HRESULT hr = s->IsRemotePortVisible(&answer);
         *r = answer;
         return hr;
       }},
      {u"as_GetIPReputation", 29, 0, true, [](S* s, VARIANT d, LONG* r) { return s->as_GetIPReputation(d, r); }},
      {u"EditIPReputation", 30, 2, true, [e](S* s, VARIANT d, LONG* r) { return s->EditIPReputation(e, e, d, r); }},
      {u"RemoveIPReputation", 31, 1, true, [e](S* s, VARIANT d, LONG* r) { return s->RemoveIPReputation(e, d, r); }},
      {u"EnableIPReputation", 32, 1, true, [e](S* s, VARIANT d, LONG* r) { return s->EnableIPReputation(e, d, r); }},
      {u"GetHips", 33, 0, true, [](S* s, VARIANT d, LONG* r) { return s->GetHips(d, r); }},
      {u"SetHips", 34, 2, true, [e](S* s, VARIANT d, LONG* r) { return s->SetHips(e, e, d, r); }},
  };
}

// Registers the module and creates the settings object, then for each method compares a call
// through IDispatch by name with the direct vtable call.
TEST_F(PtxShmModule, InvokeByNameAnswersAsTheDirectCallOfEveryMethod) {
  ASSERT_EQ(Register(), S_OK);
  ATL::CComPtr<IHvFWSettings> settings;
  // Created through COM from the registration just written.
  ASSERT_EQ(settings.CoCreateInstance(CLSID_FirewallSettings, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(settings.QueryInterface(&dispatch), S_OK);
  const auto calls = DirectCalls();
  ASSERT_EQ(calls.size(), 33u);  // and SetCallback below
  for (const DirectCall& c : calls) {
    // Names the method in any failure message.
    SCOPED_TRACE(Utf8(c.name));
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, c.id);

    ptxtest::ScriptResult byName(ResultNames());
    // Invoke takes the arguments last first, so the result object, which is the last parameter,
    // sits at index 0 and the inputs stay VT_EMPTY; as_SetState, for example, gets three
    // arguments: the result object and then two empties.
    std::vector<VARIANT> arguments(c.inputs + (c.takesResultObject ? 1 : 0));  // VT_EMPTY, last argument first
    if (c.takesResultObject) arguments[0] = byName.AsVariant();
    // With no arguments the array pointer is null, as for the methods without a result object.
    DISPPARAMS params{arguments.empty() ? nullptr : arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    ATL::CComVariant answer;
    EXCEPINFO exception{};
    const HRESULT invoked =
        dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &answer, &exception, nullptr);

    // A second result object, so the by-name call and the direct call each write their own and the
    // two can be compared.
    ptxtest::ScriptResult direct(ResultNames());
    LONG result = 0;
    // Methods without a result object get an empty variant that their lambda ignores.
    const HRESULT called = c.call(settings, c.takesResultObject ? direct.AsVariant() : ATL::CComVariant(), &result);
    // When the direct call succeeds, Invoke must return S_OK with the same LONG as its answer.
    if (SUCCEEDED(called)) {
      EXPECT_EQ(invoked, S_OK);
      EXPECT_EQ(NumberOf(answer), result);
    } else {
      // When it fails, Invoke reports DISP_E_EXCEPTION and carries the HRESULT in scode; the
      // caller owns the EXCEPINFO strings, so they are freed here.
      EXPECT_EQ(invoked, DISP_E_EXCEPTION);
      EXPECT_EQ(exception.scode, called);
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
    }
    // Both calls must write the same properties and the same error message.
    EXPECT_EQ(byName.Puts(), direct.Puts());
    EXPECT_EQ(TextOf(byName.Value(u"bstrErrorMessage")), TextOf(direct.Value(u"bstrErrorMessage")));
  }
  // SetCallback takes the object and answers nothing.
  ptxtest::CallbackRecorder callback;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR name[] = {const_cast<LPOLESTR>(u"SetCallback")};
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // SetCallback has DISPID 1, below all the methods in the list.
  EXPECT_EQ(id, 1);
  ATL::CComVariant argument(callback.Dispatch());
  DISPPARAMS params{&argument, nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"TrafficMonitor")};
  // The traffic monitor's name is not one the settings object's dispatch knows.
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  // The switches queued above hold the object until their tasks are done.
  dispatch.Release();
  settings.Release();
  EXPECT_TRUE(ptxtest::Eventually([&] { return CanUnloadNow() == S_OK; }));
}

// The traffic monitor's script names have the DISPIDs of its interface's slots, and a call by
// name answers as the direct call.
TEST_F(PtxShmModule, TheTrafficMonitorIsCalledByName) {
  ASSERT_EQ(Register(), S_OK);
  ATL::CComPtr<IPtxpWebTrafficStat> monitor;
  ASSERT_EQ(monitor.CoCreateInstance(CLSID_TrafficMonitor, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  const char16_t* const names[] = {u"GlobalValue", u"ChangeTrafficGraphType", u"Update",
                                   u"TrafficGraph", u"PieGraph",               u"PieData",
                                   u"Applications", u"RTL",                    u"LoadString"};
  // expected starts at 1 and grows by one for each name, so the names take DISPIDs 1 to 9 in this
  // order; LoadString is 9 and TrafficGraph is 4, as the Invoke calls below use.
  for (DISPID expected = 1; const char16_t* name : names) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR asked[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(monitor->GetIDsOfNames(IID_NULL, asked, 1, LOCALE_USER_DEFAULT, &id), S_OK) << Utf8(name);
    EXPECT_EQ(id, expected++) << Utf8(name);
  }
  // A settings method's name, which the monitor does not know.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"SetState")};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(monitor->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);

  // The same argument goes to the call by name and to the direct call.
  ATL::CComVariant text(21105);
  DISPPARAMS params{&text, nullptr, 1, 0};
  ATL::CComVariant byName;
  // DISPID 9 is LoadString.
  ASSERT_EQ(monitor->Invoke(9, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &byName, nullptr, nullptr),
            S_OK);
  ATL::CComVariant direct;
  ASSERT_EQ(monitor->LoadString(text, &direct), S_OK);
  EXPECT_EQ(byName, direct);
  ATL::CComBSTR graph;
  ASSERT_EQ(monitor->get_TrafficGraph(&graph), S_OK);
  ATL::CComVariant graphByName;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // DISPID 4, TrafficGraph, is read as a property with no arguments.
  ASSERT_EQ(monitor->Invoke(4, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &graphByName, nullptr,
                            nullptr),
            S_OK);
  // The property read by name matches the BSTR read directly once that BSTR is wrapped in a
  // variant.
  EXPECT_EQ(graphByName, ATL::CComVariant(graph));
}

}  // namespace
