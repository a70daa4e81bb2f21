/*
 * Compiles small resource scripts with plat::rc::Compile and checks either the resource set it
 * yields or the error it reports. The RcCompiler fixture writes each script, and any file it
 * names, under the machine's root. It compiles with root/include as the include directory.
 * Compiled expects success and otherwise hands back an empty set, so later expectations still run.
 * StringAt decodes one string-table block. The tests cover string tables split into blocks of
 * sixteen per language, files taken as icons, bitmaps and other types, version values, and the
 * place each fault names.
 */
#include <rc/builders.h>
#include <rc/compiler.h>

#include "modules/resource_bytes.h"

#include <win32/base/bytes.h>
#include <win32/modules/version_resource.h>

#include <ptxtest/machine_test.h>

#include <fstream>

namespace {

namespace res = plat::resources;

using moduletest::BytesOf;

class RcCompiler : public ptxtest::MachineTest {
 protected:
  // Writes in binary mode so that icon and bitmap bytes land unchanged; scripts name these files
  // relative to root or include.
  void Put(const std::string& name, std::string_view content) const {
    std::ofstream(root() / name, std::ios::binary) << content;
  }
  plat::rc::CompileResult Compile(std::string_view script) const {
    Put("script.rc", script);
    return plat::rc::Compile(root() / "script.rc", {root() / "include"});
  }
  // EXPECT rather than ASSERT records the compiler's message without aborting, so the test goes on
  // with an empty set.
  res::ResourceSet Compiled(std::string_view script) const {
    auto result = Compile(script);
    EXPECT_TRUE(result.resources) << result.error;
    return result.resources ? std::move(*result.resources) : res::ResourceSet{};
  }
};

// Type 6 is a string table. A block holds sixteen strings, each a 16-bit length followed by that
// many UTF-16 units, so reading index + 1 entries leaves the wanted one in text. The language
// check rejects a block that Find returned by falling back to another language.
std::u16string StringAt(const res::ResourceSet& set, WORD block, LANGID language, int index) {
  const auto* found = set.Find(6, block, language);
  if (found == nullptr || found->language != language) return u"<no block>";
  plat::ByteReader reader(found->data);
  std::u16string text;
  for (int i = 0; i <= index; ++i) text = reader.Text16(reader.U16());
  return text;
}

TEST_F(RcCompiler, StringTablesGoInBlocksOfSixteenPerLanguage) {
  const auto set = Compiled(R"(
#define IDS_BASE 16
STRINGTABLE DISCARDABLE
BEGIN
  0 "zero"
  15, "fif" L"teen"
  IDS_BASE "A\x42\103""D"" é"
END
LANGUAGE 0x07, 0x01
STRINGTABLE { 0 "null" }
)");
  // Block 1 holds ids 0 to 15 (id / 16 + 1). Strings before LANGUAGE are stored under 0x0409,
  // those after it under 0x0407.
  EXPECT_EQ(StringAt(set, 1, 0x0409, 0), u"zero");
  // Id 1 was never defined, so its slot is an empty counted string.
  EXPECT_EQ(StringAt(set, 1, 0x0409, 1), u"");
  EXPECT_EQ(StringAt(set, 1, 0x0409, 15), u"fifteen");
  // IDS_BASE 16 is block 2, index 0. Adjacent literals join, \x42 and \103 are hex and octal
  // escapes, and a doubled quote inside a literal gives one quote.
  EXPECT_EQ(StringAt(set, 2, 0x0409, 0), u"ABC\"D\" \u00e9");
  EXPECT_EQ(StringAt(set, 1, 0x0407, 0), u"null");
  // Sixteen length words are 32 bytes, plus the text of the two nonempty strings: 4 units for
  // "zero" and 7 for "fifteen", two bytes each, giving 32 + 22 = 54.
  EXPECT_EQ(set.Find(6, 1, 0x0409)->data.size(), 2u * 16 + 2 * (4 + 7));
}

TEST_F(RcCompiler, FilesBecomeResourcesOfTheirType) {
  // An icon with two images (four and three bytes) after its 6 + 2 * 16 byte directory.
  plat::ByteWriter icon;
  // Icon file header: reserved 0, type 1, two images.
  for (int v : {0, 1, 2}) icon.U16(static_cast<std::uint16_t>(v));
  for (std::uint32_t k = 0; k < 2; ++k) {
    icon.U8(static_cast<std::uint8_t>(16 << k));
    icon.U8(static_cast<std::uint8_t>(16 << k));
    icon.U16(0);
    icon.U16(1);
    icon.U16(32);
    // Image k has 4 - k bytes at offset 38 + 4k. The 6-byte header plus two 16-byte entries is 38
    // bytes, so image 0 starts at 38 and image 1 at 42.
    icon.U32(4 - k);
    icon.U32(38 + 4 * k);
  }
  icon.Bytes(BytesOf("AAAABBB"));
  const auto& iconBytes = icon.Data();
  Put("app.ico", std::string(iconBytes.begin(), iconBytes.end()));
  // A bitmap resource drops the 14-byte file header ("BM" and twelve bytes), so only the trailing
  // bytes remain.
  Put("logo.bmp", "BM" + std::string(12, '\0') + "DIB");
  Put("app.rgs", "HKCR { }");
  std::filesystem::create_directories(root() / "include");
  std::ofstream(root() / "include" / "types.tlb") << "typelib";

  const auto set = Compiled(R"(
#define IDR_APP 101
#define IDI_MAIN 1
IDI_MAIN ICON "app.ico"
second   ICON "app.ico"
IDB_LOGO BITMAP "logo.bmp"
IDR_APP  REGISTRY DISCARDABLE "app.rgs"
1 TYPELIB "types.tlb"
2 RCDATA "app.rgs"
data MyData "app.rgs"
3 240 "app.rgs"
)");
  // Each image becomes a type 3 resource, numbered from 1 in order across the whole script.
  EXPECT_EQ(set.Find(3, 1)->data, BytesOf("AAAA"));
  EXPECT_EQ(set.Find(3, 2)->data, BytesOf("BBB"));
  EXPECT_EQ(set.Find(3, 4)->data, BytesOf("BBB"));  // the second icon's images follow
  // Type 14 is the group directory. Its header repeats the file's, and each 14-byte entry keeps
  // the first 12 bytes of the file entry but replaces the 4-byte offset with a 2-byte image id.
  plat::ByteReader group(set.Find(14, 1)->data);
  EXPECT_EQ(group.U16(), 0);
  EXPECT_EQ(group.U16(), 1);
  EXPECT_EQ(group.U16(), 2);
  group.Bytes(8);
  EXPECT_EQ(group.U32(), 4u);  // first image: its size and id
  EXPECT_EQ(group.U16(), 1);
  group.Bytes(8);
  EXPECT_EQ(group.U32(), 3u);
  EXPECT_EQ(group.U16(), 2);
  EXPECT_TRUE(group.Ok());
  EXPECT_EQ(group.Remaining(), 0u);
  // A name that is neither a number nor a defined symbol becomes an uppercase string id.
  ASSERT_NE(set.Find(14, u"SECOND"), nullptr);

  // Lookups by string ignore case: IDB_LOGO is found as idb_logo.
  EXPECT_EQ(set.Find(2, u"idb_logo")->data, BytesOf("DIB"));
  EXPECT_EQ(set.Find(u"REGISTRY", 101)->data, BytesOf("HKCR { }"));
  EXPECT_EQ(set.Find(u"TYPELIB", 1)->data, BytesOf("typelib"));
  // RCDATA maps to type 10. A number in the type position gives that numeric type, and an unknown
  // type word becomes an uppercase string type.
  EXPECT_NE(set.Find(10, 2), nullptr);
  EXPECT_NE(set.Find(u"MYDATA", u"DATA"), nullptr);
  EXPECT_NE(set.Find(240, 3), nullptr);
}

TEST_F(RcCompiler, VersionValuesAreTextOrWordsOrLongWords) {
  const auto set = Compiled(R"(
1 VERSIONINFO
FILEVERSION 1,2
FILEFLAGS (0x10 | 1) + 2 - ~0xFFFFFFFE
{
  BLOCK "VarFileInfo"
  {
    VALUE "Translation", 0x409, 1200
    VALUE "Long", 0x12345678L, 1
  }
}
)");
  const auto* version = set.Find(16, 1);
  ASSERT_NE(version, nullptr);
  const auto fixed = res::FindVersionValue(version->data.data(), u"\\");
  ASSERT_TRUE(fixed);
  plat::ByteReader info(std::span(fixed->data, fixed->length));
  // Skips the signature and structure version of the fixed part.
  info.Bytes(8);
  // FILEVERSION 1,2 puts 1 in the high word and 2 in the low word of the first doubleword; the
  // parts not given leave the second doubleword zero.
  EXPECT_EQ(info.U32(), 0x00010002u);
  EXPECT_EQ(info.U32(), 0u);
  // Skips the two product version doublewords.
  info.Bytes(8);
  EXPECT_EQ(info.U32(), 0u);     // FILEFLAGSMASK not given
  EXPECT_EQ(info.U32(), 0x12u);  // 0x11 + 2 - 1

  const auto words = res::FindVersionValue(version->data.data(), u"VarFileInfo\\Translation");
  ASSERT_TRUE(words);
  // Two words, 0x409 and 1200, make four bytes.
  EXPECT_EQ(words->length, 4u);
  const auto longs = res::FindVersionValue(version->data.data(), u"VarFileInfo\\Long");
  ASSERT_TRUE(longs);
  // The L suffix makes 0x12345678 a doubleword while the plain 1 stays a word, so 4 + 2 = 6 bytes.
  EXPECT_EQ(longs->length, 6u);
  EXPECT_EQ(plat::ByteReader(std::span(longs->data, 6)).U32(), 0x12345678u);
}

TEST_F(RcCompiler, FaultsNameTheirPlace) {
  const struct {
    std::string_view script;
    std::string_view error;
  } cases[] = {
      {"1 VERSIONINFO\nFILEFLAGS UNKNOWN_FLAG\nBEGIN\nEND\n", "script.rc:2: undefined symbol UNKNOWN_FLAG"},
      {"STRINGTABLE\nBEGIN\n1 \"open\nEND\n", "script.rc:3: unterminated string"},
      {"STRINGTABLE { 1 \"a\" }\nSTRINGTABLE { 1 \"b\" }\n", "script.rc:2: string id 1 defined twice"},
      {"1 REGISTRY \"missing.rgs\"\n", "script.rc:1: cannot find file \"missing.rgs\""},
      {"#if 1\n#endif\n", "script.rc:1: unsupported directive #if"},
      {"#ifdef X\n", "#ifdef without #endif"},
      {"#include \"nothere.h\"\n", "script.rc:1: cannot find include file \"nothere.h\""},
      {"#define ID(x) x\n1 REGISTRY ID(2)\n", "script.rc:2: macro ID takes parameters"},
      {"1 ICON \"script.rc\"\n", "script.rc:1: not an icon file"},
      {"1 DIALOG BEGIN END\n", "script.rc:1: resources written inside the script are not supported"},
      {"1 VERSIONINFO\nBEGIN\nVALUE \"Translation\", 0x10000\nEND\n", "script.rc:3: value above 65535 without L"},
      {"LANGUAGE 9\n", "script.rc:1: ',' expected"},
      {"STRINGTABLE BEGIN 70000 \"x\" END\n", "string id above 65535"},
      {"1 REGISTRY ;\n", "script.rc:1: unexpected character ';'"},
  };
  // A case only needs its text to appear in the message, so a case without a file and line still
  // matches a message that has them.
  for (const auto& c : cases) {
    const auto result = Compile(c.script);
    EXPECT_FALSE(result.resources) << c.script;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error << "\nwanted: " << c.error;
  }
}

}  // namespace
