#include "shared/logging/obfuscated_ini_reader.h"
#include "shared/crypto/settings_cipher.h"

#include "shared/tests/byte_text.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using Fennrock::CObfuscatedIniReader;

// The single file every test uses; the fixture creates its folder.
constexpr char16_t kIni[] = u"C:\\Conf\\log.ini";

class IniReader : public ptxtest::MachineTest {
 protected:
  IniReader() { std::filesystem::create_directories(Host(u"C:\\Conf")); }

  static std::filesystem::path Host(std::u16string_view path) { return plat::HostPathOf(path).value(); }
  // Binary mode keeps the CRLF endings that the tests write and search for.
  static void Put(std::string_view content) { std::ofstream(Host(kIni), std::ios::binary) << content; }
  static std::string Content() {
    std::ifstream in(Host(kIni), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The value of one "key=" line of the file.
  static std::string RawValue(std::string_view key) {
    // Searches for "\nkey=", so a key on the file's first line is never found.
    const std::string text = Content();
    const auto start = text.find("\n" + std::string(key) + "=");
    if (start == std::string::npos) return {};
    // Skips the newline and the '=', two characters beyond the key.
    const auto value = start + key.size() + 2;
    // The value runs to the next CR; if none follows, find gives npos and substr takes the rest of
    // the text.
    return text.substr(value, text.find('\r', value) - value);
  }
  static void SetRawValue(std::string_view key, const std::string& value) {
    std::string text = Content();
    // The key must already be present, since unlike RawValue there is no npos check here.
    const auto start = text.find("\n" + std::string(key) + "=") + key.size() + 2;
    text.replace(start, text.find('\r', start) - start, value);
    Put(text);
  }

  static std::optional<std::u16string> Lookup(CObfuscatedIniReader& reader, std::u16string_view section,
                                              std::u16string_view key) {
    std::u16string value;
    // A missing section or key comes back as nullopt, which tells it apart from an empty value.
    if (!reader.GetString(section, key, value)) return std::nullopt;
    return value;
  }
};

// Keys before any section go into the section with the empty name, and spaces around keys and
// values are trimmed. The first of two duplicates wins, and section and key names match with exact
// case. A line without '=' is skipped, a blank section name keeps the current section, and only
// the first '=' splits a line.
TEST_F(IniReader, ParsesSectionsEntriesAndComments) {
  // Header-shaped values come back word for word from a reader made with false.
  const std::string header73(73, 'A');
  const std::string header75 = "48565247" + std::string(67, '0');
  Put("top = before any section\r\n"
      "; comment=ignored\r\n"
      "[Config]\r\n"
      "  Enable = 1  \r\n"
      "Enable=2\r\n"
      "no equals sign\r\n"
      "[   ]\r\n"
      "Kept=still Config\r\n"
      "_MaxSize=" + header73 + "\r\n"
      "_Options=" + header75 + "\r\n"
      "[ Other ]\r\n"
      "Path=a=b\r\n");
  CObfuscatedIniReader reader(false);
  ASSERT_TRUE(reader.Load(kIni));
  const struct {
    std::u16string_view section;
    std::u16string_view key;
    std::optional<std::u16string> value;
  } cases[] = {
      {u"", u"top", u"before any section"},
      {u"Config", u"Enable", u"1"},  // the first of two counts
      {u"config", u"Enable", std::nullopt},
      {u"Config", u"enable", std::nullopt},
      {u"Config", u"; comment", std::nullopt},
      {u"Config", u"Kept", u"still Config"},  // a blank section line changes nothing
      {u"Config", u"_MaxSize", plat::MultiByteToWide(header73)},
      {u"Config", u"_Options", plat::MultiByteToWide(header75)},
      {u"Other", u"Path", u"a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::WideToMultiByte(std::u16string(c.section) + u"." + std::u16string(c.key)));
    EXPECT_EQ(Lookup(reader, c.section, c.key), c.value);
  }
  CObfuscatedIniReader::SectionMap other;
  EXPECT_TRUE(reader.GetSection(u"Other", other));
  EXPECT_EQ(other, (CObfuscatedIniReader::SectionMap{{u"Path", u"a=b"}}));
  EXPECT_FALSE(reader.GetSection(u"Missing", other));
}

TEST_F(IniReader, LineLongerThan1023BytesIsReadAsSeveral) {
  // The long line is read in 1023-byte pieces: "long=" plus 1018 x's fills the first. The leftover
  // x's form a piece with no '=', which is dropped. The 1023 semicolons fill a piece of their own,
  // so "next=2" is read as a separate line.
  Put("[S]\r\nlong=" + std::string(1100, 'x') + "\r\n" + std::string(1023, ';') + "next=2\r\n");
  CObfuscatedIniReader reader(false);
  ASSERT_TRUE(reader.Load(kIni));
  EXPECT_EQ(Lookup(reader, u"S", u"long"), std::u16string(1018, u'x'));
  EXPECT_EQ(Lookup(reader, u"S", u"next"), u"2");
}

TEST_F(IniReader, WrittenIntegerIsScrambledAndReadsBack) {
  CObfuscatedIniReader writer(true);
  // Load fails on a missing file but keeps the path, so WriteInt creates the file. Both an
  // in-memory GetInt and a fresh reader see each value, including the negative one.
  EXPECT_FALSE(writer.Load(kIni));  // missing: the path stays for writing
  for (const int value : {262144, -7}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(writer.WriteInt(u"Config", u"MaxSize", value));
    int inMemory = 0;
    EXPECT_TRUE(writer.GetInt(u"Config", u"MaxSize", inMemory));
    EXPECT_EQ(inMemory, value);

    CObfuscatedIniReader reader(true);
    ASSERT_TRUE(reader.Load(kIni));
    int read = 0;
    EXPECT_TRUE(reader.GetInt(u"Config", u"MaxSize", read));
    EXPECT_EQ(read, value);
  }
  // Header: tag, version 1, length 4, type 4, flag 1, digest, checksum.
  const std::string header = RawValue("_MaxSize");
  // 74 hex digits are 37 bytes. The first 40 digits are five little-endian 32-bit fields, so
  // "04000000" reads as 4.
  ASSERT_EQ(header.size(), 74u);
  EXPECT_EQ(header.substr(0, 40), "4856524701000000040000000400000001000000");
  // The data deciphers to the number's four little-endian bytes.
  const auto data = ptxtest::FromHex(RawValue("MaxSize"));
  ASSERT_EQ(data.size(), 5u);  // four bytes and the checksum
  BYTE plain[4];
  // The last value written was -7, whose little-endian two's-complement bytes are f9 ff ff ff.
  CSettingsCipher(kLogConfigKey, kGuidKeyLength, 1).Decipher(data.data(), plain, 4);
  EXPECT_EQ(ptxtest::ToHex(plain, 4), "f9ffffff");
}

TEST_F(IniReader, AWriteReadsBackHoweverTheFileIsScrambled) {
  // The two lines a write of `value` makes, taken from a file of their own.
  const auto scrambled = [&](int value) {
    Put("");
    CObfuscatedIniReader writer(true);
    writer.Load(kIni);
    EXPECT_TRUE(writer.WriteInt(u"Config", u"MaxSize", value));
    return "_MaxSize=" + RawValue("_MaxSize") + "\r\nMaxSize=" + RawValue("MaxSize") + "\r\n";
  };
  const std::string first = scrambled(300000), second = scrambled(400000);
  // Keeps only the second write's header line, so the file ends up with two disagreeing header
  // lines for MaxSize.
  const std::string secondHeader = second.substr(0, second.find('\n') + 1);
  // Text after ']', a Ctrl-Z, or an over-long line before the value still let WriteInt(500000)
  // land where a fresh reader finds it. Only the lower-case "[config]" makes both the write and
  // the read fail, since section names match with exact case.
  const struct {
    const char* what;
    std::string file;
    bool written;
  } cases[] = {
      {"a second header line of the key", "[Config]\r\n" + first + secondHeader, true},
      {"a section line with text after it", "[Config]x\r\n" + first, true},
      {"a Ctrl-Z before the end", "[Config]\r\nEnable=1\r\n\x1A[Config]\r\n" + first, true},
      {"the value inside a line longer than a line may be", "[Config]\r\n" + std::string(1023, ' ') + first, true},
      {"the section named in another case only", "[config]\r\n" + first, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.file);
    CObfuscatedIniReader writer(true);
    ASSERT_TRUE(writer.Load(kIni));
    EXPECT_EQ(writer.WriteInt(u"Config", u"MaxSize", 500000), c.written);
    CObfuscatedIniReader reader(true);
    ASSERT_TRUE(reader.Load(kIni));
    int read = 0;
    EXPECT_EQ(reader.GetInt(u"Config", u"MaxSize", read), c.written);
    if (c.written) {
      EXPECT_EQ(read, 500000);
    }
  }
}

TEST_F(IniReader, WrittenTextReadsBackInTheAnsiCodePage) {
  CObfuscatedIniReader writer(true);
  writer.Load(kIni);
  ASSERT_TRUE(writer.WriteString(u"S", u"Name", u"Gr\u00FC\u00DFe"));
  CObfuscatedIniReader reader(true);
  ASSERT_TRUE(reader.Load(kIni));
  EXPECT_EQ(Lookup(reader, u"S", u"Name"), u"Gr\u00FC\u00DFe");
  // With each of the five characters taking one byte in the ANSI code page, the data line is ten
  // hex digits plus two for the checksum byte.
  EXPECT_EQ(RawValue("Name").size(), 2u * 5 + 2);
}

// Each case corrupts one part of the written Enable pair. A reader made with true then finds no
// value, while one made with false returns the data line's raw text. Both lines are restored after
// every case so the cases stay independent.
TEST_F(IniReader, TamperedValueIsAbsentForScrambledOnlyAndRawForOthers) {
  CObfuscatedIniReader writer(true);
  writer.Load(kIni);
  ASSERT_TRUE(writer.WriteInt(u"Config", u"Enable", 1));
  const std::string data = RawValue("Enable");
  const std::string header = RawValue("_Enable");
  // Toggles the digit at the given index between '0' and '1'; any other digit becomes '0'.
  const auto flipped = [](std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  // Indices count hex digits: 8 to 15 are the version and 16 to 23 the length. 32 and 33 are the
  // flag's low byte, and 50 lies in the digest after the 40 digits of fields.
  const struct {
    const char* what;
    const char* key;
    std::string value;
  } cases[] = {
      {"a digit of the data", "Enable", flipped(data, 3)},
      {"the length", "_Enable", flipped(header, 17)},
      {"the flag cleared", "_Enable", header.substr(0, 32) + "00" + header.substr(34)},
      {"a digit of the digest", "_Enable", flipped(header, 50)},
      {"the version", "_Enable", flipped(header, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetRawValue(c.key, c.value);
    CObfuscatedIniReader scrambledOnly(true);
    ASSERT_TRUE(scrambledOnly.Load(kIni));
    int value = 0;
    EXPECT_FALSE(scrambledOnly.GetInt(u"Config", u"Enable", value));
    CObfuscatedIniReader everything(false);
    ASSERT_TRUE(everything.Load(kIni));
    EXPECT_EQ(Lookup(everything, u"Config", u"Enable"), plat::MultiByteToWide(RawValue("Enable")));
    SetRawValue("Enable", data);
    SetRawValue("_Enable", header);
  }
}

// A value with no header line is never returned by a reader made with true.
TEST_F(IniReader, PlainValueIsInvisibleToScrambledOnlyReader) {
  Put("[Config]\r\nSeverity=1\r\n");
  CObfuscatedIniReader reader(true);
  ASSERT_TRUE(reader.Load(kIni));
  int value = 0;
  EXPECT_FALSE(reader.GetInt(u"Config", u"Severity", value));
}

// Loading a folder or an empty path fails and forgets the path, so the next WriteInt has no file
// to write and returns false. This differs from the missing-file case, which keeps the path.
TEST_F(IniReader, UnreadableFileForgetsItsPathAndWritesFail) {
  CObfuscatedIniReader reader(true);
  EXPECT_FALSE(reader.Load(u"C:\\Conf"));  // a folder
  EXPECT_FALSE(reader.WriteInt(u"Config", u"Enable", 1));
  EXPECT_FALSE(reader.Load(u""));
  EXPECT_FALSE(reader.WriteInt(u"Config", u"Enable", 1));
}

}  // namespace
