// Text from any bus sender: nesting beyond the bound and escaped halves of surrogate
// pairs alone are refused without touching the stack or ending the process, long strings
// and raw odd units pass whole, duplicate names resolve to the first.
#include "uishim/json/json_parser.h"

#include <gtest/gtest.h>
#include <ptxtest/hostile_json.h>

#include <string>

namespace {

using Tavin::JSONParser;

std::u16string NestedArrays(std::size_t depth) {
  return std::u16string(depth, u'[') + std::u16string(depth, u']');
}

// `depth` levels counting the outermost object: {"a":{"a":...{}}}.
std::u16string NestedObjects(std::size_t depth) {
  std::u16string text;
  for (std::size_t i = 1; i < depth; ++i) text += u"{\"a\":";
  text += u"{}";
  text += std::u16string(depth - 1, u'}');
  return text;
}

TEST(JsonHostile, AMillionNestedArraysAreRefusedAndLeaveANullRoot) {
  JSONParser json;
  json.setInt(u"before", 1);
  EXPECT_FALSE(json.parse(NestedArrays(1000000)));
  EXPECT_EQ(json.serialize(), u"null");
  json.setJSON(u"deep", NestedArrays(1000000));
  json.appendJSON(u"rows", NestedArrays(1000000));
  EXPECT_EQ(json.serialize(), u"null");
}

TEST(JsonHostile, EachHostileTextIsRefusedAndLeavesANullRoot) {
  for (const auto& hostile : ptxtest::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    JSONParser json;
    json.setInt(u"before", 1);
    EXPECT_FALSE(json.parse(hostile.text));
    EXPECT_EQ(json.serialize(), u"null");
  }
}

TEST(JsonHostile, NestingOf128LevelsParsesAnd129DoesNot) {
  struct Case {
    std::u16string text;
    bool parses;
  } cases[] = {{NestedArrays(128), true},  {NestedArrays(129), false},   {NestedObjects(128), true},
               {NestedObjects(129), false}, {u"[\"[[[[\",[]]", true}};
  for (const Case& c : cases) {
    JSONParser json;
    EXPECT_EQ(json.parse(c.text), c.parses) << c.text.size();
    if (c.parses) {
      EXPECT_EQ(json.serialize(), c.text);
    }
  }
  // A value set into a member may be as deep as a parsed root; written back in full.
  JSONParser json;
  json.setJSON(u"deep", NestedArrays(128));
  json.appendJSON(u"rows", NestedObjects(128));
  EXPECT_EQ(json.serialize(), u"{\"deep\":" + NestedArrays(128) + u",\"rows\":[" + NestedObjects(128) + u"]}");
  json.setJSON(u"deeper", NestedArrays(129));
  std::u16string ignored;
  EXPECT_FALSE(json.getValueAsString(u"deeper", ignored));
}

TEST(JsonHostile, AFourMegabyteStringParsesWhole) {
  const std::u16string body(2 * 1024 * 1024, u'x');  // 4 MB of UTF-16
  JSONParser json;
  ASSERT_TRUE(json.parse(u"{\"big\":\"" + body + u"\"}"));
  std::u16string out;
  ASSERT_TRUE(json.getString(u"big", out));
  EXPECT_EQ(out.size(), body.size());
  EXPECT_EQ(out, body);
}

TEST(JsonHostile, OfDuplicateNamesTheFirstWinsAndASetterReplacesOnlyIt) {
  JSONParser json;
  ASSERT_TRUE(json.parse(u"{\"a\":1,\"b\":0,\"a\":2}"));
  std::int32_t a = 0;
  ASSERT_TRUE(json.getInt(u"a", a));
  EXPECT_EQ(a, 1);
  json.setInt(u"a", 3);
  EXPECT_EQ(json.serialize(), u"{\"a\":2,\"b\":0,\"a\":3}");
  ASSERT_TRUE(json.getInt(u"a", a));
  EXPECT_EQ(a, 2);
}

TEST(JsonHostile, ARawNulIsRefusedInsteadOfEndingTheText) {
  // Read only up to its U+0000, "{}" then anything would pass as a valid document.
  for (const std::u16string& text : {std::u16string(u"{}\0junk", 7), std::u16string(u"{\"a\":\"x\0y\"}", 11)}) {
    JSONParser json;
    json.setInt(u"before", 1);
    EXPECT_FALSE(json.parse(text));
    EXPECT_EQ(json.serialize(), u"null");
  }
}

TEST(JsonHostile, EmbeddedNulsAndLoneSurrogatesSurviveARoundTrip) {
  const std::u16string withNul(u"a\0b", 3);
  const std::u16string lone = std::u16string(u"x") + static_cast<char16_t>(0xD800) + u"y";
  JSONParser json;
  json.setString(std::u16string(u"nul"), withNul);
  json.setString(std::u16string(u"lone"), lone);
  json.setString(withNul, std::u16string(u"named"));
  const std::u16string text = json.serialize();
  EXPECT_EQ(text, u"{\"nul\":\"a\\u0000b\",\"lone\":\"x\xD800y\",\"a\\u0000b\":\"named\"}");

  JSONParser back;
  ASSERT_TRUE(back.parse(text));
  std::u16string out;
  ASSERT_TRUE(back.getString(u"nul", out));
  EXPECT_EQ(out, withNul);
  ASSERT_TRUE(back.getString(u"lone", out));
  EXPECT_EQ(out, lone);
  ASSERT_TRUE(back.getString(withNul, out));
  EXPECT_EQ(out, u"named");
  EXPECT_FALSE(back.getString(u"a", out));  // the name does not end at its U+0000
}

}  // namespace
