/*
 * Tests how CHvUtil finds, loads and binds HvUtil.dll on a simulated machine. HostedHvUtil makes
 * C:\Host the host program folder. Each case places built libraries in folders and sets values
 * under the Platform key, then loads a fresh binding and probes its entries to see which build was
 * bound. The order checked is: the host folder, then the folder hvutil64_install_dir names, then
 * the newest version folder under the common folder, then the common folder itself. Load may
 * record the chosen folder in the registry, and LoadFrom and BindTable are checked as separate
 * steps.
 */
#include "shared/suite/hv_util.h"
#include "shared/tests/suite/suite_machine.h"

#include <hvutil/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace shared_test {
namespace {

constexpr char16_t kHostFolder[] = u"C:\\Host";
constexpr char16_t kCommonFolder[] = u"C:\\Program Files\\Common Files\\Halvex\\Platform";
// The highest version folder these tests create, so it wins any version search it takes part in.
constexpr char16_t kNewest[] = u"C:\\Program Files\\Common Files\\Halvex\\Platform\\hvutil\\1,2,3,4";
constexpr char16_t kPlatformKey[] = u"SOFTWARE\\Halvex\\Platform";

// The binding with the host program in a folder of the machine.
class HostedHvUtil : public CHvUtil {
 protected:
  // Points the first searched folder at a folder of the simulated machine.
  std::u16string HostProgramFolder() override { return kHostFolder; }
};

class HvUtilBinding : public ptxtest::MachineTest {
 protected:
  // Installs a build output into the folder under the name HvUtil.dll.
  static void Put(const char* builtFile, const std::u16string& folder) {
    ptxtest::InstallLibrary(ptxtest::BuildFile(builtFile), folder, u"HvUtil.dll");
  }
  // Which library was bound: "full", "no hardware id" or "none".
  static std::string Bound(CHvUtil& util) {
    // Builds are told apart by their exports. Without IsCSModeOn nothing counts as bound, and the
    // PTX_HVUTIL_NO_HARDWARE_ID build is expected to lack HvGetHardwareID.
    if (util.IsCSModeOn() == nullptr) return "none";
    return util.HvGetHardwareID() != nullptr ? "full" : "no hardware id";
  }

  // The fixture's own binding, for tests that use one machine for the whole test.
  HostedHvUtil util;
};

TEST_F(HvUtilBinding, TheFoldersAreSearchedInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    DWORD result;
    std::string bound;
  };
  // Each case puts one build where the search should stop and a different build in a folder it
  // must not reach, so the bound build shows which folder won.
  const Case cases[] = {
      {"beside the host program, before the folder the registry names",
       [] {
         Put(PTX_HVUTIL_STAND_IN, kHostFolder);
         Put(PTX_HVUTIL_NO_HARDWARE_ID, u"C:\\Suite\\Util");
         SetText(HKEY_LOCAL_MACHINE, kPlatformKey, u"hvutil64_install_dir", u"C:\\Suite\\Util");
       },
       0, "full"},
      {"the folder the registry names, before the version folders",
       [] {
         Put(PTX_HVUTIL_NO_HARDWARE_ID, u"C:\\Suite\\Util");
         Put(PTX_HVUTIL_STAND_IN, kNewest);
         SetText(HKEY_LOCAL_MACHINE, kPlatformKey, u"hvutil64_install_dir", u"C:\\Suite\\Util");
       },
       0, "no hardware id"},
      {"a registry value naming a folder without the library is passed over",
       [] {
         Put(PTX_HVUTIL_STAND_IN, kNewest);
         SetText(HKEY_LOCAL_MACHINE, kPlatformKey, u"hvutil64_install_dir", u"C:\\Nowhere");
       },
       0, "full"},
      {"the newest version folder, before the common folder itself",
       [] {
         Put(PTX_HVUTIL_NO_HARDWARE_ID, kCommonFolder);
         Put(PTX_HVUTIL_NO_HARDWARE_ID, u"C:\\Program Files\\Common Files\\Halvex\\Platform\\hvutil\\1,2,3,3");
         Put(PTX_HVUTIL_STAND_IN, kNewest);
       },
       0, "full"},
      {"the common folder the registry names, itself",
       [] {
         Put(PTX_HVUTIL_NO_HARDWARE_ID, u"C:\\Shared");
         SetText(HKEY_LOCAL_MACHINE, kPlatformKey, u"CommonFiles Dir", u"C:\\Shared\\");
       },
       0, "no hardware id"},
      {"nowhere", [] {}, ERROR_MOD_NOT_FOUND, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own machine root, so files and registry values from earlier cases do not
    // leak into it.
    ptxtest::ScopedMachineRoot machine;
    c.arrange();
    HostedHvUtil fresh;
    EXPECT_EQ(fresh.Load(), c.result);
    EXPECT_EQ(Bound(fresh), c.bound);
    // A second Load must return the same code and keep the library already bound.
    EXPECT_EQ(fresh.Load(), c.result) << "a second load keeps what the first bound";
  }
}

// Only with administrators enabled does a successful load record its version folder in
// hvutil64_install_dir. With the setting disabled or absent, the value stays unset.
TEST_F(HvUtilBinding, AnAdministratorWritesTheVersionFolderBack) {
  for (const char* administrators : {"enabled", "disabled", "absent"}) {
    SCOPED_TRACE(administrators);
    ptxtest::ScopedMachineRoot machine;
    plat::SetMachineSetting("administrators", administrators);
    Put(PTX_HVUTIL_STAND_IN, kNewest);
    HostedHvUtil fresh;
    ASSERT_EQ(fresh.Load(), 0u);
    const auto written = ReadText(kPlatformKey, u"hvutil64_install_dir");
    if (std::string(administrators) == "enabled") {
      EXPECT_EQ(written, kNewest);
    } else {
      EXPECT_EQ(written, std::nullopt);
    }
  }
}

TEST_F(HvUtilBinding, TheTableHoldsTheFiftyTwoEntriesInTheirOrder) {
  ASSERT_EQ(CHvUtil::kEntryNames.size(), 52u);
  EXPECT_STREQ(CHvUtil::kEntryNames[CHvUtil::kHvModulePathFromCLSIDW], "HvModulePathFromCLSIDW");
  EXPECT_STREQ(CHvUtil::kEntryNames[CHvUtil::kHvShellExecute], "HvShellExecute");
  EXPECT_STREQ(CHvUtil::kEntryNames[CHvUtil::kHvGetHardwareID], "HvGetHardwareID");
  EXPECT_STREQ(CHvUtil::kEntryNames[CHvUtil::kIsCSModeOn], "IsCSModeOn");
  EXPECT_STREQ(CHvUtil::kEntryNames[CHvUtil::kGetCPUVendorID], "GetCPUVendorID");

  // Before a load nothing is bound; the stand-in exports the five the product calls.
  EXPECT_EQ(util.GetEntry(CHvUtil::kHvGetHardwareID), nullptr);
  Put(PTX_HVUTIL_STAND_IN, kHostFolder);
  ASSERT_EQ(util.Load(), 0u);
  std::vector<std::string> bound;
  // Walks every entry id below kEntryCount and collects the names of the bound ones, in table
  // order.
  for (std::size_t id = 0; id < CHvUtil::kEntryCount; ++id) {
    if (util.GetEntry(static_cast<CHvUtil::EntryId>(id)) != nullptr) bound.push_back(CHvUtil::kEntryNames[id]);
  }
  EXPECT_EQ(bound, (std::vector<std::string>{"HvShellExecute", "HvGetHardwareID", "HvBeginCSMonitor",
                                             "HvEndCSMonitor", "IsCSModeOn"}));
  // The buffer holds the 260 characters the call is told it may use. Both calls are expected to
  // return 0.
  WCHAR id[260] = {};
  EXPECT_EQ(util.HvGetHardwareID()(id, 260, 3902), 0u);
  EXPECT_EQ(util.HvShellExecute()(u"https://example.test/help"), 0u);
}

TEST_F(HvUtilBinding, LoadFromTellsWhatIsMissing) {
  EXPECT_EQ(util.LoadFrom(u"C:\\Nowhere"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(util.LoadFrom(nullptr), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // nothing beside the host
  // The folder is 263 characters long, so LoadFrom reports the name as too long rather than as not
  // found.
  EXPECT_EQ(util.LoadFrom((u"C:\\" + std::u16string(260, u'x')).c_str()), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  Put(PTX_HVUTIL_STAND_IN, u"C:\\Util");
  // A trailing backslash on the folder is accepted.
  EXPECT_EQ(util.LoadFrom(u"C:\\Util\\"), 0u);
  EXPECT_EQ(util.HvGetHardwareID(), nullptr) << "LoadFrom loads; BindTable binds";
  EXPECT_TRUE(util.BindTable());
  EXPECT_NE(util.HvGetHardwareID(), nullptr);
}

TEST_F(HvUtilBinding, TheNewestVersionFolderIsFound) {
  const std::u16string hvutil = std::u16string(kCommonFolder) + u"\\hvutil";
  // Folder names count as four numbers. Here 1,2,3,10 beats 1,2,3,3 although it sorts lower as
  // text, while 2,0,0 with three parts and 3,0,0,x with a non-number are not chosen despite being
  // larger.
  for (const char* folder : {"C/Program Files/Common Files/Halvex/Platform/hvutil/1,2,3,3",
                             "C/Program Files/Common Files/Halvex/Platform/hvutil/0,9,9,9",
                             "C/Program Files/Common Files/Halvex/Platform/hvutil/1,2,3,10",
                             "C/Program Files/Common Files/Halvex/Platform/hvutil/2,0,0",
                             "C/Program Files/Common Files/Halvex/Platform/hvutil/3,0,0,x"}) {
    std::filesystem::create_directories(HostPath(folder));
  }
  std::filesystem::create_directories(HostPath("C/Program Files/Common Files/Halvex/Platform/hvutil"));
  { std::ofstream(HostPath("C/Program Files/Common Files/Halvex/Platform/hvutil/9,9,9,9")) << "a file"; }
  WCHAR found[MAX_PATH] = {};
  EXPECT_TRUE(CHvUtil::FindLatestVersionFolder(hvutil.c_str(), found, MAX_PATH));
  EXPECT_EQ(std::u16string(found), hvutil + u"\\1,2,3,10");
  EXPECT_FALSE(CHvUtil::FindLatestVersionFolder(u"C:\\Nowhere", found, MAX_PATH));
  // An empty folder path finds nothing.
  EXPECT_FALSE(CHvUtil::FindLatestVersionFolder(u"", found, MAX_PATH));
  // A 10-character buffer cannot hold the found path, so the search reports failure.
  EXPECT_FALSE(CHvUtil::FindLatestVersionFolder(hvutil.c_str(), found, 10));
}

}  // namespace
}  // namespace shared_test
