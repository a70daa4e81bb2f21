// The JSON document wrapper's files: byte-order mark and UTF-16LE units, byte for byte
// against the fixtures, and what it does with a null or broken stream.
#include "uishim/json/json_parser.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tavin::JSONParser;

// Deleter so each stream is closed when its pointer leaves scope, even when an ASSERT returns
// early.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

std::filesystem::path Fixture(const char* name) { return ptxtest::BuildFile(PTX_JSON_GOLDEN_DIR) / name; }

std::vector<unsigned char> BytesOf(std::FILE* file) {
  // Rewound because serializeToFile leaves the position after its bytes; repositioning also allows
  // reading after writing on the update stream.
  std::rewind(file);
  std::vector<unsigned char> bytes;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

std::vector<unsigned char> BytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture's document: every kind of value, a text longer than the file buffer, text
// beyond the basic plane and a lone surrogate.
JSONParser FixtureDocument() {
  JSONParser json;
  json.setString(u"name", u"Pr\u00fcfung \u65e5\u672c \U0001F512");
  // A low surrogate with no high one before it, checked after the round trip.
  json.setString(u"lone", std::u16string(u"a") + static_cast<char16_t>(0xDC00) + u"b");
  json.setInt(u"count", -3);
  // Beyond the signed 64-bit range, so it is held as an unsigned 64-bit number.
  json.setUint64(u"code", 18446744071562084357ull);
  json.setDouble(u"ratio", 0.25);
  json.setBool(u"on", false);
  json.setJSON(u"nothing", u"null");
  // 300 units, 600 bytes: more than the 256-byte file buffer, so writing flushes it more than once
  // and reading takes several reads.
  json.setString(u"long", std::u16string(300, u'z'));
  // Backslashes escaped once for C++ and once for JSON, so the stored path holds single
  // backslashes.
  json.appendJSON(u"rows", u"{\"id\":1,\"path\":\"C:\\\\Program Files\\\\a.exe\"}");
  return json;
}

TEST(JsonFiles, SerializedFileMatchesTheFixtureByteForByteAndReadsBack) {
  FilePtr file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  JSONParser json = FixtureDocument();
  json.serializeToFile(file.get());
  const auto written = BytesOf(file.get());
  // Byte for byte, so any change in member order, escaping or number form shows here.
  EXPECT_EQ(written, BytesOf(Fixture("document.json")));
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], 0xFF);
  EXPECT_EQ(written[1], 0xFE);

  FilePtr fixture(std::fopen(Fixture("document.json").c_str(), "rb"));
  ASSERT_NE(fixture, nullptr);
  JSONParser back;
  ASSERT_TRUE(back.parseFile(fixture.get()));
  EXPECT_EQ(back.serialize(), json.serialize());
  std::u16string lone;
  ASSERT_TRUE(back.getString(u"lone", lone));
  EXPECT_EQ(lone, std::u16string(u"a") + static_cast<char16_t>(0xDC00) + u"b");
  // The stream is left open: it can still be read.
  EXPECT_EQ(std::fseek(fixture.get(), 0, SEEK_SET), 0);
}

TEST(JsonFiles, FilesWithoutMarkParseAndBrokenFilesGiveFalse) {
  struct Case {
    const char* fixture;
    bool parses;
    std::u16string text;
  } cases[] = {
      {"no_mark.json", true, u"{\"a\":[1,2],\"b\":\"c\"}"},
      {"odd_length.json", false, u"null"},
      {"two_values.json", false, u"null"},
      {"empty.json", false, u"null"},
  };
  for (const Case& c : cases) {
    FilePtr file(std::fopen(Fixture(c.fixture).c_str(), "rb"));
    ASSERT_NE(file, nullptr) << c.fixture;
    JSONParser json;
    // Each case starts from {"old":1}, so a failed read shows the root reset to null rather than
    // kept.
    json.setInt(u"old", 1);
    EXPECT_EQ(json.parseFile(file.get()), c.parses) << c.fixture;
    EXPECT_EQ(json.serialize(), c.text) << c.fixture;
  }
}

// parseFile returns false before nulling the root and serializeToFile writes nothing, so the
// document stays {"kept":1}.
TEST(JsonFiles, ANullStreamGivesFalseOrNothing) {
  JSONParser json;
  json.setInt(u"kept", 1);
  EXPECT_FALSE(json.parseFile(nullptr));
  json.serializeToFile(nullptr);
  EXPECT_EQ(json.serialize(), u"{\"kept\":1}");
}

}  // namespace
