/*
 * Tests ATL's registrar scripts and the module's own registration against the registry. ReadText
 * and KeyExists read back what a script or DllRegisterServer wrote, and Braced gives a GUID's
 * registry form. The fixture tests register with a CRegObject and check types, values and
 * replacements. They then unregister and check which keys go and which stay under NoRemove,
 * ForceRemove and keys owned by others. Later tests cover flawed scripts, per-user registration, a
 * proxy-stub key left in place, and IDispatch lookup that needs the type library registered.
 */
#include "test_interfaces.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Reads a string or expandable string value, or the key's default value when name is null. Any
// failure gives nullopt, including a missing key, another type or a value over 512 characters;
// RegGetValueW expands environment strings and ends the text with a terminator.
std::optional<std::u16string> ReadText(HKEY root, const std::u16string& key, const char16_t* name = nullptr) {
  WCHAR buffer[512];
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::u16string(buffer);
}

// True only if the key can be opened for reading; the handle is closed at once.
bool KeyExists(HKEY root, const std::u16string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// StringFromGUID2 writes the 38-character braced form plus its terminator, the form registry keys
// use for class and library ids.
std::u16string Braced(REFGUID guid) {
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

class Registrar : public ptxtest::MachineTest {
 protected:
  // Both run a script text through the registrar with whatever replacements were added.
  HRESULT Register(const char16_t* script) { return registrar_.StringRegister(script); }
  HRESULT Unregister(const char16_t* script) { return registrar_.StringUnregister(script); }

  ATL::CRegObject registrar_;
};

// NoRemove keys stay on unregister, and ForceRemove takes Test away with all below it. Value types
// are s text, e expandable text, d number, b hex bytes and m multi-string. %% gives a literal
// percent, %SUB% and %Name% are replaced, and a doubled quote is one quote.
constexpr const char16_t* kScript = uR"(
HKLM
{
  NoRemove Software
  {
    NoRemove Halvex
    {
      ForceRemove Test = s 'Product'
      {
        val Folder = e '%%SystemRoot%%\%SUB%'
        val Count = d '0x10'
        val Blob = b '0102FF'
        val Names = m 'one\0two'
        val Quote = s 'it''s'
        Kept
        {
          val Mode = d '3'
        }
      }
      Plain
      {
        val Name = s '%Name%'
      }
    }
  }
}
)";

TEST_F(Registrar, AScriptWritesItsKeysAndRemovesThemAgain) {
  registrar_.AddReplacement(u"SUB", u"System32");
  // Names of replacements ignore case; a replaced text is taken as it stands, quotes and
  // all (a module path may hold one).
  registrar_.AddReplacement(u"name", u"ptx's");
  ASSERT_EQ(Register(kScript), S_OK);

  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test"), u"Product");
  DWORD type = 0;
  DWORD size = 0;
  // Read with RRF_NOEXPAND and no buffer to learn the stored type without expanding it.
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test", u"Folder", RRF_RT_ANY | RRF_NOEXPAND, &type,
                         nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  DWORD count = 0;
  size = sizeof count;
  RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test", u"Count", RRF_RT_REG_DWORD, nullptr, &count, &size);
  // d '0x10' is written as the number 16.
  EXPECT_EQ(count, 16u);
  BYTE blob[8] = {};
  size = sizeof blob;
  RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test", u"Blob", RRF_RT_REG_BINARY, nullptr, blob, &size);
  // b '0102FF' gives three bytes, the last 0xFF.
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(blob[2], 0xFF);
  char16_t names[16] = {};
  size = sizeof names;
  RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test", u"Names", RRF_RT_REG_MULTI_SZ, nullptr, names, &size);
  // size is in bytes; halving it gives 9 characters: one, a terminator, two, and the closing
  // double terminator.
  EXPECT_EQ(std::u16string(names, size / 2), std::u16string(u"one\0two\0\0", 9));
  // The doubled quote became one.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test", u"Quote"), u"it's");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Plain", u"Name"), u"ptx's");

  // Someone else's key below a plain key keeps it; the ForceRemove key goes whole.
  HKEY foreign = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Plain\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &foreign, nullptr);
  RegCloseKey(foreign);
  ASSERT_EQ(Unregister(kScript), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Test"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Plain\\Other"));
  // The plain key's value goes even though the key itself stays.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Plain", u"Name"), std::nullopt);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Halvex"));  // NoRemove
}

TEST_F(Registrar, FlawedScriptsWriteNothing) {
  const char16_t* flawed[] = {
      u"HKLM { Software { val Name = s 'unclosed } }",
      u"HKXX { Software }",
      u"HKLM { Software { val Count = d 'ten' } }",
      u"HKLM { Software { val Name = s '%Unknown%' } }",
      u"HKLM { val Name = s 'value without key' }",
  };
  for (const char16_t* script : flawed) {
    // Each flawed script fails with DISP_E_EXCEPTION; printing the script names the failing case.
    EXPECT_EQ(Register(script), DISP_E_EXCEPTION) << plat::Utf16ToUtf8(script);
    // A failed script leaves no Software\Name key behind.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Name"));
  }
  ASSERT_EQ(Register(u"HKCU { Gone = s 'x' }"), S_OK);
  // The Delete keyword removes a key during registration.
  ASSERT_EQ(Register(u"HKCU { Delete Gone }"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Gone"));
}

TEST_F(Registrar, TheModuleRegistersItsClassesAppIdAndTypeLibrary) {
  WCHAR module[1024];
  GetModuleFileNameW(nullptr, module, 1024);
  const std::u16string classKey = u"CLSID\\" + Braced(CLSID_ServerCalculator);
  const std::u16string libraryKey = u"TypeLib\\" + Braced(LIBID_CalculatorLib) + u"\\1.0";

  ASSERT_EQ(_AtlModule.DllRegisterServer(), S_OK);
  // The image registering is this test's program: its path goes in quotes, as a command
  // line would need it.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32"), u"\"" + std::u16string(module) + u"\"");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, classKey, u"AppID"), u"{50585450-0007-0000-0000-0000000000A1}");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u"AppID\\ptx_com_tests", u"AppID"), u"{50585450-0007-0000-0000-0000000000A1}");
  // The type library path under win64 is stored without quotes.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, libraryKey + u"\\0\\win64"), std::u16string(module));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, u"Interface\\" + Braced(IID_ICalculator) + u"\\TypeLib"),
            Braced(LIBID_CalculatorLib));

  ASSERT_EQ(_AtlModule.DllUnregisterServer(), S_OK);
  // Unregistering removes the class, AppID, type library and interface keys but keeps the shared
  // CLSID root.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\ptx_com_tests"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\" + Braced(LIBID_CalculatorLib)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Interface\\" + Braced(IID_ICalculator)));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
}

TEST_F(Registrar, AnInterfaceAProxyStubLibraryMarshalsKeepsItThroughTheTypeLibrary) {
  const std::u16string interfaceKey = u"Interface\\" + Braced(IID_ICalculator);
  const std::u16string proxyStub = u"{50585450-0007-0000-0000-0000000000B1}";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (interfaceKey + u"\\ProxyStubClsid32").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size counts bytes with the terminator: 38 characters plus one, times two, is 78.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(proxyStub.c_str()),
                 static_cast<DWORD>((proxyStub.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);

  ASSERT_EQ(_AtlModule.DllRegisterServer(), S_OK);
  // A proxy-stub entry already present survives both registration and unregistration; only the
  // TypeLib subkey the module adds is removed.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, interfaceKey + u"\\ProxyStubClsid32"), proxyStub);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, interfaceKey + u"\\TypeLib"), Braced(LIBID_CalculatorLib));

  ASSERT_EQ(_AtlModule.DllUnregisterServer(), S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, interfaceKey + u"\\ProxyStubClsid32"), proxyStub);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, interfaceKey + u"\\TypeLib"));
}

TEST_F(Registrar, PerUserRegistrationGoesBelowTheUsersClasses) {
  ATL::AtlSetPerUserRegistration(true);
  // The flag is reset before hr is checked, so a failed assertion cannot leave later tests
  // registering per user.
  const HRESULT hr = _AtlModule.DllRegisterServer(FALSE);
  ATL::AtlSetPerUserRegistration(false);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\" + Braced(CLSID_ServerCalculator)));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\" + Braced(CLSID_ServerCalculator)));
}

TEST_F(Registrar, DispatchOfAModuleClassNeedsItsRegisteredTypeLibrary) {
  ComScope com;
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add")};
  DISPID id = 0;
  // Before registration the dispatch object cannot find its type library, so name lookup fails.
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), TYPE_E_LIBNOTREGISTERED);

  ASSERT_EQ(_AtlModule.DllRegisterServer(), S_OK);
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // Invoke takes arguments last first: args[0] is b = 2 and args[1] is a = 40, so Add returns 42.
  VARIANT args[2];
  args[0].vt = args[1].vt = VT_I4;
  args[0].lVal = 2;   // b
  args[1].lVal = 40;  // a
  DISPPARAMS params{args, nullptr, 2, 0};
  ATL::CComVariant result;
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.lVal, 42);
  // GetIDsOfNames accepts only IID_NULL as its interface argument; any other fails with
  // DISP_E_UNKNOWNINTERFACE.
  EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL == IID_ICalculator ? IID_NULL : IID_ICalculator, names, 1, 0, &id),
            DISP_E_UNKNOWNINTERFACE);
  // Unregisters so later tests again find no type library.
  _AtlModule.DllUnregisterServer();
}

}  // namespace
