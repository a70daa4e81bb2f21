/*
 * Tests JSONFormatter, which holds one JSON object with typed setters and getters keyed by member
 * name, parses UTF-16 text, and writes text back. A parse that does not yield an object resets the
 * root to null instead of keeping the old content. A typed getter answers false and leaves its
 * output alone when the member is missing or of another type. ParsedJson and Nested build inputs,
 * and the hostile texts come from ptxtest. The tests pin down member order after an overwrite, the
 * depth limit, appending to arrays, partial array reads, and that copies are deep.
 */
#include "messagebus/json/json_formatter.h"

#include <gtest/gtest.h>
#include <ptxtest/hostile_json.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Tavin::JSONFormatter;

// Records a test failure, showing the text with each UTF-16 unit cast to a char, if parse refuses
// it. The formatter is returned either way.
JSONFormatter ParsedJson(const std::u16string& text) {
  JSONFormatter json;
  EXPECT_TRUE(json.parse(text)) << std::string(text.begin(), text.end());
  return json;
}

// For example, depth 3 gives {"a":[[]]}: the object and two arrays.
std::u16string Nested(std::size_t depth) {
  // An object around depth - 1 arrays: depth levels in all.
  return u"{\"a\":" + std::u16string(depth - 1, u'[') + std::u16string(depth - 1, u']') + u"}";
}

// Overwriting "a" in a,b,c puts the last member, c, into a's slot and moves a to the end, giving
// c,b,a. Setting one key twice keeps a single member with the later value.
TEST(JSONFormatter, SettingAnExistingMemberMovesItToTheEndAndTheLastMemberIntoItsPlace) {
  JSONFormatter json;
  json.setString(u"a", u"1");
  json.setString(u"b", u"2");
  json.setString(u"c", u"3");
  json.setString(u"a", u"4");
  EXPECT_EQ(json.toString(), u"{\"c\":\"3\",\"b\":\"2\",\"a\":\"4\"}");

  JSONFormatter twice;
  twice.setString(u"x", u"1");
  twice.setString(u"x", u"2");
  EXPECT_EQ(twice.toString(), u"{\"x\":\"2\"}");
}

// 3000000000 does not fit int32, so getInt fails and leaves i at 7; it does fit uint32 and int64.
// The integer 5 is not a double while 5.0 is. -1 fits no unsigned getter, and the string "5" fits
// no number getter.
TEST(JSONFormatter, NumbersAnswerOnlyTheGettersTheyFit) {
  const JSONFormatter json = ParsedJson(u"{\"big\":3000000000,\"five\":5,\"real\":5.0,\"neg\":-1,\"text\":\"5\"}");
  std::int32_t i = 7;
  std::uint32_t u = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double d = 0;
  EXPECT_FALSE(json.getInt(u"big", i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(json.getUInt(u"big", u));
  EXPECT_EQ(u, 3000000000u);
  EXPECT_TRUE(json.getInt64(u"big", i64));
  EXPECT_EQ(i64, 3000000000);
  EXPECT_FALSE(json.getDouble(u"five", d));
  EXPECT_TRUE(json.getDouble(u"real", d));
  EXPECT_EQ(d, 5.0);
  EXPECT_FALSE(json.getUInt(u"neg", u));
  EXPECT_FALSE(json.getUInt64(u"neg", u64));
  EXPECT_TRUE(json.getInt(u"neg", i));
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(json.getInt(u"text", i));
  EXPECT_FALSE(json.getInt(u"missing", i));
}

TEST(JSONFormatter, ScalarsWrittenAndReadBack) {
  JSONFormatter json;
  json.setString(u"s", u"\u00e9\"\\");
  json.setBool(u"b", true);
  json.setInt(u"i", -5);
  json.setUInt(u"u", 4294967295u);
  json.setInt64(u"l", std::numeric_limits<std::int64_t>::min());
  json.setUInt64(u"ul", std::numeric_limits<std::uint64_t>::max());
  json.setDouble(u"d", 0.5);
  json.setDouble(u"nan", std::numeric_limits<double>::quiet_NaN());
  // The quote and backslash are escaped, é is written as itself, and NaN becomes null.
  EXPECT_EQ(json.toString(),
            u"{\"s\":\"\u00e9\\\"\\\\\",\"b\":true,\"i\":-5,\"u\":4294967295,\"l\":-9223372036854775808,"
            u"\"ul\":18446744073709551615,\"d\":0.5,\"nan\":null}");
  std::u16string s;
  bool b = false;
  std::uint64_t ul = 0;
  EXPECT_TRUE(json.getString(u"s", s));
  EXPECT_EQ(s, u"\u00e9\"\\");
  EXPECT_TRUE(json.getBool(u"b", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(json.getUInt64(u"ul", ul));
  EXPECT_EQ(ul, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(json.getBool(u"i", b));
  EXPECT_FALSE(json.getString(u"i", s));
}

TEST(JSONFormatter, ParseAnswersWhetherTheTextIsAnObjectAndLeavesNullOtherwise) {
  const struct {
    std::u16string text;
    bool object;
    std::u16string written;
  } cases[] = {
      {u"{\"a\":[1,2]}", true, u"{\"a\":[1,2]}"},
      {u" { } ", true, u"{}"},
      {u"[1,2]", false, u"null"},
      {u"\"text\"", false, u"null"},
      {u"5", false, u"null"},
      {u"", false, u"null"},
      {u"{\"a\":", false, u"null"},
      {u"{} trailing", false, u"null"},
  };
  // Each formatter starts holding "old", so the written text shows what parse left. An object text
  // replaces the content. Arrays, scalars, empty text, truncated text or trailing text answer
  // false and leave null.
  for (const auto& c : cases) {
    JSONFormatter json;
    json.setString(u"old", u"gone");
    EXPECT_EQ(json.parse(c.text), c.object) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(json.toString(), c.written);
  }
}

TEST(JSONFormatter, NestingDeeperThanTheLimitIsRefusedWithoutRunningOutOfStack) {
  JSONFormatter json;
  // Exactly kMaxDepth levels parse, and one more is refused and resets the root to null. The
  // million-bracket texts, closed or not, must be refused without deep recursion.
  EXPECT_TRUE(json.parse(Nested(JSONFormatter::kMaxDepth)));
  EXPECT_FALSE(json.parse(Nested(JSONFormatter::kMaxDepth + 1)));
  EXPECT_EQ(json.toString(), u"null");
  EXPECT_FALSE(json.parse(std::u16string(1000000, u'[') + std::u16string(1000000, u']')));
  EXPECT_FALSE(json.parse(u"{\"a\":" + std::u16string(1000000, u'[')));
  // Brackets inside strings are text, escaped quotes do not end a string.
  EXPECT_TRUE(json.parse(u"{\"a\":\"" + std::u16string(500, u'[') + u"\\\"{{{\"}"));
}

TEST(JSONFormatter, HostileTextsAreRefusedAndLeaveANullRoot) {
  for (const auto& hostile : ptxtest::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    JSONFormatter json;
    json.setString(u"old", u"gone");
    EXPECT_FALSE(json.parse(hostile.text));
    EXPECT_EQ(json.toString(), u"null");
  }
}

// The first append makes the array and later appends add to it. The element is copied when
// appended, so setting n to 2 afterwards leaves the first entry at 1. On "scalar", which holds a
// string, both appendString and appendObject change nothing.
TEST(JSONFormatter, ArraysAreMadeOnFirstAppendAndAMemberThatIsNoArrayIsLeftAsItIs) {
  JSONFormatter element;
  element.setInt(u"n", 1);
  JSONFormatter json;
  json.appendObject(u"list", element);
  element.setInt(u"n", 2);
  json.appendObject(u"list", element);
  json.appendString(u"names", u"x");
  json.appendString(u"names", u"y");
  json.setString(u"scalar", u"v");
  json.appendString(u"scalar", u"lost");
  json.appendObject(u"scalar", element);
  EXPECT_EQ(json.toString(), u"{\"list\":[{\"n\":1},{\"n\":2}],\"names\":[\"x\",\"y\"],\"scalar\":\"v\"}");

  // An object appended to itself is a copy of what it was.
  JSONFormatter self;
  self.setInt(u"n", 1);
  // The copy is taken before "me" is added, so the appended element lacks "me".
  self.appendObject(u"me", self);
  EXPECT_EQ(self.toString(), u"{\"n\":1,\"me\":[{\"n\":1}]}");
}

// The array getters push onto the vector without clearing it. They stop at the first element of
// the wrong type and answer false, keeping what was already pushed: "kept", "a", "b". On a
// non-array or missing member they leave the vector alone.
TEST(JSONFormatter, ArrayGettersKeepWhatTheyConvertedBeforeAnElementOfTheWrongType) {
  const JSONFormatter json =
      ParsedJson(u"{\"s\":[\"a\",\"b\",3,\"c\"],\"o\":[{\"n\":1},{\"n\":2},7,{\"n\":3}],\"good\":[{\"n\":4}],\"x\":1}");
  std::vector<std::u16string> strings{u"kept"};
  EXPECT_FALSE(json.getStringArray(u"s", strings));
  EXPECT_EQ(strings, (std::vector<std::u16string>{u"kept", u"a", u"b"}));
  std::vector<JSONFormatter> objects;
  EXPECT_FALSE(json.getObjectArray(u"o", objects));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1].toString(), u"{\"n\":2}");
  objects.clear();
  EXPECT_TRUE(json.getObjectArray(u"good", objects));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].toString(), u"{\"n\":4}");
  EXPECT_FALSE(json.getObjectArray(u"x", objects));
  EXPECT_FALSE(json.getStringArray(u"missing", strings));
  EXPECT_EQ(objects.size(), 1u);
}

// The copy constructor and assignment are deep: the member added to original later reaches neither
// copy. getObject, setObject, setObjectArray and setStringArray also copy, so later edits to inner
// do not show in outer.
TEST(JSONFormatter, CopiesAndCopiedMembersAreDeep) {
  JSONFormatter original = ParsedJson(u"{\"inner\":{\"v\":\"1\"}}");
  JSONFormatter copy(original);
  JSONFormatter assigned;
  assigned = original;
  original.setString(u"added", u"x");
  EXPECT_EQ(copy.toString(), u"{\"inner\":{\"v\":\"1\"}}");
  EXPECT_EQ(assigned.toString(), u"{\"inner\":{\"v\":\"1\"}}");

  JSONFormatter inner;
  ASSERT_TRUE(original.getObject(u"inner", inner));
  inner.setString(u"v", u"2");
  JSONFormatter outer;
  outer.setObject(u"o", inner);
  outer.setObjectArray(u"a", {inner, inner});
  outer.setStringArray(u"s", {u"p", u"q"});
  inner.setString(u"v", u"3");
  EXPECT_EQ(outer.toString(), u"{\"o\":{\"v\":\"2\"},\"a\":[{\"v\":\"2\"},{\"v\":\"2\"}],\"s\":[\"p\",\"q\"]}");
  EXPECT_EQ(original.toString(), u"{\"inner\":{\"v\":\"1\"},\"added\":\"x\"}");
  EXPECT_FALSE(original.getObject(u"added", inner));
  EXPECT_EQ(inner.toString(), u"{\"v\":\"3\"}");

  // A formatter whose parse failed is set as null.
  JSONFormatter failed;
  failed.parse(u"[1]");
  outer.setObject(u"o", failed);
  // A failed parse leaves null, so "o" is set to null. Re-setting "o" moves it to the end and
  // moves the last member, "s", into its place, giving the order s, a, o.
  EXPECT_EQ(outer.serialize(), u"{\"s\":[\"p\",\"q\"],\"a\":[{\"v\":\"2\"},{\"v\":\"2\"}],\"o\":null}");
}

}  // namespace
