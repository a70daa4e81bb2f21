/*
 * Tests the module version reader, which loads a program's version resource and answers its fixed
 * information and its strings. Test helpers write the resource either from a shape (translation
 * pairs plus string tables) or as raw bytes, so fields can be cut out. A failed Load clears what
 * an earlier one read. Strings are still found when only the fixed information is missing.
 */
#include "shared/os/module_version.h"

#include "shared/tests/os/version_resource_fixture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <win32/modules/version_resource.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using ptxtest::StringTable;
using ptxtest::VersionShape;

constexpr char16_t kProgram[] = u"C:\\Programs\\tool.exe";

using ModuleVersion = ptxtest::MachineTest;

namespace res = plat::resources;

// Both helpers target kProgram, so each test overwrites that one file.
void WriteVersionBytes(const std::vector<BYTE>& bytes) { ptxtest::WriteVersionBytes(kProgram, bytes); }

std::vector<BYTE> VersionWith(std::vector<res::VersionNode> strings) {
  return ptxtest::VersionWithStrings(std::move(strings));
}

TEST_F(ModuleVersion, StringsComeFromTheFirstTranslationThatHasThemElseFromCodePage1252) {
  const StringTable english{u"040904b0", {{u"CompanyName", u"Halvex"}, {u"FileDescription", u"English tool"}}};
  const StringTable german{u"040704b0", {{u"FileDescription", u"Deutsches Werkzeug"}}};
  const StringTable western{u"040904e4", {{u"CompanyName", u"Halvex 1252"}}};
  // In "translation order decides" the German description wins, although the English table is
  // listed first. The 1252 fallback uses the first translation's language with code page 1252 (hex
  // 04e4). With German first, the English 1252 table is never reached.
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
    // Each case starts without a file, so the shape written next is the only resource.
    std::filesystem::remove(HostPath("C/Programs/tool.exe"));
    ptxtest::WriteVersionShape(kProgram, c.shape);
    CModuleVersion version;
    ASSERT_TRUE(version.Load(kProgram));
    EXPECT_EQ(version.GetString(u"CompanyName"), c.company);
    EXPECT_EQ(version.GetString(u"FileDescription"), c.description);
    // No table holds ProductName, so it is empty in every case.
    EXPECT_EQ(version.GetString(u"ProductName"), u"");
  }
}

TEST_F(ModuleVersion, FixedInformationIsReadAndDroppedByTheNextLoad) {
  ptxtest::WriteVersionShape(kProgram, {0x00050006, 0x00070008, {{0x0409, 1200}},
                                        {{u"040904b0", {{u"CompanyName", u"Halvex"}}}}});
  std::filesystem::create_directories(HostPath("C/Programs"));
  // A file that has content but no resources, so Load fails on a file that exists.
  std::ofstream(HostPath("C/Programs/plain.exe")) << "no resources";

  CModuleVersion version;
  EXPECT_EQ(version.GetString(u"CompanyName"), u"") << "nothing loaded";
  ASSERT_TRUE(version.Load(kProgram));
  // 0xFEEF04BD is the VS_FIXEDFILEINFO signature, read from the resource.
  EXPECT_EQ(version.GetFixedInfo().dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(version.GetFixedInfo().dwFileVersionMS, 0x00050006u);
  EXPECT_EQ(version.GetFixedInfo().dwFileVersionLS, 0x00070008u);

  // Both a file without resources and a missing file must drop the strings and fixed information
  // read from kProgram.
  for (const char16_t* other : {u"C:\\Programs\\plain.exe", u"C:\\Programs\\missing.exe"}) {
    EXPECT_FALSE(version.Load(other));
    EXPECT_EQ(version.GetString(u"CompanyName"), u"");
    EXPECT_EQ(version.GetFixedInfo().dwFileVersionMS, 0u);
  }
}

TEST_F(ModuleVersion, AStringStoredAsBytesEndsWithTheResource) {
  // A binary value counts bytes, not characters, and holds no terminating zero: read as
  // that many characters it would run past the end of the resource (the sanitizer build
  // sees any such read); the text stops at the resource's end instead.
  std::vector<BYTE> bytes;
  // Fills 4000 bytes cycling A to Z. Read as UTF-16 they give at most 2000 characters.
  for (int i = 0; i < 4000; ++i) bytes.push_back(static_cast<BYTE>('A' + i % 26));
  WriteVersionBytes(VersionWith({res::VersionNode::Text(u"FileDescription", u"Tool"),
                                 res::VersionNode::Binary(u"CompanyName", bytes)}));
  CModuleVersion version;
  ASSERT_TRUE(version.Load(kProgram));
  EXPECT_EQ(version.GetString(u"FileDescription"), u"Tool");
  const std::u16string company = version.GetString(u"CompanyName");
  ASSERT_FALSE(company.empty());
  // Byte 'A' (0x41) then 'B' (0x42), read little-endian, give 0x4241.
  EXPECT_EQ(company.front(), u'\u4241') << "the value's first two bytes";
  // The result has fewer characters than the 4000 that the byte count would suggest.
  EXPECT_LT(company.size(), bytes.size());
}

TEST_F(ModuleVersion, ARootWithoutFixedInformationStillGivesItsStrings) {
  // The root's value cut out: the header (6 bytes), "VS_VERSION_INFO" with its zero and
  // padding (34 bytes), then the 52-byte value, which goes.
  std::vector<BYTE> bytes = VersionWith({res::VersionNode::Text(u"CompanyName", u"Halvex")});
  // 6 plus 34 gives 40, the offset where the fixed information begins.
  constexpr std::size_t kValue = 40;
  constexpr std::size_t kFixed = 52;
  ASSERT_GT(bytes.size(), kValue + kFixed);
  bytes.erase(bytes.begin() + kValue, bytes.begin() + kValue + kFixed);
  // The first WORD is the root's total length, little-endian, so it must shrink by the 52 removed
  // bytes. The second WORD is the value length.
  const WORD length = static_cast<WORD>(bytes.size());
  bytes[0] = static_cast<BYTE>(length);
  bytes[1] = static_cast<BYTE>(length >> 8);
  bytes[2] = bytes[3] = 0;  // no value
  WriteVersionBytes(bytes);

  CModuleVersion version;
  // The signature left with the fixed information, so Load reports failure, yet the string table
  // was still parsed.
  EXPECT_FALSE(version.Load(kProgram)) << "no signature";
  EXPECT_EQ(version.GetFixedInfo().dwFileVersionMS, 0u);
  EXPECT_EQ(version.GetString(u"CompanyName"), u"Halvex");
}

}  // namespace
