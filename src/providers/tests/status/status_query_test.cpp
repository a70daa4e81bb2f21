/*
 * Drives the provider's protection-status query through table cases, arranging the simulated
 * machine before each one: the boot and shutdown settings, the automation API's enable category
 * and OEM values, the service state, the CfgUpdate registry flag, one extra simulated process and
 * the saved enableFirewall setting. Each case expects an HRESULT, whether one record was written,
 * and how many times the app was asked to enable the firewall. Arrange resets every fake the query
 * reads, because the fixture keeps that state from one case to the next. Separate tests cover a
 * missing API, a null count, the wrap of the 32-bit tick count and the conversion of product codes
 * to HRESULTs.
 */
#include "providers/tests/provider_fixture.h"

#include "shared/settings/ptx_settings.h"

#include <ptxtest/services.h>
#include <win32/files/machine.h>
#include <winsvc.h>

#include <cstdint>
#include <string>

namespace provider_test {
namespace {

using namespace std::chrono_literals;

// How the fake API answers the enable-firewall category. On and Off succeed with the firewall flag
// set or cleared. The other two fail the category with the service-not-running or the failed code.
enum class ApiAnswer { On, Off, ServiceNotRunning, Failed };

// One status query and the world it meets. The defaults: the firewall protection type,
// room for one record, a normal boot an hour ago, the API reporting the service down,
// the service stopped, nothing else in the way, and "enablefirewall" off in the file.
struct StatusCase {
  // Shown by SCOPED_TRACE, so a failing expectation names its case.
  const char* name;
  const char16_t* typeId = providers::kProtectionTypeId;
  // Passed in and out as the record count. A value of 0 is refused with kCode87.
  DWORD capacity = 1;
  // Passes a null record array instead of the local buffer.
  bool nullArray = false;
  // Written to the clean_boot machine setting. "1" suppresses the report and "2" does not.
  const char* cleanBoot = "0";
  bool shuttingDown = false;
  ApiAnswer api = ApiAnswer::ServiceNotRunning;
  std::optional<LONG> oemDisabled = std::nullopt;  // none: unreadable
  std::optional<LONG> oemService = std::nullopt;
  DWORD serviceState = SERVICE_STOPPED;
  // The time since boot that the query sees. The two tick cases show the grace period ends at
  // exactly 180,000 ms.
  std::chrono::nanoseconds upTime = 1h;
  bool cfgUpdate = false;
  const char16_t* otherProcess = nullptr;  // an image path among the machine's processes
  // Saved as enableFirewall. When it is 1, the query asks the app once to enable the firewall and
  // reports only if that call fails.
  DWORD enableFirewallSetting = 0;
  HRESULT appAnswer = S_OK;
  // Expected:
  HRESULT result = S_OK;
  // Whether count comes back as 1 with the record written, or as 0 with the array untouched.
  bool reported = true;
  // Number of enable calls expected, each carrying the value 1.
  std::size_t appEnables = 0;
};

// Id of the single extra simulated process. Because it is fixed, each case can remove whatever the
// previous case added.
constexpr DWORD kStatusOtherProcess = 0x7FFE0100;
// HRESULTs of product codes 87 (0x57) and 50 (0x32), each placed in the low bits of 0x80070000, as
// the ProductCodes test shows.
constexpr HRESULT kCode87 = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kCode50 = static_cast<HRESULT>(0x80070032);

class StatusQuery : public ProviderTest {
 protected:
  // Resets every input a case can change, so nothing carries over from the previous case. Its
  // ASSERTs abort only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Arrange(const StatusCase& c) {
    plat::SetMachineSetting("clean_boot", c.cleanBoot);
    plat::SetMachineSetting("shutting_down", c.shuttingDown ? "1" : "0");
    auto& enable = root_->categories[HVFWCONFIG_ENABLEFIREWALLSETTINGS];
    // Only ServiceNotRunning and Failed make the category fail. On and Off both succeed.
    enable.result = c.api == ApiAnswer::ServiceNotRunning ? HVERROR_SERVICE_NOT_RUNNING
                    : c.api == ApiAnswer::Failed          ? HVERROR_FAILED
                                                          : HVERROR_SUCCESS;
    // The flag is false only for Off. On, ServiceNotRunning and Failed all set it true.
    enable_->values[HVFW_ENABLE_SETTING_ENABLE_FIREWALL] = ATL::CComVariant(c.api != ApiAnswer::Off);
    // Cleared so that an absent optional leaves the OEM value missing, which the cases treat as
    // unreadable.
    oem_->values.clear();
    if (c.oemDisabled) oem_->values[HVFW_OEM_PROBLEM_DISABLED] = ATL::CComVariant(*c.oemDisabled);
    if (c.oemService) oem_->values[HVFW_OEM_PROBLEM_SERVICE] = ATL::CComVariant(*c.oemService);
    ptxtest::SetServiceState(u"HvPTXSvc", c.serviceState);
    // The key is created if it is missing, then the value is set to 1 or deleted, so a case
    // without cfgUpdate never sees an earlier case's flag.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (c.cfgUpdate) {
      const DWORD one = 1;
      RegSetValueExW(key, u"CfgUpdate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    } else {
      RegDeleteValueW(key, u"CfgUpdate");
    }
    RegCloseKey(key);
    plat::RemoveSimulatedProcess(kStatusOtherProcess);
    if (c.otherProcess != nullptr) plat::SetSimulatedProcess(kStatusOtherProcess, c.otherProcess);
    // Writes the case's enableFirewall through CPTXSettings::Save, which must answer S_OK for the
    // case to go on.
    CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
    settings.enableFirewall = c.enableFirewallSetting;
    ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
    // Clears the recorded enable calls, so the final check counts only this case's calls.
    app_->enables.clear();
    app_->enableAnswer = c.appAnswer;
  }
};

// The defaults are reported: the API says the service is not running, the service is stopped and
// an hour has passed since boot. Each other case changes one thing. Type ids match in either
// letter case. A wrong or missing id, a zero count or a null array fail before anything is
// written. A failed enable call still answers S_OK and reports.
TEST_F(StatusQuery, ReportsTheDisabledFirewallOnlyWhenItIsRealAndLasting) {
  ptxtest::InstallService(u"HvPTXSvc");
  const std::u16string lower = u"0f167695-3f7c-421c-89e8-40544ce9d1a1";
  const std::u16string upper = u"0F167695-3F7C-421C-89E8-40544CE9D1A1";
  const StatusCase cases[] = {
      {.name = "service down for good, setting off", .result = S_OK, .reported = true},
      {.name = "type id in lower case", .typeId = lower.c_str()},
      {.name = "type id in upper case", .typeId = upper.c_str()},
      {.name = "another type", .typeId = u"0F167695-3F7C-421c-89E8-40544CE9D1A2", .result = kCode50, .reported = false},
      {.name = "no type", .typeId = nullptr, .result = kCode87, .reported = false},
      {.name = "count 0", .capacity = 0, .result = kCode87, .reported = false},
      {.name = "no array", .nullArray = true, .result = kCode87, .reported = false},
      {.name = "fail-safe boot", .cleanBoot = "1", .reported = false},
      {.name = "safe mode with networking reports as usual", .cleanBoot = "2"},
      {.name = "shutting down", .shuttingDown = true, .reported = false},
      {.name = "firewall on", .api = ApiAnswer::On, .reported = false},
      {.name = "firewall off, OEM unreadable", .api = ApiAnswer::Off, .serviceState = SERVICE_RUNNING},
      {.name = "firewall off, OEM 0x103", .api = ApiAnswer::Off, .oemDisabled = 0x103, .serviceState = SERVICE_RUNNING,
       .reported = false},
      {.name = "firewall off, OEM 0x301", .api = ApiAnswer::Off, .oemDisabled = 0x301, .serviceState = SERVICE_RUNNING},
      {.name = "API fails", .api = ApiAnswer::Failed, .result = static_cast<HRESULT>(0x80070001), .reported = false},
      {.name = "service running after all", .serviceState = SERVICE_RUNNING, .reported = false},
      {.name = "service starting", .serviceState = SERVICE_START_PENDING, .reported = false},
      {.name = "tick 179,999", .upTime = 179999ms, .reported = false},
      {.name = "tick 180,000", .upTime = 180000ms},
      {.name = "configuration update", .cfgUpdate = true, .reported = false},
      {.name = "core installer runs", .otherProcess = u"C:\\Program Files\\Halvex\\Core\\HVXHIDIN.EXE", .reported = false},
      {.name = "another program runs", .otherProcess = u"C:\\Tools\\hvxhidin.exe.bak"},
      {.name = "OEM service 0x103", .oemService = 0x103, .reported = false},
      {.name = "OEM service 0x301", .oemService = 0x301},
      {.name = "setting on, the service starts", .enableFirewallSetting = 1, .reported = false, .appEnables = 1},
      {.name = "setting on, the start fails", .enableFirewallSetting = 1, .appAnswer = E_ACCESSDENIED, .appEnables = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Arrange(c));
    // Lives only for this iteration and gives the query c.upTime since boot.
    const OtherClock clock(c.upTime, this->clock());
    // Four sentinel DWORDs, so any write the query makes shows up as a changed value.
    DWORD records[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    DWORD count = c.capacity;
    EXPECT_EQ(provider_.QueryProtectionStatus(c.typeId, c.nullArray ? nullptr : records, &count), c.result);
    // count is written back on every path, errors included: 1 when a record was written and 0
    // otherwise.
    EXPECT_EQ(count, c.reported ? 1u : 0u);
    if (c.reported) {
      // A reported record fills two DWORDs, with 0x200 and 2.
      EXPECT_EQ(records[0], 0x200u);
      EXPECT_EQ(records[1], 2u);
    } else {
      EXPECT_EQ(records[0], 0xAAAAAAAAu) << "nothing written";
    }
    // The third DWORD stays untouched, so the query never writes past one record even when the
    // array is larger.
    EXPECT_EQ(records[2], 0xAAAAAAAAu) << "one record at most";
    EXPECT_EQ(app_->enables, std::vector<LONG>(c.appEnables, 1));
  }
  plat::RemoveSimulatedProcess(kStatusOtherProcess);
}

// Without the automation API nothing can be asked: the query reports nothing and, its
// product code being clean, answers S_OK.
TEST_F(StatusQuery, WithoutTheApiNothingIsReportedAndTheQuerySucceeds) {
  ptxtest::InstallService(u"HvPTXSvc");
  ASSERT_NO_FATAL_FAILURE(Arrange({.name = "no API"}));
  // Dropped after Arrange, which still needs the API's fakes to lay its values.
  api_.reset();
  DWORD records[2] = {0xAAAAAAAA, 0xAAAAAAAA};
  DWORD count = 1;
  EXPECT_EQ(provider_.QueryProtectionStatus(providers::kProtectionTypeId, records, &count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(records[0], 0xAAAAAAAAu);
  EXPECT_TRUE(app_->enables.empty()) << "the service is not started either";
}

// This check runs first. No service is installed and nothing is arranged, yet the answer is
// E_INVALIDARG, the array is untouched and the API's root is never asked.
TEST_F(StatusQuery, ANullCountIsRefusedAtOnce) {
  DWORD records[2] = {7, 7};
  EXPECT_EQ(provider_.QueryProtectionStatus(providers::kProtectionTypeId, records, nullptr), E_INVALIDARG);
  EXPECT_EQ(records[0], 7u);
  EXPECT_TRUE(root_->asked.empty()) << "the API is not asked";
}

// A stopped service past the grace period is reported even though the 32-bit count has wrapped to
// a value inside that period. The query therefore does not judge uptime by the wrapped count.
TEST_F(StatusQuery, AStoppedServiceIsReportedPastThe32BitTickCountsWrap) {
  ptxtest::InstallService(u"HvPTXSvc");
  ASSERT_NO_FATAL_FAILURE(Arrange({.name = "wrapped"}));
  // 2^32 + 10,000 ms since boot: the 32-bit count reads 10,000, inside the grace period.
  const OtherClock clock(std::chrono::milliseconds((std::uint64_t{1} << 32) + 10000), this->clock());
  DWORD records[2] = {};
  DWORD count = 1;
  EXPECT_EQ(provider_.QueryProtectionStatus(providers::kProtectionTypeId, records, &count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(records[0], 0x200u);
}

// Only the low 17 bits decide. 0x20000 has none of them set and gives S_OK. 0x10000 sets bit 16
// but nothing below it, which gives 0x80070000. HVERROR_FAILED gives 0x80070001.
TEST(ProductCodes, BecomeHResultsByTheirLow17Bits) {
  const struct {
    LONG code;
    HRESULT hr;
  } cases[] = {{0, S_OK},
               {HVERROR_SUCCESS, S_OK},
               {0x20000, S_OK},
               {87, static_cast<HRESULT>(0x80070057)},
               {50, static_cast<HRESULT>(0x80070032)},
               {HVERROR_FAILED, static_cast<HRESULT>(0x80070001)},
               {0x10000, static_cast<HRESULT>(0x80070000)}};
  for (const auto& c : cases) EXPECT_EQ(providers::HResultFromProductCode(c.code), c.hr) << c.code;
}

}  // namespace
}  // namespace provider_test
