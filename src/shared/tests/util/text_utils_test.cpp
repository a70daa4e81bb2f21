/*
 * Table tests for small text helpers: MAC address formatting, a byte-order swap, angle-bracket
 * escaping, formatted strings, a task-memory string record and splitting at a delimiter.
 */
#include "shared/util/split_string.h"
#include "shared/util/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes print as two uppercase hex digits joined by dashes; zero bytes after the sixth are dropped
// from the end, so eight bytes ending 08 00 00 give six groups, while fewer than six bytes print
// as given.
TEST(TextUtils, MacAddressDropsTrailingZeroGroupsBeyondSix) {
  const struct {
    std::vector<BYTE> bytes;
    std::u16string text;
  } cases[] = {
      {{0x00, 0x50, 0x56, 0xC0, 0x00, 0x08, 0x00, 0x00}, u"00-50-56-C0-00-08"},
      {{0x00, 0x50, 0x56, 0xC0, 0x00, 0x00}, u"00-50-56-C0-00-00"},
      {{0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x00}, u"AB-CD-EF-01-02-03-04"},
      {{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, u"0A-00-00-00-00-00"},
      {{0x0A}, u"0A"},
      {{}, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatMacAddress(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), c.text);
}

TEST(TextUtils, SmallConversions) {
  // The two bytes are swapped, so 0x1234 becomes 0x3412.
  EXPECT_EQ(NetToHostShort(0x5000), 0x0050);
  EXPECT_EQ(NetToHostShort(0x1234), 0x3412);
  // Only < and > are escaped; ampersands and quotes are left as they are.
  EXPECT_EQ(EscapeXmlAngleBrackets(u"<b>a & \"b\"</b>"), u"&lt;b&gt;a & \"b\"&lt;/b&gt;");
  EXPECT_EQ(EscapeXmlAngleBrackets(u""), u"");
  EXPECT_EQ(FormatCString(u"%s:%d", "port", 80), u"port:80");
}

// size counts bytes including the terminator: "first" gives (5 + 1) * 2 = 12. A null text leaves
// the old buffer in place, and the test frees the last buffer itself.
TEST(TextUtils, TaskMemoryStringTakesACopyOfTheText) {
  CoTaskMemString record;
  CoTaskMemStringAssign(record, u"first");
  ASSERT_NE(record.text, nullptr);
  EXPECT_EQ(record.size, 12u);
  EXPECT_EQ(std::u16string(record.text), u"first");

  const std::u16string second = u"a longer second text";
  CoTaskMemStringAssign(record, second.c_str());
  EXPECT_NE(record.text, second.c_str());
  EXPECT_EQ(std::u16string(record.text), second);
  EXPECT_EQ(record.size, (second.size() + 1) * 2);

  const LPWSTR kept = record.text;
  CoTaskMemStringAssign(record, nullptr);
  EXPECT_EQ(record.text, kept);
  CoTaskMemStringAssign(record, u"");
  EXPECT_EQ(record.size, 2u);
  EXPECT_EQ(record.text[0], u'\0');
  CoTaskMemFree(record.text);
}

// An empty text gives no parts at all, not one empty part; each doubled or trailing delimiter adds
// an empty part unless dropEmpty is set.
TEST(SplitString, TextsAreCutAtTheDelimiterWithOrWithoutEmptyParts) {
  const struct {
    std::u16string text;
    char16_t delimiter;
    bool dropEmpty;
    std::vector<std::u16string> parts;
  } cases[] = {
      {u"a,,b,", u',', false, {u"a", u"", u"b", u""}},
      {u"a,,b,", u',', true, {u"a", u"b"}},
      {u"1.2..3", u'.', false, {u"1", u"2", u"", u"3"}},
      {u"1.2..3", u'.', true, {u"1", u"2", u"3"}},
      {u"", u',', false, {}},
      {u"abc", u',', false, {u"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tavin::SplitString(c.text, c.delimiter, c.dropEmpty), c.parts);
}

}  // namespace
