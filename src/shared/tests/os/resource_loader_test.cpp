/*
 * Tests the resource loader. It finds the L10N library under the install folder recorded in HKLM,
 * or under a default folder, loads it, and frees it on destruction. Each test resets the runtime
 * resource binding before and after, and reads strings from the module with language 1033. The
 * tests check where the library is taken from, its contents, the path length limit, and the error
 * logged when loading fails.
 */
#include "shared/os/resource_loader.h"

#include "shared/logging/logging.h"
#include "shared/os/rt_mui.h"

#include "shared/tests/logging/log_fixture.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {


void SetInstallDir(const std::u16string& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size includes the terminating zero.
  RegSetValueExW(key, u"Install Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

std::u16string StringResource(HMODULE module, UINT id) {
  std::u16string text;
  RtMuiImpl::LoadStringToCString(text, module, id, 1033);
  return text;
}

// Each test binds the runtime resource library anew, on its own machine (it has none).
class ResourceLoader : public ptxtest::LogMachineTest {
 protected:
  // Resetting on both sides keeps another test's binding from being reused or left behind.
  ResourceLoader() { RtMuiImpl::ResetForTesting(); }
  ~ResourceLoader() override { RtMuiImpl::ResetForTesting(); }
};

TEST_F(ResourceLoader, LoadsTheLibraryOfTheInstallFolderAndFreesItAtTheEnd) {
  const struct {
    const char* what;
    const char16_t* installDir;  // null: none recorded
    const char16_t* folder;      // where the library is found
  } cases[] = {
      {"no install folder recorded: Program Files", nullptr, ptxtest::kInstallFolder},
      {"the recorded install folder", u"C:\\Apps\\Firewall", u"C:\\Apps\\Firewall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's key, so the first case has no recorded folder.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX");
    if (c.installDir != nullptr) {
      SetInstallDir(c.installDir);
      // A library in the default folder is not the one taken.
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), ptxtest::kInstallFolder, u"L10N.dll");
    }
    const std::u16string installed =
        ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), c.folder, u"L10N.dll");
    HMODULE module = nullptr;
    {
      CResourceLoader loader;
      module = loader.GetModule();
      ASSERT_NE(module, nullptr);
      // The module is the library at the expected path, not the probe in the default folder.
      EXPECT_EQ(module, GetModuleHandleW(installed.c_str()));
      // String 103 reads "System" only in the L10N library.
      EXPECT_EQ(StringResource(module, 103), u"System");
    }
    // The loader's destructor freed the library, so no handle remains.
    EXPECT_EQ(GetModuleHandleW(installed.c_str()), nullptr) << "freed with the loader";
  }
}

TEST_F(ResourceLoader, APathThatDoesNotFitIsNotCutToOneThatDoes) {
  // "<folder>\\L10N.DLL" of 259 characters fits; of 260 it does not, and cut to fit it
  // would name "L10N.DL".
  for (const std::size_t pathLength : {MAX_PATH - 1, MAX_PATH}) {
    SCOPED_TRACE(pathLength);
    // 3 characters for "C:\" and 9 for "\L10N.DLL" make the full path exactly pathLength long; for
    // 259 that is 247 'f's.
    const std::u16string folder = u"C:\\" + std::u16string(pathLength - 3 - 9, u'f');
    SetInstallDir(folder);
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), folder, u"L10N.DLL");
    // A library under the cut name, which a truncating loader would find.
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), folder, u"L10N.DL");
    const CResourceLoader loader;
    EXPECT_EQ(loader.GetModule() != nullptr, pathLength < MAX_PATH);
  }
}

// The texts whose readers replace words in them or read them as numbers.
TEST_F(ResourceLoader, TextsCarryTheWordsTheirReadersReplace) {
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
  CResourceLoader loader;
  ASSERT_NE(loader.GetModule(), nullptr);
  const struct {
    UINT id;
    std::u16string_view words;  // each "%...%" word must be in the text
  } placeholders[] = {
      {1073, u"%minutes%"},          {21301, u"%port_number%"}, {21302, u"%protocol%%port_number%"},
      {21326, u"%remote_address%"}, {21327, u"%program%"},     {21333, u"%signature%%process%"},
      {2101, u"%ip%%program%"},      {2121, u"%signature%"},   {2122, u"%program%"},
      {21204, u"%gatewatip%"},       {21205, u"%mask%"},       {21206, u"%macaddress%"},
  };
  for (const auto& p : placeholders) {
    SCOPED_TRACE(p.id);
    const std::u16string text = StringResource(loader.GetModule(), p.id);
    // at sits on a word's opening '%', and end is one past the next '%', so each step checks one
    // "%word%". For "%protocol%%port_number%" the words span 0 to 9 and 10 to 22.
    for (std::size_t at = 0; at < p.words.size();) {
      const std::size_t end = p.words.find(u'%', at + 1) + 1;
      EXPECT_NE(text.find(p.words.substr(at, end - at)), std::u16string::npos);
      at = end;
    }
  }
  // These texts are read as numbers, so each must be non-empty decimal digits with no leading
  // zero.
  for (const UINT id : {21000u, 21001u, 21002u, 21003u, 2131u, 2132u}) {
    SCOPED_TRACE(id);
    const std::u16string size = StringResource(loader.GetModule(), id);
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(size.find_first_not_of(u"0123456789"), std::u16string::npos);
    EXPECT_NE(size.front(), u'0');
  }
  for (const UINT id : {103u, 104u, 105u, 106u, 107u, 108u, 115u, 124u, 139u, 140u, 1071u, 1072u, 1142u, 10326u,
                        20002u, 21109u, 21110u, 21149u, 21700u, 21701u, 21702u, 21703u, 21704u, 21705u, 21706u}) {
    EXPECT_FALSE(StringResource(loader.GetModule(), id).empty()) << id;
  }
  // Every id from 20101 through 20136 must have a text.
  for (UINT id = 20101; id <= 20136; ++id) EXPECT_FALSE(StringResource(loader.GetModule(), id).empty()) << id;
}

// The failure is logged in a child process of its own, which logs through the file logger.
TEST_F(ResourceLoader, ALibraryThatCannotBeLoadedIsLoggedAndLeavesNoModule) {
  // The threadsafe style reruns the test program for the child instead of forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool noBaseFolder;
    const char16_t* logged;
  } cases[] = {
      {"missing from the install folder", false,
       u"Failed to load L10N from C:\\Program Files\\Halvex\\PTX\\L10N.DLL"},
      // Without a folder the bare name is not looked for along the search path, even
      // though the current folder holds a library of that name.
      {"no install folder at all", true, u"Failed to load L10N from L10N.DLL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The child exits 0 only if it got no module and the engine log holds the expected error line.
    // The empty pattern accepts any output.
    EXPECT_EXIT(
        {
          if (c.noBaseFolder) {
            // Replacing Program Files with a file leaves no folder to build the path from.
            const auto programFiles = Host(u"C:\\Program Files");
            std::filesystem::remove_all(programFiles);
            std::ofstream(programFiles) << "not a folder";
            // Puts a library in the current folder, where the loader must not look.
            ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), u"C:\\Work", u"L10N.dll");
            SetCurrentDirectoryW(u"C:\\Work");
          }
          ETWLogging::SetLogIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
          const CResourceLoader loader;
          const auto log = LogText(std::u16string(ptxtest::kEngineLogFolder) + u"PtxEvt000.log");
          const bool logged = log && log->find(u"(Error)$  " + std::u16string(c.logged) + u"\r\n") != std::u16string::npos;
          std::exit(loader.GetModule() == nullptr && logged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
