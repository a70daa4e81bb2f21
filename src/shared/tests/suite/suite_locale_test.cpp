/*
 * Tests the suite's string lookups: GetProductName, CHvQARNLocale2's Initialize and LoadString,
 * and _APPIDToResUIDLL. The fixture installs the resource libraries in C:\Suite and C:\Product and
 * records their paths under ApplicationInfo in the 64-bit view. It resets RtMuiImpl before and
 * after each case, so no loaded state carries across cases. The cases cover the product name with
 * and without the OEM library, placeholder substitution, and the numeric error each call returns.
 */
#include "shared/os/rt_mui.h"
#include "shared/suite/suite_locale.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/suite/suite_machine.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>

namespace shared_test {
namespace {

constexpr char16_t kSuite[] = u"C:\\Suite";
constexpr char16_t kProduct[] = u"C:\\Product";
// The trailing backslash lets an application id be appended to name its subkey.
const std::u16string kInfoKey = u"SOFTWARE\\Halvex\\Vesc\\Settings\\ApplicationInfo\\";

// The suite's and the firewall's resource libraries installed and recorded as the
// installer does; the OEM resource library only where a test puts it.
class SuiteLocale : public ptxtest::MachineTest {
 protected:
  SuiteLocale() {
    // Drops anything RtMuiImpl holds from an earlier case; the destructor does it again.
    RtMuiImpl::ResetForTesting();
    Install(PTX_VESCRES_LIBRARY, kSuite, u"VescRes.dll");
    Install(PTX_VESCUI_LIBRARY, kSuite, u"VescUI.dll");
    // Installed without a registry entry; HvOemRes.dll comes only from InstallOemResources.
    Install(PTX_OEMUI_LIBRARY, kSuite, u"OemUI.dll");
    // The installed path, written as the PTX ResDll value and passed to Initialize.
    productResources_ = Install(PTX_PTXRES_LIBRARY, kProduct, u"PtxRes.dll");
    SetText(HKEY_LOCAL_MACHINE, kInfoKey + u"vesc", u"ResDll", u"C:\\Suite\\VescRes.dll", KEY_WOW64_64KEY);
    SetText(HKEY_LOCAL_MACHINE, kInfoKey + u"vesc", u"UIDll", u"C:\\Suite\\VescUI.dll", KEY_WOW64_64KEY);
    SetText(HKEY_LOCAL_MACHINE, kInfoKey + u"PTX", u"ResDll", productResources_, KEY_WOW64_64KEY);
  }
  ~SuiteLocale() override { RtMuiImpl::ResetForTesting(); }

  static std::u16string Install(const char* built, const char16_t* folder, const char16_t* name) {
    return ptxtest::InstallLibrary(ptxtest::BuildFile(built), folder, name);
  }
  static void InstallOemResources() {
    // The 1033 subfolder of the product folder, where the next GetProductName finds it.
    Install(PTX_HVOEMRES_LIBRARY, u"C:\\Product\\1033", u"HvOemRes.dll");
  }

  std::u16string productResources_;
};

TEST_F(SuiteLocale, TheProductNameTakesTheCompanyOfTheOemLibraryWhenThereIsOne) {
  std::u16string name;
  GetProductName(name);
  EXPECT_EQ(name, u"Halvex Software Personal Firewall");
  InstallOemResources();
  GetProductName(name);
  EXPECT_EQ(name, u"Halvex Personal Firewall");
}

TEST_F(SuiteLocale, WithoutTheSuitesStringsTheBuiltInNameIsGiven) {
  ptxtest::LogCapture log;
  // With the PTX key gone, _APPIDToResUIDLL fails with 2 and the earlier text is replaced by the
  // built-in name.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kInfoKey + u"PTX").c_str(), KEY_WOW64_64KEY, 0);
  std::u16string name = u"earlier";
  GetProductName(name);
  EXPECT_EQ(name, kBuiltInProductName);
  // The suite's entries there, the firewall's library missing.
  SetText(HKEY_LOCAL_MACHINE, kInfoKey + u"PTX", u"ResDll", u"C:\\Product\\Missing.dll", KEY_WOW64_64KEY);
  // The recorded library does not exist, so LoadString fails with 126 and the built-in name is
  // given again.
  GetProductName(name);
  EXPECT_EQ(name, kBuiltInProductName);
  const auto lines = log.Lines();
  // Other lines may come in between, so only the first and last are checked.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (ptxtest::LogLine{4, u"GetProductName", "_APPIDToResUIDLL failed with error = 2"}));
  EXPECT_EQ(lines.back(), (ptxtest::LogLine{4, u"GetProductName",
                                            "CHvQARNLocale2::LoadString(IDS_PRODUCT_NAME...) failed with error = 126"}));
}

TEST_F(SuiteLocale, PlaceholdersAreReplacedByTheirValues) {
  CHvQARNLocale2 locale;
  ASSERT_EQ(locale.Initialize(productResources_.c_str(), 0), 0u);
  WCHAR buffer[64];
  // Names are a comma-separated list of %-delimited placeholders, matched to values by position. A
  // count mismatch or an odd number of percent signs answers 13, and a substituted value is not
  // expanded again.
  struct Case {
    const char16_t* names;
    std::initializer_list<LPCWSTR> values;
    DWORD result;
    std::u16string text;
  } cases[] = {
      {nullptr, {}, 0, u"%COMPANY_NAME_NEUTRAL% Personal Firewall"},
      {u"%COMPANY_NAME_NEUTRAL%", {u"Maker"}, 0, u"Maker Personal Firewall"},
      // A company of one blank: the placeholder goes, the blank after it stays.
      {u"%COMPANY_NAME_NEUTRAL%", {u" "}, 0, u" Personal Firewall"},
      {u"%COMPANY_NAME_NEUTRAL%", {u"%COMPANY_NAME_NEUTRAL%%COMPANY_NAME_NEUTRAL%"}, 0,
       u"%COMPANY_NAME_NEUTRAL%%COMPANY_NAME_NEUTRAL% Personal Firewall"},
      {u"%COMPANY_NAME_NEUTRAL%,%OTHER%", {u"Maker"}, 13, u""},      // two names, one value
      {u"%COMPANY_NAME_NEUTRAL%,%OTHER", {u"A", u"B"}, 13, u""},     // odd percent signs
      {u"%COMPANY_NAME_NEUTRAL%%X%", {u"A"}, 13, u""},               // four signs, one name
      {u"%", {}, 0, u"%COMPANY_NAME_NEUTRAL% Personal Firewall"},    // one sign: as loaded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names != nullptr ? plat::Utf16ToUtf8(c.names) : "none");
    // Set before each call so that a case expecting text shows LoadString wrote it.
    buffer[0] = u'x';
    EXPECT_EQ(locale.LoadString(100, buffer, 64, c.names, c.values), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::u16string(buffer), c.text);
    }
  }
}

TEST_F(SuiteLocale, ErrorsOfTheLocale) {
  CHvQARNLocale2 locale;
  WCHAR buffer[64] = {};
  // Before Initialize, loading and LoadString both answer 575.
  EXPECT_EQ(locale._LoadResourceDll(), 575u);
  EXPECT_EQ(locale.LoadString(100, buffer, 64), 575u);
  // A path without a backslash and an empty path both answer 3.
  EXPECT_EQ(locale.Initialize(u"NoBackslash.dll", 0), 3u);
  EXPECT_EQ(locale.Initialize(u"", 0), 3u);
  ASSERT_EQ(locale.Initialize(productResources_.c_str(), 0), 0u);
  // An id the library lacks answers 1168.
  EXPECT_EQ(locale.LoadString(4242, buffer, 64), 1168u);
  // The text has 40 characters: it needs a buffer of 41.
  EXPECT_EQ(locale.LoadString(100, buffer, 40), 122u);
  // A failed load leaves an empty string.
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(locale.LoadString(100, buffer, 41), 0u);
  CHvQARNLocale2 oddMode;
  ASSERT_EQ(oddMode.Initialize(productResources_.c_str(), 2), 0u);
  // Mode 2 initialises, but LoadString then answers 50.
  EXPECT_EQ(oddMode.LoadString(100, buffer, 64), 50u);
  // Without the suite's entries nothing is initialised.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kInfoKey + u"vesc").c_str(), KEY_WOW64_64KEY, 0);
  // Re-initialising without the vesc entries fails with 2 and leaves the locale unusable, so
  // LoadString is back to 575.
  EXPECT_EQ(locale.Initialize(productResources_.c_str(), 0), 2u);
  EXPECT_EQ(locale.LoadString(100, buffer, 64), 575u);
}

TEST_F(SuiteLocale, TheSuitesOwnLibrariesServeWithoutAPathAndTheKindsAreRead) {
  CHvQARNLocale2 locale;
  // A null path makes the suite's own libraries serve; their string 100 carries the same
  // placeholder.
  ASSERT_EQ(locale.Initialize(nullptr, 0), 0u);
  WCHAR buffer[64] = {};
  EXPECT_EQ(locale.LoadString(100, buffer, 64, u"%COMPANY_NAME_NEUTRAL%", {u"Halvex"}), 0u);
  EXPECT_EQ(std::u16string(buffer), u"Halvex Total Security");

  // kAppUIDll reads the UIDll value of the vesc key.
  EXPECT_EQ(_APPIDToResUIDLL(u"vesc", buffer, 64, kAppUIDll), 0u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Suite\\VescUI.dll");
  // A null buffer answers 87, a help file that is not recorded answers 2, and a 5-character
  // buffer, too short for the path, answers 234.
  EXPECT_EQ(_APPIDToResUIDLL(u"vesc", nullptr, 64, kAppResDll), 87u);
  EXPECT_EQ(_APPIDToResUIDLL(u"vesc", buffer, 64, kAppHelpFile), 2u);
  EXPECT_EQ(_APPIDToResUIDLL(u"vesc", buffer, 5, kAppResDll), 234u);
}

}  // namespace
}  // namespace shared_test
