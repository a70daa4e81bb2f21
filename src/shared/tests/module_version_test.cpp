/*
 * Tests CModuleVersion against version resources written into files on a simulated machine. Load
 * reads a file's version block, GetString looks up a string value under the translations that
 * block lists, and GetFixedInfo returns the fixed-size header. Each case writes a VersionShape,
 * loads the file and then queries it. A failed Load must drop whatever an earlier successful Load
 * had read.
 */
#include "shared/module_version.h"

#include "version_resource_fixture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using ptxtest::StringTable;
using ptxtest::VersionShape;

constexpr char16_t kProgram[] = u"C:\\Programs\\tool.exe";

using ModuleVersion = ptxtest::MachineTest;

TEST_F(ModuleVersion, StringsComeFromTheFirstTranslationThatHasThemElseFromCodePage1252) {
  // Tables are keyed by language and code page in hex: 04b0 is code page 1200 and 04e4 is 1252,
  // which the fallback cases below depend on.
  const StringTable english{u"040904b0", {{u"CompanyName", u"Halvex"}, {u"FileDescription", u"English tool"}}};
  const StringTable german{u"040704b0", {{u"FileDescription", u"Deutsches Werkzeug"}}};
  const StringTable western{u"040904e4", {{u"CompanyName", u"Halvex 1252"}}};
  const struct {
    const char* what;
    VersionShape shape;
    std::u16string company;
    std::u16string description;
  } cases[] = {
      {"one translation and its table", {0x10002, 0, {{0x0409, 1200}}, {english}}, u"Halvex", u"English tool"},
      {"translation order decides", {0x10002, 0, {{0x0407, 1200}, {0x0409, 1200}}, {english, german}}, u"Halvex",
       u"Deutsches Werkzeug"},
      {"a translation without strings falls back to 1252", {0x10002, 0, {{0x0409, 1200}}, {western}},
       u"Halvex 1252", u""},
      {"the fallback takes the first language only", {0x10002, 0, {{0x0407, 1200}, {0x0409, 1200}}, {western}},
       u"", u""},
      {"no translation list, no strings", {0x10002, 0, {}, {english}}, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is removed first so each case's resources go into a fresh file, not into the one
    // the previous case left.
    std::filesystem::remove(HostPath("C/Programs/tool.exe"));
    ptxtest::WriteVersionShape(kProgram, c.shape);
    CModuleVersion version;
    ASSERT_TRUE(version.Load(kProgram));
    EXPECT_EQ(version.GetString(u"CompanyName"), c.company);
    EXPECT_EQ(version.GetString(u"FileDescription"), c.description);
    // ProductName is in no table, so every case expects an empty string rather than a failure.
    EXPECT_EQ(version.GetString(u"ProductName"), u"");
  }
}

// The shape's first two numbers come back as the file version's high and low words, so 0x10002 in
// the cases above is only a version value.
TEST_F(ModuleVersion, FixedInformationIsReadAndDroppedByTheNextLoad) {
  ptxtest::WriteVersionShape(kProgram, {0x00050006, 0x00070008, {{0x0409, 1200}},
                                        {{u"040904b0", {{u"CompanyName", u"Halvex"}}}}});
  std::filesystem::create_directories(HostPath("C/Programs"));
  std::ofstream(HostPath("C/Programs/plain.exe")) << "no resources";

  CModuleVersion version;
  EXPECT_EQ(version.GetString(u"CompanyName"), u"") << "nothing loaded";
  ASSERT_TRUE(version.Load(kProgram));
  // 0xFEEF04BD is the signature every VS_FIXEDFILEINFO carries, so this shows the header itself
  // was copied.
  EXPECT_EQ(version.GetFixedInfo().dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(version.GetFixedInfo().dwFileVersionMS, 0x00050006u);
  EXPECT_EQ(version.GetFixedInfo().dwFileVersionLS, 0x00070008u);

  // One file has no resources and the other does not exist; both loads must fail and clear the
  // strings and header from the earlier load.
  for (const char16_t* other : {u"C:\\Programs\\plain.exe", u"C:\\Programs\\missing.exe"}) {
    EXPECT_FALSE(version.Load(other));
    EXPECT_EQ(version.GetString(u"CompanyName"), u"");
    EXPECT_EQ(version.GetFixedInfo().dwFileVersionMS, 0u);
  }
}

}  // namespace
