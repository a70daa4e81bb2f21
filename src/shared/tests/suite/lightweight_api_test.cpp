/*
 * Tests CHvLightWeightAPIWrapper against libraries installed as HvLWAPI.DLL in the folder that the
 * fixture records as the Vesc "Install Dir". One case installs a library that records each call,
 * then reads that record back through the library's own export. The other case starts with no
 * library and then installs one that lacks an entry, and checks the wrapper's error codes, its
 * E_FAIL answers, the unloading and the logged lines.
 */
#include "shared/suite/lightweight_api.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/suite/suite_machine.h"

#include <hvlwapi/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <string>

namespace shared_test {
namespace {

constexpr char16_t kSuiteFolder[] = u"C:\\Suite";

class LightWeightApi : public ptxtest::MachineTest {
 protected:
  // Every case starts with C:\Suite recorded, so the wrapper looks for HvLWAPI.DLL there.
  LightWeightApi() { SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Vesc", u"Install Dir", kSuiteFolder); }

  // A VT_UI4 holds no resources, so the returned VARIANT needs no clearing.
  static VARIANT Count(ULONG value) {
    VARIANT count;
    VariantInit(&count);
    count.vt = VT_UI4;
    count.ulVal = value;
    return count;
  }

  CHvLightWeightAPIWrapper wrapper;
};

TEST_F(LightWeightApi, TheLibraryOfTheSuitesFolderIsBoundAtTheFirstReport) {
  const std::u16string path =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_STAND_IN), kSuiteFolder, u"HvLWAPI.DLL");
  // Both reports come before Init, so the library must be loaded by the first call, and Init
  // afterwards still answers 0.
  EXPECT_EQ(wrapper.ReportStatisticData(u"PTX\\Activity", u"Blocked", Count(3), 0), S_OK);
  EXPECT_EQ(wrapper.NotifyProtectionStatusChange(u"PTX"), S_OK);
  EXPECT_EQ(wrapper.Init(), 0u);
  // LoadLibraryW on a module that is already loaded gives that module's handle, so the export
  // reads what the wrapper's calls stored.
  ptxtest::UniqueLibrary library(LoadLibraryW(path.c_str()));
  hvlwapi_stand_in::Record record;
  reinterpret_cast<hvlwapi_stand_in::RecordFn>(GetProcAddress(library.get(), hvlwapi_stand_in::kRecordExport))(&record);
  ASSERT_EQ(record.statistics.size(), 1u);
  EXPECT_EQ(record.statistics[0], (std::pair<std::u16string, std::u16string>{u"PTX\\Activity", u"Blocked"}));
  EXPECT_EQ(record.notices, std::vector<std::u16string>{u"PTX"});
}

TEST_F(LightWeightApi, ALibraryWithoutAnEntryIsNotKept) {
  ptxtest::LogCapture log;
  EXPECT_EQ(wrapper.Init(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVLWAPI_INCOMPLETE), kSuiteFolder, u"HvLWAPI.DLL");
  // The library loads but lacks an export: ERROR_PROC_NOT_FOUND, a failure that adds no line to
  // the expected log.
  EXPECT_EQ(wrapper.Init(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(wrapper.ReportStatisticData(u"PTX\\Activity", u"Blocked", Count(1), 0), E_FAIL);
  EXPECT_EQ(wrapper.NotifyProtectionStatusChange(u"PTX"), E_FAIL);
  // A library without its entries is freed again.
  EXPECT_EQ(GetModuleHandleW(u"C:\\Suite\\HvLWAPI.DLL"), nullptr) << "unloaded again";

  const auto failures = log.Lines();
  const std::vector<ptxtest::LogLine> expected = {
      {4, u"CHvLightWeightAPIWrapper::Init", "LoadLibrary:HvLWAPI.DLL failed, error code:126"},
      {4, u"CHvLightWeightAPIWrapper::ReportStatisticData",
       "ReportStatisticData failed, m_pReportStaticData pointer is null"},
      {4, u"CHvLightWeightAPIWrapper::NotifyProtectionStatusChange",
       "NotifyProtectionStatusChange failed, m_pNotifyProtectionStatusChange pointer is null"},
  };
  // The lines must match exactly, in order, all at level 4.
  EXPECT_EQ(failures, expected);
}

}  // namespace
}  // namespace shared_test
