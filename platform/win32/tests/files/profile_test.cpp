/*
 * Checks the profile writer (WritePrivateProfileStringW and WritePrivateProfileStructW) against
 * the plat::profile model of how a reader splits and reads the same bytes. Most tests write a file
 * with the fixture's Put, call the writer, and compare the bytes that Content reads back.
 * Table-driven tests put the starting text back between cases, so each case edits the same file.
 * Some writes are judged through Parse, SectionsOf and Classify, by where a reader would find the
 * entry rather than by its bytes. Refused writes are checked for their last error and for an
 * unchanged file.
 */
#include <win32/files/profile.h>
#include <win32/files/profile_text.h>

#include <unistd.h>

#include <thread>
#include <vector>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;

constexpr char16_t kIni[] = u"C:\\Conf\\app.ini";

class ProfileTest : public FileTest {
 protected:
  // The folder must exist before any write, because the writer does not create folders. The
  // missing-folder case in RefusedWrites fails with ERROR_PATH_NOT_FOUND.
  ProfileTest() { MakeFolder(u"C:\\Conf"); }
};

TEST_F(ProfileTest, EditsKeepTheRestOfTheFileAndMatchNamesWithoutCase) {
  // The names here are in mixed case, and one entry has spaces around '='. The cases therefore
  // show that names match without regard to case. A replaced line is rewritten in the caller's
  // spelling with no spaces ("Size = 5" becomes "SIZE=9"), while every other line keeps its bytes.
  Put(kIni,
      "; settings\r\n"
      "[Config]\r\n"
      "Enable=1\r\n"
      "Size = 5\r\n"
      "\r\n"
      "[Other]\r\n"
      "Enable=7\r\n");
  // A null key deletes the whole section and a null value deletes the key. `expected` is the
  // complete file afterwards, not just the changed line.
  const struct {
    const char* what;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    const char* expected;
  } cases[] = {
      {"replace, names in another case", u"config", u"SIZE", u"9",
       "; settings\r\n[Config]\r\nEnable=1\r\nSIZE=9\r\n\r\n[Other]\r\nEnable=7\r\n"},
      {"new key after the section's last entry", u"Config", u"Mode", u"x",
       "; settings\r\n[Config]\r\nEnable=1\r\nSize = 5\r\nMode=x\r\n\r\n[Other]\r\nEnable=7\r\n"},
      {"new section at the end", u"New", u"k", u"v",
       "; settings\r\n[Config]\r\nEnable=1\r\nSize = 5\r\n\r\n[Other]\r\nEnable=7\r\n[New]\r\nk=v\r\n"},
      {"null value deletes the key", u"Other", u"enable", nullptr,
       "; settings\r\n[Config]\r\nEnable=1\r\nSize = 5\r\n\r\n[Other]\r\n"},
      {"null key deletes the section", u"CONFIG", nullptr, nullptr, "; settings\r\n[Other]\r\nEnable=7\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is saved before the write and put back after the check, so every case starts from
    // the same file and not from the previous case's output.
    const auto original = Content(kIni).value();
    ASSERT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, kIni));
    EXPECT_EQ(Content(kIni), c.expected);
    Put(kIni, original);
  }
}

// A new file is written in the ANSI code page, so é becomes the single byte 0xE9. A file that
// begins with the UTF-16LE byte order mark FF FE keeps the mark, and its new line is written in
// UTF-16LE.
TEST_F(ProfileTest, NewFileIsAnsiAndUnicodeFileStaysUnicode) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"caf\u00E9", kIni));
  EXPECT_EQ(Content(kIni), "[S]\r\nk=caf\xE9\r\n");

  // The length is given because the text holds zero bytes. There are 2 bytes of mark and 10 for
  // the five units of "[S]" CR LF. The expected file adds 10 more for "k=é" CR LF, which makes 22.
  Put(kIni, std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12));
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"\u00E9", kIni));
  EXPECT_EQ(Content(kIni), std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\r\0\n\0", 22));
}

TEST_F(ProfileTest, StructIsUpperCaseHexWithItsByteSum) {
  const BYTE data[] = {0x48, 0x56, 0xFF, 0x01};
  // Each byte becomes two upper-case hex digits, and a checksum byte follows. The sum 0x19E keeps
  // only its low byte, 9E, so 4 data bytes give 10 digits.
  ASSERT_TRUE(WritePrivateProfileStructW(u"S", u"_k", data, sizeof data, kIni));
  EXPECT_EQ(Content(kIni), "[S]\r\n_k=4856FF019E\r\n");  // 0x48 + 0x56 + 0xFF + 0x01 = 0x19E
  // A null buffer of size 0 removes the key but leaves the section line in place.
  ASSERT_TRUE(WritePrivateProfileStructW(u"S", u"_k", nullptr, 0, kIni));
  EXPECT_EQ(Content(kIni), "[S]\r\n");
}

TEST_F(ProfileTest, RefusedWrites) {
  Put(u"C:\\Conf\\locked.ini", "[S]\r\n");
  // The file is made read-only before the loop, so the last check can show that the refused write
  // left its bytes alone.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Conf\\locked.ini", FILE_ATTRIBUTE_READONLY));
  const struct {
    const char* what;
    const char16_t* section;
    const char16_t* file;
    DWORD error;
  } cases[] = {
      {"missing folder", u"S", u"C:\\Missing\\a.ini", ERROR_PATH_NOT_FOUND},
      {"read-only file", u"S", u"C:\\Conf\\locked.ini", ERROR_ACCESS_DENIED},
      {"null section", nullptr, kIni, ERROR_INVALID_PARAMETER},
      {"null file", u"S", nullptr, ERROR_INVALID_PARAMETER},
      {"empty file name", u"S", u"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, u"k", u"v", c.file));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(Content(u"C:\\Conf\\locked.ini"), "[S]\r\n");
}

// A file name without a folder resolves under C:\Windows, not under the current folder.
TEST_F(ProfileTest, BareFileNameLivesInTheWindowsFolder) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"bare.ini"));
  EXPECT_EQ(Content(u"C:\\Windows\\bare.ini"), "[S]\r\nk=v\r\n");
}

// Four threads each add 25 different keys to one file at once. Unless writes to one file are
// serialized, a writer that read the file before another writer finished would write it back
// without that key. All 100 keys must survive.
TEST_F(ProfileTest, WritersOfOneFileLoseNoKey) {
  constexpr int kWriters = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int k = 0; k < kKeys; ++k) {
        const auto key = plat::FormatW(u"w%dk%d", w, k);
        WritePrivateProfileStringW(u"S", key.c_str(), u"1", kIni);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto text = Content(kIni).value();
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k) EXPECT_NE(text.find(plat::FormatA("\nw%dk%d=1\r", w, k)), std::string::npos);
}

// The entries a reader finds for `key` in `section` (names compared exactly), in order.
std::vector<std::u16string> ReaderValues(const std::string& bytes, std::u16string_view section,
                                         std::u16string_view key) {
  // SectionsOf gives, for each line index, the section a reader places that line under, so
  // sections[i] is checked with the entry parsed from the same line. Text from a Ctrl-Z onward
  // goes into text.tail, not text.lines, so a key hidden there is never counted.
  const auto text = plat::profile::Parse(bytes);
  const auto sections = plat::profile::SectionsOf(text);
  std::vector<std::u16string> values;
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const auto meaning = plat::profile::Classify(text.lines[i].text);
    if (meaning.kind == plat::profile::Meaning::kEntry && sections[i] == section && meaning.name == key)
      values.emplace_back(meaning.value);
  }
  return values;
}

// Each of these file shapes could lead a writer to edit a line no reader consults, or to leave a
// copy that a reader finds. After the write a reader must see exactly one value, "new". After the
// null-value write it must see none.
TEST_F(ProfileTest, AWriteLandsWhereAReaderLooksHoweverTheFileIsShaped) {
  // A run of 1023 characters fills a whole line. A reader therefore sees the "_MaxSize=old" that
  // follows as a line of its own, as the 1024-character case of LinesAreCutAsATextModeReadCutsThem
  // shows, and the writer must treat it the same way.
  const std::string longRun(1023, 'x');
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"two lines of the key", "[Config]\r\n_MaxSize=first\r\n_MaxSize=second\r\n"},
      {"the key in another case first", "[Config]\r\n_maxsize=other\r\n_MaxSize=exact\r\n"},
      {"a section line with text after it", "[Config]x\r\n_MaxSize=old\r\n"},
      {"a Ctrl-Z before the end", std::string("[Config]\r\nA=1\r\n\x1A[Config]\r\n_MaxSize=hidden\r\n")},
      {"the key inside a line longer than a line may be", "[Config]\r\n" + longRun + "_MaxSize=old\r\n"},
      {"a section line with an empty name", "[Config]\r\n[ ]\r\n_MaxSize=old\r\n"},
      {"the section twice", "[Config]\r\nA=1\r\n[Other]\r\nB=2\r\n[Config]\r\n_MaxSize=old\r\n"},
      {"only line feeds, no end at the end", "[Other]\nB=2\n[Config]\n_MaxSize=old"},
      {"a carriage return alone", "[Config]\r_MaxSize=old\r\n"},
      {"the key before the first section", "_MaxSize=old\r\n[Config]\r\n"},
      {"Unicode", std::string("\xFF\xFE[\0C\0o\0n\0f\0i\0g\0]\0\r\0\n\0", 22)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kIni, c.file);
    ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"_MaxSize", u"new", kIni));
    const auto written = Content(kIni).value();
    EXPECT_EQ(ReaderValues(written, u"Config", u"_MaxSize"), std::vector<std::u16string>{u"new"}) << written;
    ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"_MaxSize", nullptr, kIni));
    EXPECT_TRUE(ReaderValues(Content(kIni).value(), u"Config", u"_MaxSize").empty()) << "deleted for a reader too";
  }
  // A reader stops at a Ctrl-Z. A new key therefore goes before it, and the Ctrl-Z with everything
  // after it is written back byte for byte.
  Put(kIni, std::string("[Config]\r\nA=1\r\n\x1A" "after the end"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"B", u"2", kIni));
  EXPECT_EQ(Content(kIni), std::string("[Config]\r\nA=1\r\nB=2\r\n\x1A" "after the end")) << "what follows stays";
}

// If written, each case would read back as something other than what was passed. It would become
// extra lines, be cut at a Ctrl-Z, be trimmed, read as another key, a comment or a section, lose a
// character to the code page, or be cut at the line limit. The writer must refuse it and leave the
// file untouched.
TEST_F(ProfileTest, AWriteThatWouldNotReadBackFailsAndChangesNothing) {
  const std::string original = "[S]\r\nk=v\r\n";
  // 2000 characters is far past the 1023 characters that a reader keeps in one line.
  const std::u16string tooLong(2000, u'a');
  const struct {
    const char* what;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {"a line break in the value", u"S", u"k", u"a\r\n[Other]\r\nx=y"},
      {"a Ctrl-Z in the value", u"S", u"k", u"a\x1A" u"b"},
      {"white space around the value", u"S", u"k", u" padded "},
      {"an equals sign in the key", u"S", u"a=b", u"v"},
      {"a key that reads as a comment", u"S", u";k", u"v"},
      {"a key and value that read as a section", u"S", u"[k", u"]"},
      {"a line break in the section", u"S]\r\n[T", u"k", u"v"},
      {"a character the file's code page lacks", u"S", u"k", u"\u0100"},
      {"a line longer than a line may be", u"S", u"k", tooLong.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kIni, original);
    // The last error is cleared first, so the check proves that the refusal itself set
    // ERROR_INVALID_PARAMETER.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, kIni));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Content(kIni), original);
  }
  // A Unicode file holds what the ANSI code page lacks.
  Put(kIni, std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12));
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"\u0100", kIni));
}

// Leftover temporary files are named after the profile file, then ".tmp", then a number. Writing
// app.ini removes its own leftover that has an unrelated number. It keeps the one that carries a
// running process's id, and it leaves leftovers of other files alone.
TEST_F(ProfileTest, WritersSweepTheTemporaryFilesOfWritersThatAreGone) {
  const auto folder = Host(u"C:\\Conf");
  // The parent process is surely running while the test runs, so a leftover carrying its id must
  // be kept.
  const std::string running = std::to_string(::getppid());
  for (const auto& name :
       {std::string("app.ini.tmp999999999"), "app.ini.tmp" + running, std::string("other.ini.tmp999999999")})
    std::ofstream(folder / name) << "partial";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", kIni));
  EXPECT_FALSE(std::filesystem::exists(folder / "app.ini.tmp999999999"));
  EXPECT_TRUE(std::filesystem::exists(folder / ("app.ini.tmp" + running))) << "its writer may still run";
  EXPECT_TRUE(std::filesystem::exists(folder / "other.ini.tmp999999999")) << "another file's, swept by its writers";
}

// CR LF and LF end a line, and a lone CR stays in the text. A line holds at most 1023 characters.
// With 1023 characters and then LF, the line is already full, so the LF makes an empty line of its
// own. A Ctrl-Z ends the text, and it and all that follows are kept in tail. An odd final byte of
// UTF-16 also goes to tail.
TEST(ProfileText, LinesAreCutAsATextModeReadCutsThem) {
  const std::string n1022(1022, 'a'), n1023(1023, 'a'), n1024(1024, 'a');
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::u16string> lines;
    std::string tail;
  } cases[] = {
      {"CR LF and LF end lines, a CR alone does not", "a\r\nb\nc\rd\r\r\n", {u"a", u"b", u"c\rd\r"}, ""},
      {"1022 characters and the line end fit", n1022 + "\r\nz", {std::u16string(1022, u'a'), u"z"}, ""},
      {"1023 characters leave the line end a line of its own", n1023 + "\nz",
       {std::u16string(1023, u'a'), u"", u"z"}, ""},
      {"1024 characters are two lines", n1024 + "\n", {std::u16string(1023, u'a'), u"a"}, ""},
      {"a Ctrl-Z ends the text", std::string("a\r\nb\x1A" "c\r\n"), {u"a", u"b"}, "\x1A" "c\r\n"},
      {"a CR before a Ctrl-Z stays", std::string("a\r\x1A"), {u"a\r"}, "\x1A"},
      {"Windows-1252", "caf\xE9\x80", {u"caf\u00E9\u20AC"}, ""},
      {"UTF-16 and an odd byte", std::string("\xFF\xFEk\0=\0\x00\x01\r\0\n\0x", 13), {u"k=\u0100"}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = plat::profile::Parse(c.bytes);
    std::vector<std::u16string> lines;
    for (const auto& line : text.lines) lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(text.tail, c.tail);
    // Written back, the text reads the same.
    const auto again = plat::profile::Parse(plat::profile::Serialize(text));
    std::vector<std::u16string> reread;
    for (const auto& line : again.lines) reread.push_back(line.text);
    EXPECT_EQ(reread, lines);
  }
}

}  // namespace
