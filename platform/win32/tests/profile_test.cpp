/*
 * Tests the private profile writers against files that the FileTest fixture creates with Put and
 * reads back with Content, comparing exact bytes. The tests cover edits that keep the rest of a
 * file, ANSI versus UTF-16 files, hex structs with a checksum byte, refused writes and their
 * errors, bare file names, and concurrent writers. Table-driven cases restore the file after each
 * step, so every case starts from the same text.
 */
#include <win32/profile.h>

#include <thread>
#include <vector>

#include "file_fixture.h"

namespace {

using filetest::FileTest;

constexpr char16_t kIni[] = u"C:\\Conf\\app.ini";

class ProfileTest : public FileTest {
 protected:
  // The folder is made for every test, so writes to kIni fail only where a case asks for it.
  ProfileTest() { MakeFolder(u"C:\\Conf"); }
};

TEST_F(ProfileTest, EditsKeepTheRestOfTheFileAndMatchNamesWithoutCase) {
  Put(kIni,
      "; settings\r\n"
      "[Config]\r\n"
      "Enable=1\r\n"
      "Size = 5\r\n"
      "\r\n"
      "[Other]\r\n"
      "Enable=7\r\n");
  // A null value deletes the key, and a null key deletes the whole section.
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
  // With "config", "SIZE" and "9", the line "Size = 5" is replaced by "SIZE=9": the key's spelling
  // comes from the call and the spaces go.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto original = Content(kIni).value();
    ASSERT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, kIni));
    EXPECT_EQ(Content(kIni), c.expected);
    // The original text is restored so the next case edits the same file.
    Put(kIni, original);
  }
}

TEST_F(ProfileTest, NewFileIsAnsiAndUnicodeFileStaysUnicode) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"caf\u00E9", kIni));
  // A new file is single-byte, so é is written as 0xE9.
  EXPECT_EQ(Content(kIni), "[S]\r\nk=caf\xE9\r\n");

  // The explicit length keeps the embedded zeros: FF FE plus five UTF-16 characters is 12 bytes.
  Put(kIni, std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12));
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"\u00E9", kIni));
  // 22 bytes is the 12 before plus "k=é\r\n" at two bytes per character.
  EXPECT_EQ(Content(kIni), std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\r\0\n\0", 22));
}

TEST_F(ProfileTest, StructIsUpperCaseHexWithItsByteSum) {
  const BYTE data[] = {0x48, 0x56, 0xFF, 0x01};
  ASSERT_TRUE(WritePrivateProfileStructW(u"S", u"_k", data, sizeof data, kIni));
  // Only the sum's low byte, 9E, follows the data.
  EXPECT_EQ(Content(kIni), "[S]\r\n_k=4856FF019E\r\n");  // 0x48 + 0x56 + 0xFF + 0x01 = 0x19E
  // Null data with size 0 removes the key and keeps the section header.
  ASSERT_TRUE(WritePrivateProfileStructW(u"S", u"_k", nullptr, 0, kIni));
  EXPECT_EQ(Content(kIni), "[S]\r\n");
}

TEST_F(ProfileTest, RefusedWrites) {
  Put(u"C:\\Conf\\locked.ini", "[S]\r\n");
  // The read-only attribute is what makes the write fail with ERROR_ACCESS_DENIED; the check at
  // the end confirms the file is unchanged.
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

TEST_F(ProfileTest, BareFileNameLivesInTheWindowsFolder) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"bare.ini"));
  // A name without a folder resolves to C:\Windows.
  EXPECT_EQ(Content(u"C:\\Windows\\bare.ini"), "[S]\r\nk=v\r\n");
}

TEST_F(ProfileTest, WritersOfOneFileLoseNoKey) {
  constexpr int kWriters = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Four threads each write 25 keys, 100 in total, into one section; their return values are not
    // checked.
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

}  // namespace
