// The product's version information: registry values, the compiled-in fallbacks and the
// install date and time in their several forms.
#include "providers/tests/product_registry.h"
#include "providers/versions/version_helper.h"
#include "shared/os/localized_string.h"
#include "shared/tests/install_folder.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace product_test;
using providers::CPTXVersionInfo;

// A SYSTEMTIME as the 16 little-endian bytes of the binary "Install Date".
std::vector<BYTE> TimeBytes(std::vector<WORD> fields) {
  // Eight WORD fields become 16 bytes, low byte first; for example, 2025 (0x07E9) becomes 0xE9
  // then 0x07.
  std::vector<BYTE> bytes;
  for (const WORD field : fields) {
    bytes.push_back(static_cast<BYTE>(field & 0xFF));
    bytes.push_back(static_cast<BYTE>(field >> 8));
  }
  return bytes;
}

class VersionInfo : public ptxtest::MachineTest {
 protected:
  // The language's fallback is a text of the localisation library, which the process loads
  // once: the loader is dropped before and after, so that this root's library is the one read.
  VersionInfo() {
    ResetLocalizedStringsForTesting();
    plat::SetMachineSetting("timezone_bias_minutes", "-60");  // one hour east of UTC
    SetText(kPtxKey, u"Install Dir", ptxtest::kInstallFolder);
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
  }
  ~VersionInfo() override { ResetLocalizedStringsForTesting(); }
};

// version2 comes from "version2", else from "version", else from the compiled-in 18.8. It does not
// follow "build". buildNumber is whatever follows the build's second dot, and is empty when there
// is no second dot or nothing after it. affid comes from the suite values, else from the suite's
// query parameters. lang comes from the suite values, else the localisation library gives en-us.
TEST_F(VersionInfo, RegistryValuesWithTheirFallbacks) {
  struct Case {
    const char* name;
    std::function<void()> lay;
    CPTXVersionInfo expected;  // installDate and installTime not compared here
  };
  // Sets every value, including both affid sources: the suite values' 501 wins over the
  // parameters' 777, and version2 wins over version.
  const auto full = [] {
    SetText(kProductValues, u"build", u"18.9.140");
    SetText(kProductValues, u"version2", u"18.9");
    SetText(kProductValues, u"version", u"17.0");
    SetText(kProductValues, u"appcode", u"PTX");
    SetText(kSuiteValues, u"lang", u"de-de");
    SetText(kSuiteValues, u"domain", u"updates.halvex.example");
    SetText(kSuiteValues, u"affid", u"501");
    SetText(kSuiteParams, u"affid", u"777");
  };
  const std::vector<Case> cases = {
      {"every value", full, {u"de-de", u"18.9.140", u"140", {}, {}, u"18.9", u"updates.halvex.example", u"PTX", u"501"}},
      {"nothing: compiled-in version, language from the localisation library",
       [] {},
       {u"en-us", u"18.8.128", u"128", {}, {}, u"18.8", {}, {}, {}}},
      {"short version from \"version\", affid from the query parameters",
       [] {
         SetText(kProductValues, u"version", u"17.5");
         SetText(kSuiteParams, u"affid", u"777");
       },
       {u"en-us", u"18.8.128", u"128", {}, {}, u"17.5", {}, {}, u"777"}},
      {"build without a second dot",
       [] { SetText(kProductValues, u"build", u"18.9"); },
       {u"en-us", u"18.9", {}, {}, {}, u"18.8", {}, {}, {}}},
      {"build ending in its second dot",
       [] { SetText(kProductValues, u"build", u"18.9."); },
       {u"en-us", u"18.9.", {}, {}, {}, u"18.8", {}, {}, {}}},
      {"a value that does not fit 260 characters counts as missing",
       [] { SetText(kSuiteValues, u"domain", std::u16string(260, u'd')); },
       {u"en-us", u"18.8.128", u"128", {}, {}, u"18.8", {}, {}, {}}},
      {"a number is no text",
       [] { SetValue(kProductValues, u"build", REG_DWORD, {1, 0, 0, 0}); },
       {u"en-us", u"18.8.128", u"128", {}, {}, u"18.8", {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both trees returns each case to nothing laid, so no value carries over.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX\\AppInfo");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Vesc");
    c.lay();
    const CPTXVersionInfo info = providers::CPTXVersionHelper::GetVersionInfo();
    EXPECT_EQ(Narrow(info.lang), Narrow(c.expected.lang));
    EXPECT_EQ(Narrow(info.build), Narrow(c.expected.build));
    EXPECT_EQ(Narrow(info.buildNumber), Narrow(c.expected.buildNumber));
    EXPECT_EQ(Narrow(info.version2), Narrow(c.expected.version2));
    EXPECT_EQ(Narrow(info.domain), Narrow(c.expected.domain));
    EXPECT_EQ(Narrow(info.appcode), Narrow(c.expected.appcode));
    EXPECT_EQ(Narrow(info.affid), Narrow(c.expected.affid));
  }
}

// A binary value of exactly 16 bytes is read as a UTC SYSTEMTIME and shown in local time. A text
// is parsed as a date at midnight. A text that is no date gives today from the clock. 15 bytes
// fall back to the module's file.
TEST_F(VersionInfo, InstallDateFromTheRegistryInItsForms) {
  struct Case {
    const char* name;
    std::function<void()> lay;
    const char* date;
    const char* time;
  };
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds. The 4th
  // at 23:20:30 UTC becomes 00:20:30 on the 5th one hour east, and the milliseconds are dropped.
  const std::vector<Case> cases = {
      {"binary UTC time, shown in local time",
       [] { SetValue(kPtxKey, u"Install Date", REG_BINARY, TimeBytes({2025, 3, 2, 4, 23, 20, 30, 500})); },
       "3/5/2025", "2025/03/05 00:20:30"},
      {"15 bytes are not a time, and no text either",
       [] {
         std::vector<BYTE> bytes = TimeBytes({2025, 3, 2, 4, 23, 20, 30, 500});
         bytes.pop_back();
         SetValue(kPtxKey, u"Install Date", REG_BINARY, bytes);
       },
       nullptr, nullptr},
      {"text parsed as a date", [] { SetText(kPtxKey, u"Install Date", u"7/14/2024"); }, "7/14/2024",
       "2024/07/14 00:00:00"},
      {"text that is no date: today, from the clock",
       [] { SetText(kPtxKey, u"Install Date", u"soon"); }, "1/1/2026", "2026/01/01 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteValue(kPtxKey, u"Install Date");
    c.lay();
    const CPTXVersionInfo info = providers::CPTXVersionHelper::GetVersionInfo();
    if (c.date == nullptr) {
      // Falls back to this library's file; the date and time stay consistent.
      EXPECT_FALSE(info.installDate.empty());
      // 19 is the length of the fixed yyyy/mm/dd hh:mm:ss form.
      EXPECT_EQ(info.installTime.size(), 19u);
      continue;
    }
    EXPECT_EQ(Narrow(info.installDate), c.date);
    EXPECT_EQ(Narrow(info.installTime), c.time);
  }
}

// The displayed date follows the user locale and text dates are parsed in the system locale.
// installTime keeps its fixed form in both.
TEST_F(VersionInfo, InstallDatesInTheMachinesLocales) {
  plat::SetMachineSetting("locale.user", "2057");
  plat::SetMachineSetting("locale.system", "1031");
  // The binary time in the user's short form.
  SetValue(kPtxKey, u"Install Date", REG_BINARY, TimeBytes({2025, 3, 2, 4, 23, 20, 30, 500}));
  CPTXVersionInfo info = providers::CPTXVersionHelper::GetVersionInfo();
  // The user locale writes the same binary time day first, with leading zeros.
  EXPECT_EQ(Narrow(info.installDate), "05/03/2025");
  EXPECT_EQ(Narrow(info.installTime), "2025/03/05 00:20:30");
  // A text the system's locale wrote is read in its order; one it did not write is not a
  // date there, so today's date in the system's form replaces it.
  SetText(kPtxKey, u"Install Date", u"03.04.2024");
  info = providers::CPTXVersionHelper::GetVersionInfo();
  EXPECT_EQ(Narrow(info.installDate), "03.04.2024");
  // Parsed day first, so 03.04.2024 is the 3rd of April.
  EXPECT_EQ(Narrow(info.installTime), "2024/04/03 00:00:00");
  SetText(kPtxKey, u"Install Date", u"7/14/2024");
  info = providers::CPTXVersionHelper::GetVersionInfo();
  // Read day first, 7/14/2024 is no date, so today's date is shown in the system's form.
  EXPECT_EQ(Narrow(info.installDate), "01.01.2026");
  EXPECT_EQ(Narrow(info.installTime), "2026/01/01 00:00:00");
}

// With no Install Date value, the creation date of the module running the code is used. It is
// shown in the system default short form with the time at midnight, and one log line records the
// fallback.
TEST_F(VersionInfo, WithoutAnyInstallDateTheLibraryFilesCreationDateIsUsed) {
  ptxtest::LogCapture log;
  WCHAR path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);  // the code runs in the test program
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &data));
  SYSTEMTIME created{};
  ASSERT_TRUE(FileTimeToSystemTime(&data.ftCreationTime, &created));
  WCHAR date[128] = {};
  // Builds the expected date the same way the code does, so the test holds in whatever locale the
  // machine has.
  ASSERT_GT(GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &created, nullptr, date, 128), 0);

  const CPTXVersionInfo info = providers::CPTXVersionHelper::GetVersionInfo();
  EXPECT_EQ(Narrow(info.installDate), Narrow(date));
  char time[32];
  // The time part is midnight, since only the creation date is used.
  std::snprintf(time, sizeof time, "%04d/%02d/%02d 00:00:00", created.wYear, created.wMonth, created.wDay);
  EXPECT_EQ(Narrow(info.installTime), time);
  const auto lines = log.LinesOf(u"CPTXVersionHelper::GetVersionInfo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Not able to read install date from registry. Value get from current module: " +
                                  Narrow(date));
}

}  // namespace
