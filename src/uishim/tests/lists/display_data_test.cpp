// What the settings lists show of a program and of a time: the program entry loaded from
// an application rule (names, icon picture, sort key) and the local date and time text.
#include "shared/os/localized_string.h"
#include "shared/tests/service_double.h"
#include "uishim/lists/app_rule.h"
#include "uishim/lists/date_time_text.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/modules/images.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using ATL::CComVariant;
using uishim::CAppRule;
using uishim::LoadProgramEntry;

// The digest each rule carries unless a test passes another: thirty-two upper-case hexadecimal
// characters. It is the form the icon tests look for in the picture's file name and in the icon
// key.
constexpr char16_t kEntryDigest[] = u"0123456789ABCDEF0123456789ABCDEF";

std::string EntryText(const std::u16string& text) { return plat::Utf16ToUtf8(text); }
// Turns a variant into UTF-8 for comparison. Anything but a non-null BSTR becomes its type number
// in angle brackets; an empty variant gives "<0>". A value of the wrong type then fails the
// expectation with a readable text instead of being read as a string.
std::string EntryText(const CComVariant& value) {
  return value.vt == VT_BSTR && value.bstrVal != nullptr ? plat::Utf16ToUtf8(value.bstrVal) : "<" + std::to_string(value.vt) + ">";
}

class ProgramEntry : public ptxtest::MachineTest {
 protected:
  // Installs the localization library and only then resets the cached localized strings, so texts
  // such as "Unidentified program" come from the library just installed. The destructor resets
  // again so no later test inherits this cache.
  ProgramEntry() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    ResetLocalizedStringsForTesting();
  }
  ~ProgramEntry() override { ResetLocalizedStringsForTesting(); }

  // An application rule as the automation API answers it.
  ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>> Rule(const std::u16string& path,
                                                                  const std::u16string& md5 = kEntryDigest,
                                                                  LONG permission = 2) {
    // The double answers each field from its values map. The reputation is deliberately given as
    // the text "3", which the loader must turn into the number 3.
    auto rule = ptxtest::MakeDouble<api_double::CategoryDouble>();
    rule->values = {{HVFW_APPRULE_PATH, CComVariant(path.c_str())},
                    {HVFW_APPRULE_MD5, CComVariant(md5.c_str())},
                    {HVFW_APPRULE_PERMISSION, CComVariant(permission)},
                    {HVFW_APPRULE_SYSTEM, CComVariant(true)},
                    {HVFW_APPRULE_SOLVIQUE, CComVariant(u"3")},  // a number as text
                    {HVFW_APPRULE_SCOPE, CComVariant(2)}};
    return rule;
  }
  // A file under the machine root (a Windows path below C:\).
  void WriteFile(const std::string& relative, const std::string& content) {
    const auto host = HostPath(relative);
    // The folders are created first because the stream cannot open a file in a folder that does
    // not exist yet.
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  static std::filesystem::path Host(const std::u16string& windowsPath) {
    // A path with no host mapping becomes an empty path. Content then opens nothing and returns
    // "", so a missing picture shows up as a failed comparison.
    return plat::HostPathOf(windowsPath).value_or(std::filesystem::path());
  }
  static std::string Content(const std::u16string& windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are built in declaration order and destroyed in reverse, so COM stays initialized
  // while the service double is torn down.
  CInitCom com_;
  ptxtest::ServedService<> service_;  // asked about programs whose files are missing
};

TEST_F(ProgramEntry, NamesOfProgramsWithAndWithoutInformation) {
  // The built firewall library placed at a rule's path gives a file with version information; its
  // name and company fill the fourth case.
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXSHM_LIBRARY), u"C:\\Apps", u"Firewall.dll");
  // A file without version information still counts as found, but its displayed name falls back to
  // the lower-cased file name.
  WriteFile("C/Apps/Notes.exe", "plain text, no version");
  const struct {
    const char16_t* path;
    const char* name;
    const char* description;
    const char* company;
    bool found;
    const char* fileName;
  } cases[] = {
      {u"System", "System", "System", "", false, "System"},
      {u"", "System", "", "", false, ""},
      {u"C:\\Apps\\Gone.exe", "Unidentified program", "Gone.exe", "", false, "Gone.exe"},
      {u"C:\\Apps\\Firewall.dll", "Halvex Personal Firewall", "Halvex Personal Firewall", "Halvex", true,
       "firewall.dll"},
      {u"C:\\Apps\\Notes.exe", "notes.exe", "", "", true, "notes.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EntryText(std::u16string(c.path)));
    CAppRule entry;
    // Loading answers 0 in every case, including the empty path and the missing file.
    EXPECT_EQ(LoadProgramEntry(entry, Rule(c.path)), 0);
    EXPECT_EQ(EntryText(entry.displayName), c.name);
    EXPECT_EQ(EntryText(entry.description), c.description);
    EXPECT_EQ(EntryText(entry.company), c.company);
    EXPECT_EQ(EntryText(entry.fileName), c.fileName);
    EXPECT_EQ(entry.infoFound, CComVariant(c.found));
    // The rule's values, each taken as the number or flag it stands for.
    EXPECT_EQ(entry.permission, 2);
    // The reputation, given as the text "3", arrives as the number 3.
    EXPECT_EQ(entry.reputation, 3);
    EXPECT_EQ(entry.scope, 2);
    EXPECT_EQ(entry.system, TRUE);
    EXPECT_EQ(entry.property4, 0);
    EXPECT_EQ(entry.identity.vt, VT_EMPTY);
    // The icon key is the rule's digest exactly as given.
    EXPECT_EQ(EntryText(entry.iconKey), EntryText(std::u16string(kEntryDigest)));
    EXPECT_FALSE(entry.iconImage.GetPath().empty()) << "every program has a picture";
  }
}

TEST_F(ProgramEntry, IconFilesAreNamedByTheProgramsDigestAndShared) {
  WriteFile("C/Apps/One.exe", "one");
  WriteFile("C/Apps/Two.exe", "two");
  CAppRule first;
  LoadProgramEntry(first, Rule(u"C:\\Apps\\One.exe"));
  const std::u16string path = first.iconImage.GetPath();
  ASSERT_FALSE(path.empty());
  // The picture's file is named "app_" plus the digest plus ".bmp".
  EXPECT_NE(path.find(u"\\app_0123456789ABCDEF0123456789ABCDEF.bmp"), std::u16string::npos) << EntryText(path);
  // "BM" is the signature at the start of every bitmap file, so the picture was really written.
  EXPECT_EQ(Content(path).substr(0, 2), "BM");

  // A second rule of the same digest takes the same file without drawing it again.
  std::ofstream(Host(path), std::ios::binary) << "kept";
  CAppRule second;
  LoadProgramEntry(second, Rule(u"C:\\Apps\\Two.exe"));
  // Two.exe has different content, yet it shares the file only because its rule names the same
  // digest.
  EXPECT_EQ(second.iconImage.GetPath(), path);
  EXPECT_EQ(Content(path), "kept") << "nothing drawn over it";

  // Digests that are none name no file: each gets a numbered picture of its own.
  for (const char16_t* bad : {u"..\\..\\Windows\\evil", u"0123456789abcdef", u"00000000000000000000000000000000",
                              u"0123456789ABCDEF0123456789ABCDEG"}) {
    SCOPED_TRACE(EntryText(std::u16string(bad)));
    CAppRule odd;
    // The bad texts are one with folder steps, a lower-case text that is too short, all zeros, and
    // one with a non-hexadecimal last character. In each case the test expects no icon key and a
    // picture whose path neither contains the text nor equals the shared one.
    LoadProgramEntry(odd, Rule(u"C:\\Apps\\One.exe", bad));
    EXPECT_TRUE(odd.iconKey.empty());
    const std::u16string own = odd.iconImage.GetPath();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.find(bad), std::u16string::npos);
    EXPECT_NE(own, path);
  }
}

TEST_F(ProgramEntry, AProgramNobodyDescribesShowsTheSystemsApplicationIcon) {
  CAppRule entry;
  LoadProgramEntry(entry, Rule(u"C:\\Apps\\Gone.exe"));
  const std::u16string path = entry.iconImage.GetPath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find(u"\\app_0123456789ABCDEF0123456789ABCDEF.bmp"), std::u16string::npos);
  // The picture is the default icon drawn on white: its title bar colour is in the file.
  const std::string bitmap = Content(path);
  // 54 bytes is the bitmap file header (14) plus the info header (40), so the file must hold pixel
  // data beyond them.
  ASSERT_GT(bitmap.size(), 54u);
  EXPECT_NE(bitmap.find(std::string("\xA8\x5A\x1E", 3)), std::string::npos) << "blue of the title bar (B, G, R)";
}

TEST_F(ProgramEntry, SortKeysFollowTheSortKind) {
  WriteFile("C/Apps/Tool.exe", "tool");
  const struct {
    LONG kind;
    LONG permission;
    const char* key;
  } cases[] = {
      {0, 2, "tool.exe_tool.exe_c:\\apps\\tool.exe_0123456789ABCDEF0123456789ABCDEF"},
      {2, 2, "tool.exe_tool.exe_c:\\apps\\tool.exe_0123456789ABCDEF0123456789ABCDEF"},
      {4, 10, "10_tool.exe_c:\\apps\\tool.exe_0123456789ABCDEF0123456789ABCDEF"},
      {5, 2, "2_tool.exe_c:\\apps\\tool.exe_0123456789ABCDEF0123456789ABCDEF"},
      {7, 2, "tool.exe_tool.exe_c:\\apps\\tool.exe_0123456789ABCDEF0123456789ABCDEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    CAppRule entry;
    // The sort kind is set before loading because the key is built during the load.
    entry.sortKind = c.kind;
    // Kinds 0, 2 and 7 give the file name twice, then the path and the digest. Kinds 4 and 5 start
    // with the permission instead: permission 10 gives "10_tool.exe_…".
    LoadProgramEntry(entry, Rule(u"C:\\Apps\\Tool.exe", kEntryDigest, c.permission));
    EXPECT_EQ(EntryText(entry.sortKey), c.key);
  }
  // Without leading zeros, permission 10 sorts before permission 2.
  EXPECT_LT(std::string("10_tool"), std::string("2_tool"));
}

class DateTimeText : public ptxtest::MachineTest {};

TEST_F(DateTimeText, LocalDateAndTimeInTheUsersLocale) {
  constexpr __time64_t kSummerMorning = 1'782'905'405;  // 2026-07-01 11:30:05 UTC
  const struct {
    const char* locale;
    const char* bias;
    __time64_t time;
    const char* text;
  } cases[] = {
      {"1033", "0", 0, "1/1/1970 0:00:00"},
      {"2057", "0", 0, "01/01/1970 00:00:00"},
      {"1031", "0", 0, "01.01.1970 00:00:00"},
      {"1033", "300", 0, "12/31/1969 19:00:00"},
      {"2057", "300", 0, "31/12/1969 19:00:00"},
      {"1031", "300", 0, "31.12.1969 19:00:00"},
      {"1033", "0", kSummerMorning, "7/1/2026 11:30:05"},
      {"2057", "0", kSummerMorning, "01/07/2026 11:30:05"},
      {"1031", "0", kSummerMorning, "01.07.2026 11:30:05"},
      {"1033", "300", kSummerMorning, "7/1/2026 6:30:05"},
      {"2057", "300", kSummerMorning, "01/07/2026 06:30:05"},
      {"1031", "300", kSummerMorning, "01.07.2026 06:30:05"},
      {"1033", "0", -1, ""},  // no local form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.bias + " " + std::to_string(c.time));
    // Both settings are written before each call, so FormatDateTime must read them at call time.
    plat::SetMachineSetting("locale.user", c.locale);
    plat::SetMachineSetting("timezone_bias_minutes", c.bias);
    // A bias of 300 minutes moves the time back five hours: 11:30:05 becomes 6:30:05, and time 0
    // becomes 19:00:00 of the day before. Locale 1033 drops the hour's leading zero while 2057
    // keeps it, and -1 gives empty text.
    EXPECT_EQ(EntryText(uishim::FormatDateTime(c.time)), c.text);
  }
}

}  // namespace
