/*
 * Tests CApplicationInfo, which describes a program by path. It reads the file and its version
 * resource directly, falls back to asking the service when the file cannot be read, and can also
 * take an icon. The fixture installs a localisation library and registers InfoService as the
 * service class. InfoService records each question and answers from a settable array of strings.
 * Localised-string and MUI caches are reset before and after each test, so no cached text carries
 * over between tests.
 */
#include "shared/util/application_info.h"
#include "shared/base/init_com.h"
#include "shared/os/localized_string.h"
#include "shared/os/rt_mui.h"

#include "shared/tests/install_folder.h"
#include "shared/tests/service_double.h"
#include "shared/tests/os/version_resource_fixture.h"

#include <atlsafe.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/base/bytes.h>
#include <win32/modules/images.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using ptxtest::StringTable;
using ptxtest::VersionShape;

// The one pixel value the test icon carries everywhere, so a test can tell the file's own icon
// from the shell's.
constexpr std::uint32_t kIconPixel = 0xFF2080C0;

std::string Utf8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

// The service's answer about a program: path, company, description, MD5, icon text.
using InfoAnswer = std::vector<std::u16string>;

// A service object that answers program questions and remembers them.
class InfoService : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ptxtest::ServiceStub {
 public:
  BEGIN_COM_MAP(InfoService)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService4)
  END_COM_MAP()

  STDMETHODIMP GetApplicationInfo(BSTR path, BOOL withIcon, VARIANT* info) override {
    // The question is recorded before the answer is chosen, so failed calls are recorded too.
    asked.push_back(Utf8(path) + (withIcon ? " with icon" : ""));
    if (!answer) return E_FAIL;
    // Each answer string becomes one BSTR variant in a one-dimensional SAFEARRAY; Detach hands
    // ownership of the array to the caller's VARIANT.
    ATL::CComSafeArray<VARIANT> array(static_cast<ULONG>(answer->size()));
    for (std::size_t i = 0; i < answer->size(); ++i) array.SetAt(static_cast<LONG>(i), ATL::CComVariant((*answer)[i].c_str()));
    info->vt = VT_ARRAY | VT_VARIANT;
    info->parray = array.Detach();
    return S_OK;
  }

  std::optional<InfoAnswer> answer;  // none: the call fails
  // One entry per call, for example C:\Programs\Gone.exe with icon.
  std::vector<std::string> asked;
};

// A 16 x 16 icon of one colour, as the resource compiler stores an .ico file.
std::vector<plat::resources::Resource> IconResources() {
  plat::ByteWriter image;
  for (const std::uint32_t field : {40u, 16u, 32u}) image.U32(field);  // header size, width, height of both masks
  // One plane, 32 bits per pixel.
  image.U16(1);
  image.U16(32);
  // Compression, image size, both resolutions and both colour counts are all zero.
  for (int k = 0; k < 6; ++k) image.U32(0);
  for (int pixel = 0; pixel < 16 * 16; ++pixel) image.U32(kIconPixel);
  // Each AND-mask row of 16 one-bit pixels is padded to four bytes, hence one 32-bit zero per row.
  for (int row = 0; row < 16; ++row) image.U32(0);  // the AND mask: all shown
  plat::ByteWriter group;
  // Group header: reserved 0, type 1 for icons, one entry.
  for (const std::uint16_t field : {0, 1, 1}) group.U16(field);
  // Entry width and height 16, no palette, reserved byte.
  for (const std::uint8_t field : {16, 16, 0, 0}) group.U8(field);
  group.U16(1);
  group.U16(32);
  // The byte size of the icon image this entry points to.
  group.U32(static_cast<std::uint32_t>(image.Size()));
  // The entry's resource id, matching the RT_ICON id 1 returned below.
  group.U16(1);
  return {{3, 1, 0x0409, image.Take()}, {14, 1, 0x0409, group.Take()}};
}

class ApplicationInfo : public ptxtest::MachineTest {
 protected:
  // Caches are cleared first, then the localisation library is installed into the install folder
  // before any test runs.
  ApplicationInfo() {
    Reset();
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
  }
  ~ApplicationInfo() override { Reset(); }

  // Static caches of localised strings and MUI lookups would otherwise carry over from one test to
  // the next.
  static void Reset() {
    ResetLocalizedStringsForTesting();
    RtMuiImpl::ResetForTesting();
  }
  // Maps a machine path to its host file system path; value() throws when the path has no host
  // counterpart.
  std::filesystem::path Host(std::u16string_view path) const { return plat::HostPathOf(path).value(); }
  void PutPlain(std::u16string_view path) const {
    std::filesystem::create_directories(Host(path).parent_path());
    // A file of plain text: it exists and has a size, but a version resource read finds nothing.
    std::ofstream(Host(path), std::ios::binary) << "a program without resources";
  }

  CInitCom com_;
  ATL::CComPtr<ATL::CComObject<InfoService>> service_ = ptxtest::MakeDouble<InfoService>();
  // Registers the service double under the service class ID for the fixture's lifetime, so any
  // creation of that class gets this object.
  ptxtest::ScopedClassDouble registration_{CLSID_PTXService, static_cast<IPTXService*>(service_)};
};

const StringTable kFullStrings{u"040904b0",
                               {{u"CompanyName", u"Halvex"},
                                {u"FileDescription", u"Halvex Tool"},
                                {u"ProductName", u"Halvex Suite"}}};

// A readable file is never asked of the service. Its path is lower-cased, and description falls
// back to product name while display name falls back to description, product name and then file
// name. Major and minor are the high and low words of the first version number: 0x00050006 gives 5
// and 6.
TEST_F(ApplicationInfo, ProgramsAreReadFromTheirFileAndVersionResource) {
  const struct {
    const char* what;
    std::optional<VersionShape> version;  // none: no version resource
    std::u16string description;
    std::u16string company;
    std::u16string displayName;
    DWORD major;
    DWORD minor;
  } cases[] = {
      {"description and company", VersionShape{0x00050006, 0x00070008, {{0x0409, 1200}}, {kFullStrings}},
       u"Halvex Tool", u"Halvex", u"Halvex Tool", 5, 6},
      {"only a product name", VersionShape{0x00010002, 0, {{0x0409, 1200}}, {{u"040904b0", {{u"ProductName", u"Suite"}}}}},
       u"Suite", u"", u"Suite", 1, 2},
      {"strings only under code page 1252",
       VersionShape{0x00010002, 0, {{0x0409, 1200}},
                    {{u"040904e4", {{u"CompanyName", u"Halvex"}, {u"FileDescription", u"Western Tool"}}}}},
       u"Western Tool", u"Halvex", u"Western Tool", 1, 2},
      {"no version resource", std::nullopt, u"", u"", u"tool.exe", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr char16_t kPath[] = u"C:\\Programs\\Tool.EXE";
    // Every case writes the same path, so the previous case's file is removed first.
    std::filesystem::remove(Host(kPath));
    if (c.version) {
      ptxtest::WriteVersionShape(kPath, *c.version);
    } else {
      PutPlain(kPath);
    }
    const CApplicationInfo info(kPath, false);
    EXPECT_TRUE(info.Exists());
    EXPECT_FALSE(info.NeedsService());
    EXPECT_EQ(info.GetPath(), u"c:\\programs\\tool.exe");
    EXPECT_EQ(info.GetFileName(), u"tool.exe");
    EXPECT_EQ(info.GetDescription(), c.description);
    EXPECT_EQ(info.GetCompany(), c.company);
    EXPECT_EQ(info.GetDisplayName(), c.displayName);
    EXPECT_EQ(info.GetVersionMajor(), c.major);
    EXPECT_EQ(info.GetVersionMinor(), c.minor);
    EXPECT_EQ(info.GetSize(), std::filesystem::file_size(Host(kPath)));
    EXPECT_EQ(info.GetIcon(), nullptr) << "none wanted";
  }
  EXPECT_TRUE(service_->asked.empty());
}

// A file that cannot be read is asked of the service once, flagged when an icon is wanted. A
// successful answer replaces only non-empty fields, and nothing is asked when the drive or the
// folder is missing.
TEST_F(ApplicationInfo, ProgramsThatCannotBeReadAreAskedOfTheServiceUnlessTheirDriveIsMissing) {
  // The elements in order are path, company, description, MD5 and icon text; the description
  // becomes the display name.
  const InfoAnswer full{u"c:\\programs\\gone.exe", u"Service Co", u"Service Tool", u"0123", u"C:\\Temp\\app_1.bmp"};
  // All-empty elements, so every field keeps what was derived from the path itself.
  const InfoAnswer empty{u"", u"", u"", u"", u""};
  const struct {
    const char* what;
    std::u16string path;
    bool wantIcon;
    std::optional<InfoAnswer> answer;
    std::string asked;  // empty: not asked
    bool exists;
    std::u16string finalPath;
    std::u16string company;
    std::u16string displayName;
    std::u16string iconText;
  } cases[] = {
      {"missing file, full answer", u"C:\\Programs\\Gone.exe", true, full, "C:\\Programs\\Gone.exe with icon", true,
       u"c:\\programs\\gone.exe", u"Service Co", u"Service Tool", u"C:\\Temp\\app_1.bmp"},
      {"no icon asked, none taken", u"C:\\Programs\\Gone.exe", false, full, "C:\\Programs\\Gone.exe", true,
       u"c:\\programs\\gone.exe", u"Service Co", u"Service Tool", u""},
      {"empty elements keep what was read", u"C:\\Programs\\Gone.exe", false, empty, "C:\\Programs\\Gone.exe", true,
       u"C:\\Programs\\Gone.exe", u"", u"Gone.exe", u""},
      {"a failing service leaves the record", u"C:\\Programs\\Gone.exe", true, std::nullopt,
       "C:\\Programs\\Gone.exe with icon", false, u"C:\\Programs\\Gone.exe", u"", u"Gone.exe", u""},
      {"missing drive", u"Q:\\Programs\\Tool.exe", true, full, "", false, u"Q:\\Programs\\Tool.exe", u"", u"Tool.exe",
       u""},
      {"missing folder", u"C:\\Nowhere\\Tool.exe", true, full, "", false, u"C:\\Nowhere\\Tool.exe", u"", u"Tool.exe",
       u""},
  };
  std::filesystem::create_directories(Host(u"C:\\Programs"));  // the file is missing, not its folder
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_->answer = c.answer;
    service_->asked.clear();
    const CApplicationInfo info(c.path.c_str(), c.wantIcon);
    EXPECT_EQ(service_->asked, c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked});
    // Any successful answer, even an all-empty one, makes the record exist; a failing service
    // leaves it missing.
    EXPECT_EQ(info.Exists(), c.exists);
    EXPECT_EQ(info.GetPath(), c.finalPath);
    EXPECT_EQ(info.GetCompany(), c.company);
    EXPECT_EQ(info.GetDisplayName(), c.displayName);
    EXPECT_EQ(info.GetIconText(), c.iconText);
  }
}

// A path of MAX_PATH characters or more is kept whole. It is reported missing and not read, the
// service is not asked, and no icon is taken.
TEST_F(ApplicationInfo, PathsTooLongForTheFileFunctionsAreKeptWholeAndNotRead) {
  // Cut to MAX_PATH - 1 characters, the path would name this other program.
  const std::u16string cut = u"C:\\Programs\\" + std::u16string(MAX_PATH - 1 - 12, u'a');
  ptxtest::WriteVersionShape(cut, {0x10002, 0, {{0x0409, 1200}}, {kFullStrings}});
  const std::u16string given = cut + u".exe";
  ASSERT_EQ(cut.size(), MAX_PATH - 1u);

  const CApplicationInfo info(given.c_str(), true);
  EXPECT_FALSE(info.Exists());
  EXPECT_EQ(info.GetPath(), given);
  // The display name is everything after the 12-character folder prefix, taken from the path
  // alone.
  EXPECT_EQ(info.GetDisplayName(), given.substr(12));
  EXPECT_EQ(info.GetCompany(), u"");
  EXPECT_EQ(info.GetIcon(), nullptr);
  EXPECT_TRUE(service_->asked.empty());
  EXPECT_TRUE(CApplicationInfo(cut.c_str(), false).Exists()) << "the shorter path is read";
}

// Load replaces every field: a service-filled record reloaded from a plain file loses the
// service's company and icon text. Loading a missing path returns false and leaves the record
// missing, although the service would answer.
TEST_F(ApplicationInfo, LoadingAgainDropsWhatTheRecordHeld) {
  constexpr char16_t kPlain[] = u"C:\\Programs\\plain.exe";
  PutPlain(kPlain);
  service_->answer = InfoAnswer{u"c:\\programs\\gone.exe", u"Service Co", u"Service Tool", u"0123", u"C:\\Temp\\a.bmp"};
  CApplicationInfo info(u"C:\\Programs\\Gone.exe", true);
  ASSERT_EQ(info.GetCompany(), u"Service Co");

  EXPECT_TRUE(info.Load(kPlain, false));
  EXPECT_TRUE(info.Exists());
  EXPECT_FALSE(info.NeedsService());
  EXPECT_EQ(info.GetPath(), u"c:\\programs\\plain.exe");
  EXPECT_EQ(info.GetCompany(), u"");
  EXPECT_EQ(info.GetDisplayName(), u"plain.exe");
  EXPECT_EQ(info.GetIconText(), u"");

  EXPECT_FALSE(info.Load(u"C:\\Programs\\Gone.exe", false));
  EXPECT_FALSE(info.Exists());
  EXPECT_TRUE(info.NeedsService());
  EXPECT_EQ(info.GetSize(), 0u);
}

// The icon comes from the file's own icon resource when it has one, otherwise from the shell, and
// there is none when no icon is asked.
TEST_F(ApplicationInfo, IconsComeFromTheFileElseFromTheShell) {
  constexpr char16_t kWithIcon[] = u"C:\\Programs\\icon.exe";
  constexpr char16_t kPlain[] = u"C:\\Programs\\plain.exe";
  PutPlain(kWithIcon);
  // The same plain file gains an icon resource, so only the icon group sets it apart from kPlain.
  ASSERT_TRUE(plat::resources::UpdateResources(Host(kWithIcon), IconResources()));
  PutPlain(kPlain);

  const CApplicationInfo withIcon(kWithIcon, true);
  ASSERT_NE(withIcon.GetIcon(), nullptr);
  const auto own = plat::images::ImageOf(withIcon.GetIcon());
  EXPECT_EQ(own->width, 16);
  EXPECT_EQ(own->pixels.front(), kIconPixel);

  const CApplicationInfo plain(kPlain, true);
  ASSERT_NE(plain.GetIcon(), nullptr) << "the shell's icon";
  // The shell's icon must differ in pixels from the file's single-colour icon.
  EXPECT_NE(plat::images::ImageOf(plain.GetIcon())->pixels, own->pixels);
  EXPECT_EQ(CApplicationInfo(kPlain, false).GetIcon(), nullptr);
}

// For a readable program, the log and alert texts give its display name, lower-cased path and
// company. An empty path or SYSTEM gives System and leaves the company untouched. An unreadable
// path gives Unidentified program for logs, while the alert form leaves the name untouched.
TEST_F(ApplicationInfo, DisplayTextsFallBackForProgramsThatCannotBeIdentified) {
  ptxtest::WriteVersionShape(u"C:\\Programs\\Tool.exe", {0x10002, 0, {{0x0409, 1200}}, {kFullStrings}});
  const struct {
    const char16_t* path;
    std::u16string logName;
    std::u16string alertName;
    std::u16string outPath;
    std::u16string company;
  } cases[] = {
      {u"C:\\Programs\\Tool.exe", u"Halvex Tool", u"Halvex Tool", u"c:\\programs\\tool.exe", u"Halvex"},
      {u"", u"System", u"System", u"", u"old company"},
      {u"SYSTEM", u"System", u"System", u"SYSTEM", u"old company"},
      {u"C:\\Nowhere\\x.exe", u"Unidentified program", u"old name", u"C:\\Nowhere\\x.exe", u"old company"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    // Sentinel values show which outputs each function writes and which it leaves alone.
    std::u16string name = u"old name";
    std::u16string path = u"old path";
    std::u16string company = u"old company";
    GetAppLogDisplayInfo(c.path, name, path, company);
    EXPECT_EQ(name, c.logName);
    EXPECT_EQ(path, c.outPath);
    EXPECT_EQ(company, c.company);

    name = u"old name";
    path = u"old path";
    company = u"old company";
    GetAppAlertDisplayInfo(c.path, name, path, company);
    EXPECT_EQ(name, c.alertName);
    EXPECT_EQ(path, c.outPath);
    EXPECT_EQ(company, c.company);
  }
}

}  // namespace
