#include "providers/tests/provider_fixture.h"

#include "idl/ptx_shim.h"

#include <hvlwapi/provider_store.h>
#include <win32/files/machine.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <string>

namespace provider_test {
namespace {

// The deliverable installed where the installer puts it, and its exports.
class Registration : public ProviderTest {
 protected:
  void LoadDeliverable() {
    // path_ is kept so it can be compared with the path the suite stores.
    path_ = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVPTXPPV_LIBRARY), u"C:\\Program Files\\Halvex\\PTX",
                                    u"HvPtxPPv.dll");
    library_.reset(LoadLibraryW(path_.c_str()));
    ASSERT_NE(library_, nullptr);
  }
  // A missing export fails the expectation and returns E_UNEXPECTED, so the test can go on.
  HRESULT Call(const char* name) {
    const auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), name));
    EXPECT_NE(entry, nullptr) << name;
    return entry != nullptr ? entry() : E_UNEXPECTED;
  }

  std::u16string path_;
  ptxtest::UniqueLibrary library_;
};

TEST_F(Registration, TheSuiteHoldsTheProviderWholeUntilItIsUnregistered) {
  ASSERT_NO_FATAL_FAILURE(InstallLightWeightApi());
  ASSERT_NO_FATAL_FAILURE(LoadDeliverable());
  EXPECT_EQ(GetProcAddress(library_.get(), "DllGetClassObject"), nullptr) << "no class factory";
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  auto providers = hvlwapi::StoredProviders();
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].name, u"PTX");
  EXPECT_TRUE(plat::EqualsNoCase(providers[0].path, path_)) << plat::Utf16ToUtf8(providers[0].path);
  EXPECT_EQ(providers[0].handlerClass, CLSID_FirewallSettings);
  ASSERT_EQ(providers[0].types.size(), 1u);
  EXPECT_EQ(providers[0].types[0].id, u"0F167695-3F7C-421c-89E8-40544CE9D1A1");
  // The entry's eight leading bytes are stored as zeros.
  EXPECT_EQ(providers[0].types[0].head, (std::array<BYTE, 8>{})) << "eight zero bytes before the pointer";

  EXPECT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(hvlwapi::StoredProviders().empty());
  const auto record = LightWeightApiRecord();
  EXPECT_EQ(record.registered, (std::vector<std::u16string>{u"PTX"}));
  EXPECT_EQ(record.unregistered, (std::vector<std::u16string>{u"PTX"}));
}

// A process that has never bound the lightweight API: once bound, the library stays in
// the process for as long as the deliverable does.
using RegistrationFailures = Registration;

TEST_F(RegistrationFailures, AFailedRegistrationIsAnsweredAndAnUninstallGoesOn) {
  // The test's own provider object, with a binding of its own.
  ASSERT_NO_FATAL_FAILURE(LoadDeliverable());
  const HMODULE module = library_.get();
  // No lightweight API library where the suite says it is: nothing can be bound.
  const std::u16string empty = u"C:\\Program Files\\Halvex\\VescGone";
  HKEY suite = nullptr;
  // KEY_WOW64_64KEY writes the 64-bit view of the suite key. The size below is (length + 1) × 2
  // bytes, so it includes the NUL.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Vesc", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &suite, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(suite, u"Install Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty.c_str()),
                 static_cast<DWORD>((empty.size() + 1) * 2));
  // Registration fails with E_FAIL, yet unregistering still answers S_OK.
  EXPECT_EQ(provider_.DllRegisterServer(module), E_FAIL);
  EXPECT_EQ(provider_.DllUnregisterServer(), S_OK);
  RegDeleteValueW(suite, u"Install Dir");
  RegCloseKey(suite);

  // One that refuses: its answer, and nothing kept.
  ASSERT_NO_FATAL_FAILURE(InstallLightWeightApi());
  plat::SetMachineSetting("hvlwapi_register_result", "0x80070005");
  EXPECT_EQ(provider_.DllRegisterServer(module), E_ACCESSDENIED);
  EXPECT_TRUE(hvlwapi::StoredProviders().empty());
  // Cleared so that the final registration can succeed.
  plat::SetMachineSetting("hvlwapi_register_result", std::nullopt);

  // Without a module handle.
  EXPECT_EQ(provider_.DllRegisterServer(nullptr), static_cast<HRESULT>(0x80070057));
  EXPECT_TRUE(hvlwapi::StoredProviders().empty());
  EXPECT_EQ(provider_.DllRegisterServer(module), S_OK) << "once the library is there and willing";
  EXPECT_EQ(hvlwapi::StoredProviders().size(), 1u);
}

TEST(ProtectionTypeEntries, HoldEightZeroBytesAndThenTheIdsAddress) {
  const providers::ProtectionTypeEntry entry;
  const auto* bytes = static_cast<const BYTE*>(entry.Data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;
  const auto read = hvlwapi::ReadTypeEntries(entry.Data(), 1);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, providers::kProtectionTypeId);
}

}  // namespace
}  // namespace provider_test
