/*
 * Tests COM class activation against a simulated machine registry and a simulated library loader.
 * Classes are registered with SetClassesText under CLSID and AppID keys. The Activation fixture
 * installs FakeLibraries through SetLibraryCalls so loads, exports and frees can be counted, and
 * frees all libraries before removing that hook. Cases cover in-process servers, local server and
 * surrogate lookup, class objects registered in the process, hand-loaded libraries and ProgID
 * lookup, plus a table of failing activations and the HRESULTs they must give.
 */
#include "libs/com_probe.h"
#include "test_interfaces.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/text/casefold.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Some tests register this class, but TestDllGetClassObject does not serve it, so a library asked
// for it answers CLASS_E_CLASSNOTAVAILABLE.
const CLSID kUnservedClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C2");
// Never given a registry key in these tests.
const CLSID kUnregisteredClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C3");

std::u16string ClassKey(REFCLSID clsid) {
  // 39 holds the braced 38-character GUID text and its terminating null.
  WCHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return std::u16string(u"CLSID\\") + text;
}

// Server libraries simulated in the process: "C:\Servers\Calc.dll" exports the test
// program's DllGetClassObject and DllCanUnloadNow, "C:\Servers\Empty.dll" nothing.
struct FakeLibraries {
  static inline int loads = 0;
  static inline int frees = 0;
  // Made-up handle values, only compared, never used as real modules.
  static inline const HMODULE kServer = reinterpret_cast<HMODULE>(0x10000);
  static inline const HMODULE kEmpty = reinterpret_cast<HMODULE>(0x20000);

  // Counts every attempt; Calc.dll and Alert.dll both stand for the test server, and an unknown
  // path fails with ERROR_MOD_NOT_FOUND, which activation reports as
  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND).
  static HMODULE Load(LPCWSTR path) {
    ++loads;
    if (plat::EqualsNoCase(path, u"C:\\Servers\\Calc.dll") || plat::EqualsNoCase(path, u"C:\\Servers\\Alert.dll"))
      return kServer;
    if (plat::EqualsNoCase(path, u"C:\\Servers\\Empty.dll")) return kEmpty;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Only the server handle has exports, so activation through Empty.dll finds no DllGetClassObject
  // and fails with CO_E_ERRORINDLL.
  static FARPROC Find(HMODULE module, LPCSTR name) {
    if (module != kServer) return nullptr;
    if (std::string_view(name) == "DllGetClassObject") return reinterpret_cast<FARPROC>(&TestDllGetClassObject);
    if (std::string_view(name) == "DllCanUnloadNow") return reinterpret_cast<FARPROC>(&TestDllCanUnloadNow);
    return nullptr;
  }
  static BOOL Free(HMODULE) {
    ++frees;
    return TRUE;
  }
};

class Activation : public ptxtest::MachineTest {
 protected:
  Activation() {
    // The counters are static and would otherwise carry over from earlier tests.
    FakeLibraries::loads = FakeLibraries::frees = 0;
    // Static so the table stays alive after the constructor returns; the destructor uninstalls it.
    static const plat::com::LibraryCalls calls{&FakeLibraries::Load, &FakeLibraries::Find, &FakeLibraries::Free};
    plat::com::SetLibraryCalls(&calls);
  }
  ~Activation() override {
    // Libraries are freed while the fake calls are still installed, so these frees reach
    // FakeLibraries::Free.
    CoFreeAllLibraries();
    plat::com::SetLibraryCalls(nullptr);
  }

  ComScope com_;
};

// Not a fixture test: the probe library is built and installed as a file, so the fake loader is
// not involved.
TEST(ActivationOfLibraries, AnInProcessServerLibraryIsLoadedThroughTheRegistry) {
  ptxtest::ScopedMachineRoot root;
  ComScope com;
  const std::u16string library =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_COM_PROBE), u"C:\\Program Files\\Probe");
  SetClassesText(ClassKey(CLSID_Probe) + u"\\InprocServer32", nullptr, library);
  ATL::CComPtr<IProbe> probe;
  ASSERT_EQ(probe.CoCreateInstance(CLSID_Probe), S_OK);
  LONG answer = 0;
  ASSERT_EQ(probe->Answer(&answer), S_OK);
  EXPECT_EQ(answer, 42);
  EXPECT_NE(GetModuleHandleW(library.c_str()), nullptr);
}

TEST_F(Activation, AnInProcessClassIsCreatedThroughTheRegistry) {
  SetClassesText(ClassKey(CLSID_ServerCalculator) + u"\\InprocServer32", nullptr, u"C:\\Servers\\Calc.dll");
  ATL::CComPtr<ICalculator> first;
  ASSERT_EQ(first.CoCreateInstance(CLSID_ServerCalculator), S_OK);
  LONG sum = 0;
  ASSERT_EQ(first->Add(20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  ATL::CComPtr<ICalculator> second;
  ASSERT_EQ(CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&second)), S_OK);
  EXPECT_EQ(FakeLibraries::loads, 1);  // loaded once, kept by COM

  // Unused libraries go only when the server agrees (no object left).
  CoFreeUnusedLibraries();
  EXPECT_EQ(FakeLibraries::frees, 0);
  first.Release();
  second.Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(FakeLibraries::frees, 1);
}

struct ActivationFailure {
  const char* name;
  const CLSID* clsid;
  const char16_t* serverKey;  // below the class's key; null: no key at all
  const char16_t* serverPath;
  DWORD context;
  HRESULT expected;
};

class ActivationFailures : public Activation, public ::testing::WithParamInterface<ActivationFailure> {};

TEST_P(ActivationFailures, GiveTheHomeErrors) {
  const ActivationFailure& f = GetParam();
  if (f.serverKey != nullptr) SetClassesText(ClassKey(*f.clsid) + f.serverKey, nullptr, f.serverPath);
  // Starts non-null so the check below proves that a failed activation sets the out-pointer to
  // null.
  IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(CoCreateInstance(*f.clsid, nullptr, f.context, IID_IUnknown, reinterpret_cast<void**>(&object)),
            f.expected);
  EXPECT_EQ(object, nullptr);
}

// Each row's name becomes its test name. A request for a local server finds no LocalServer32 entry
// and gives REGDB_E_CLASSNOTREG even when an InprocServer32 one exists, and a quoted program path
// with -Embedding but no library beside it gives CO_E_SERVER_EXEC_FAILURE.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivationFailures,
    ::testing::Values(
        ActivationFailure{"Unregistered", &kUnregisteredClass, nullptr, nullptr, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        ActivationFailure{"LibraryServesOtherClasses", &kUnservedClass, u"\\InprocServer32", u"C:\\Servers\\Calc.dll",
                          CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
        ActivationFailure{"LibraryMissing", &kUnservedClass, u"\\InprocServer32", u"C:\\Servers\\Gone.dll",
                          CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        ActivationFailure{"NoClassObjectExport", &kUnservedClass, u"\\InprocServer32", u"C:\\Servers\\Empty.dll",
                          CLSCTX_ALL, CO_E_ERRORINDLL},
        ActivationFailure{"InProcessOnlyForLocalRequest", &kUnservedClass, u"\\InprocServer32",
                          u"C:\\Servers\\Calc.dll", CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        ActivationFailure{"LocalServerWithoutLibrary", &kUnservedClass, u"\\LocalServer32",
                          u"\"C:\\Servers\\Nothing Here.exe\" -Embedding", CLSCTX_ALL, CO_E_SERVER_EXEC_FAILURE}),
    [](const ::testing::TestParamInfo<ActivationFailure>& info) { return info.param.name; });

TEST_F(Activation, ALocalServerIsServedByItsLibraryOrByTheClassesOfItsService) {
  // A program's classes come from the library of the same name beside it.
  SetClassesText(ClassKey(CLSID_ServerCalculator) + u"\\LocalServer32", nullptr, u"C:\\Servers\\Alert.exe /Automation");
  // Alert.dll must exist beside the program in the host tree for the lookup to pick it; its
  // content does not matter, as loading goes through FakeLibraries.
  std::filesystem::create_directories(HostPath("C/Servers"));
  std::ofstream(HostPath("C/Servers/Alert.dll")) << "library";
  ATL::CComPtr<ICalculator> fromProgram;
  EXPECT_EQ(fromProgram.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), S_OK);

  // A service's classes come from the library of a class that shares its AppID.
  const std::u16string appId = u"{50585450-0007-0000-0000-0000000000A2}";
  SetClassesText(ClassKey(kUnservedClass), u"AppID", appId);
  SetClassesText(u"AppID\\" + appId, u"LocalService", u"TestSvc");
  SetClassesText(ClassKey(CLSID_ServerCalculator), u"AppID", appId);
  // Calc.dll is reached for kUnservedClass only through the shared AppID, and it does not serve
  // that class.
  SetClassesText(ClassKey(CLSID_ServerCalculator) + u"\\InprocServer32", nullptr, u"C:\\Servers\\Calc.dll");
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kUnservedClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CLASS_E_CLASSNOTAVAILABLE);  // the library was found and asked
}

TEST_F(Activation, AnInProcessServerRunInASurrogateServesLocalRequests) {
  SetClassesText(ClassKey(CLSID_ServerCalculator) + u"\\InprocServer32", nullptr, u"C:\\Servers\\Calc.dll");
  ATL::CComPtr<ICalculator> calculator;
  // An InprocServer32 entry alone does not serve a local request.
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);

  const std::u16string appId = u"{50585450-0007-0000-0000-0000000000A3}";
  SetClassesText(ClassKey(CLSID_ServerCalculator), u"AppID", appId);
  // Adding a DllSurrogate value under the class's AppID lets the in-process library serve local
  // requests.
  SetClassesText(u"AppID\\" + appId, u"DllSurrogate", u"");
  ASSERT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  LONG sum = 0;
  EXPECT_EQ(calculator->Add(1, 2, &sum), S_OK);
  EXPECT_EQ(sum, 3);
}

TEST_F(Activation, ClassObjectsRegisteredInTheProcessServeWhileNotSuspended) {
  ATL::CComPtr<IClassFactory> factory;
  // The test program's own class factory is taken directly, without loading any library.
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ServerCalculator, factory, CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  ATL::CComPtr<ICalculator> calculator;
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator), REGDB_E_CLASSNOTREG);  // suspended
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  calculator.Release();

  // The last server-process reference suspends the class objects, as at home.
  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator), REGDB_E_CLASSNOTREG);
  // Resumed so that the REGDB_E_CLASSNOTREG after revocation below comes from the revoke, not from
  // suspension.
  CoResumeClassObjects();

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie can be revoked once; the second call finds nothing registered.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator), REGDB_E_CLASSNOTREG);

  // A single-use registration serves one client; a separate one only local requests.
  ASSERT_EQ(CoRegisterClassObject(CLSID_ServerCalculator, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie),
            S_OK);
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  calculator.Release();
  // The single-use registration was spent by the previous activation.
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
  CoRevokeClassObject(cookie);
  ASSERT_EQ(CoRegisterClassObject(CLSID_ServerCalculator, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE,
                                  &cookie),
            S_OK);
  // A REGCLS_MULTI_SEPARATE registration for CLSCTX_LOCAL_SERVER does not also serve in-process
  // requests.
  EXPECT_EQ(calculator.CoCreateInstance(CLSID_ServerCalculator, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  CoRevokeClassObject(cookie);
}

TEST_F(Activation, LibrariesLoadedByHandAreFreedByHandUnlessAutoFree) {
  HINSTANCE kept = CoLoadLibrary(const_cast<LPOLESTR>(u"C:\\Servers\\Calc.dll"), FALSE);
  ASSERT_EQ(kept, FakeLibraries::kServer);
  CoFreeUnusedLibraries();
  EXPECT_EQ(FakeLibraries::frees, 0);  // not auto-free: only CoFreeLibrary gives it back
  CoFreeLibrary(kept);
  EXPECT_EQ(FakeLibraries::frees, 1);

  HINSTANCE automatic = CoLoadLibrary(const_cast<LPOLESTR>(u"C:\\Servers\\Calc.dll"), TRUE);
  ASSERT_NE(automatic, nullptr);
  CoFreeUnusedLibraries();  // the server agrees: nothing of it is in use
  EXPECT_EQ(FakeLibraries::frees, 2);
  // A library that cannot be loaded gives a null handle.
  EXPECT_EQ(CoLoadLibrary(const_cast<LPOLESTR>(u"C:\\Servers\\Gone.dll"), TRUE), nullptr);
}

TEST_F(Activation, ProgIdsLeadToTheirClassThroughTheCurrentVersion) {
  WCHAR text[39];
  StringFromGUID2(CLSID_ServerCalculator, text, 39);
  SetClassesText(u"Test.Calculator.2\\CLSID", nullptr, text);
  SetClassesText(u"Test.Calculator\\CurVer", nullptr, u"Test.Calculator.2");
  CLSID clsid{};
  // The lookup ignores case and follows CurVer to Test.Calculator.2, whose CLSID key holds the
  // class.
  ASSERT_EQ(CLSIDFromProgID(u"test.calculator", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ServerCalculator);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Missing", &clsid), CO_E_CLASSSTRING);

  SetClassesText(ClassKey(CLSID_ServerCalculator) + u"\\ProgID", nullptr, u"Test.Calculator.2");
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_ServerCalculator, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Test.Calculator.2");
  // The ProgID text is allocated by COM and freed by the caller.
  CoTaskMemFree(progId);
}

}  // namespace
