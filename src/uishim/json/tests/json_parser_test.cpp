// The JSON document wrapper: the typed getters' kinds, the member order setters leave,
// arrays, nested objects taken out as text, and what a failed parse leaves.
#include "uishim/json/json_parser.h"
#include "uishim/json/response.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Tavin::JSONParser;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

JSONParser Parsed(const char16_t* text) {
  JSONParser json;
  EXPECT_TRUE(json.parse(text)) << Narrow(text);
  return json;
}

TEST(JsonParser, AFreshWrapperIsNullAndOneSetterMakesItAnObject) {
  JSONParser json;
  EXPECT_EQ(json.serialize(), u"null");
  EXPECT_TRUE(json.isEmpty());
  json.setBool(u"on", true);
  EXPECT_EQ(json.serialize(), u"{\"on\":true}");
  EXPECT_FALSE(json.isEmpty());
  json.clear();
  EXPECT_EQ(json.serialize(), u"{}");
  EXPECT_TRUE(json.isEmpty());
}

TEST(JsonParser, SettingAnExistingMemberMovesItLastAndTheFormerLastIntoItsPlace) {
  JSONParser json;
  json.setInt(u"a", 1);
  json.setInt(u"b", 2);
  json.setInt(u"c", 3);
  json.setString(u"b", u"two");
  EXPECT_EQ(json.serialize(), u"{\"a\":1,\"c\":3,\"b\":\"two\"}");
  json.setInt(u"a", 9);
  EXPECT_EQ(json.serialize(), u"{\"b\":\"two\",\"c\":3,\"a\":9}");
}

// Each getter against each kind of member: which answer true, and with what.
TEST(JsonParser, TheGettersAcceptOnlyTheirKindOfMember) {
  JSONParser json = Parsed(u"{\"big\":3000000000,\"three\":3,\"frac\":3.5,\"text\":\"5\",\"none\":null,"
                           u"\"obj\":{\"x\":[1,true]},\"neg\":-1,\"yes\":true}");
  struct Case {
    const char16_t* member;
    bool asInt, asInt64, asUint, asUint64, asDouble, asString, asBool;
  } cases[] = {
      {u"big", false, true, true, true, false, false, false},
      {u"three", true, true, true, true, false, false, false},
      {u"frac", false, false, false, false, true, false, false},
      {u"text", false, false, false, false, false, true, false},
      {u"none", false, false, false, false, false, false, false},
      {u"obj", false, false, false, false, false, false, false},
      {u"neg", true, true, false, false, false, false, false},
      {u"yes", false, false, false, false, false, false, true},
      {u"missing", false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.member));
    std::int32_t i = 7;
    std::int64_t i64 = 7;
    std::uint32_t u = 7;
    std::uint64_t u64 = 7;
    double d = 7;
    std::u16string s = u"kept";
    bool b = false;
    EXPECT_EQ(json.getInt(c.member, i), c.asInt);
    EXPECT_EQ(json.getInt64(c.member, i64), c.asInt64);
    EXPECT_EQ(json.getUint(c.member, u), c.asUint);
    EXPECT_EQ(json.getUint64(c.member, u64), c.asUint64);
    EXPECT_EQ(json.getDouble(c.member, d), c.asDouble);
    EXPECT_EQ(json.getString(c.member, s), c.asString);
    EXPECT_EQ(json.getBool(c.member, b), c.asBool);
    // A refused getter leaves its output as it was.
    if (!c.asInt) {
      EXPECT_EQ(i, 7);
    }
    if (!c.asString) {
      EXPECT_EQ(s, u"kept");
    }
  }
  std::uint32_t u = 0;
  std::int64_t i64 = 0;
  double d = 0;
  ASSERT_TRUE(json.getUint(u"big", u));
  EXPECT_EQ(u, 3000000000u);
  ASSERT_TRUE(json.getInt64(u"big", i64));
  EXPECT_EQ(i64, 3000000000);
  ASSERT_TRUE(json.getDouble(u"frac", d));
  EXPECT_EQ(d, 3.5);

  // getValueAsString: any member, as its text.
  struct Text {
    const char16_t* member;
    std::u16string text;
  } texts[] = {{u"text", u"5"},       {u"none", u""},           {u"obj", u"{\"x\":[1,true]}"},
               {u"three", u"3"},      {u"frac", u"3.5"},        {u"yes", u"true"},
               {u"big", u"3000000000"}};
  for (const Text& t : texts) {
    std::u16string out = u"old";
    EXPECT_TRUE(json.getValueAsString(t.member, out)) << Narrow(t.member);
    EXPECT_EQ(out, t.text) << Narrow(t.member);
  }
  std::u16string out = u"old";
  EXPECT_FALSE(json.getValueAsString(u"missing", out));
  EXPECT_EQ(out, u"old");
}

TEST(JsonParser, NumbersSetKeepTheirFormAndLimits) {
  JSONParser json;
  json.setInt(u"i", std::numeric_limits<std::int32_t>::min());
  json.setUint(u"u", std::numeric_limits<std::uint32_t>::max());
  json.setInt64(u"l", std::numeric_limits<std::int64_t>::min());
  json.setUint64(u"q", std::numeric_limits<std::uint64_t>::max());
  json.setDouble(u"d", 5.0);
  json.setDouble(u"nan", std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(json.serialize(), u"{\"i\":-2147483648,\"u\":4294967295,\"l\":-9223372036854775808,"
                              u"\"q\":18446744073709551615,\"d\":5.0,\"nan\":null}");
  double d = 0;
  std::int32_t i = 0;
  EXPECT_TRUE(json.getDouble(u"d", d));  // set as a double, read as one
  EXPECT_FALSE(json.getInt(u"d", i));
}

// Operations on a document that did not parse, by kind of bad text.
TEST(JsonParser, AFailedParseLeavesANullRootThatEveryGetterRefuses) {
  const char16_t* bad[] = {u"", u"{} {}", u"{\"a\":1,}", u"[1,]", u"{\"a\"}", u"nul", u"{\"a\":1} x"};
  for (const char16_t* text : bad) {
    JSONParser json = Parsed(u"{\"a\":1}");
    EXPECT_FALSE(json.parse(text)) << Narrow(text);
    std::int32_t a = 0;
    std::u16string s;
    EXPECT_FALSE(json.getInt(u"a", a));
    EXPECT_FALSE(json.getValueAsString(u"a", s));
    EXPECT_TRUE(json.isEmpty());
    EXPECT_EQ(json.serialize(), u"null");
  }
  // A null text is refused and changes nothing.
  JSONParser json = Parsed(u"{\"a\":1}");
  EXPECT_FALSE(json.parse(static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(json.serialize(), u"{\"a\":1}");
}

TEST(JsonParser, AnArrayOrScalarRootIsEmptyAndTheFirstSetterReplacesIt) {
  for (const char16_t* text : {u"[1,2]", u"5", u"\"x\"", u"null"}) {
    JSONParser json = Parsed(text);
    EXPECT_TRUE(json.isEmpty()) << Narrow(text);
    EXPECT_EQ(json.serialize(), text);
    json.clear();  // nothing to clear in a non-object
    EXPECT_EQ(json.serialize(), text);
    json.setString(u"k", u"v");
    EXPECT_EQ(json.serialize(), u"{\"k\":\"v\"}");
  }
}

TEST(JsonParser, ArrayGettersAppendUntilTheFirstElementThatDoesNotFit) {
  JSONParser json = Parsed(u"{\"mixed\":[\"a\",1,\"b\"],\"empty\":[],\"ints\":[4,-5,3000000000],"
                           u"\"rows\":[{\"id\":1,\"n\":\"x\"},{\"id\":2,\"n\":\"y\"},{\"n\":\"z\"}],\"scalar\":3}");
  std::vector<std::u16string> texts{u"before"};
  EXPECT_FALSE(json.getStringArray(u"mixed", texts, nullptr));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"before", u"a"}));
  texts.clear();
  EXPECT_TRUE(json.getStringArray(u"empty", texts, nullptr));
  EXPECT_TRUE(texts.empty());
  EXPECT_FALSE(json.getStringArray(u"scalar", texts, nullptr));
  EXPECT_TRUE(json.getStringArray(u"rows", texts, u"n"));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"x", u"y", u"z"}));

  std::vector<std::int32_t> ints;
  EXPECT_FALSE(json.getIntArray(u"ints", ints, nullptr));  // 3000000000 is no int
  EXPECT_EQ(ints, (std::vector<std::int32_t>{4, -5}));
  ints.clear();
  EXPECT_FALSE(json.getIntArray(u"rows", ints, u"id"));  // the third row has no id
  EXPECT_EQ(ints, (std::vector<std::int32_t>{1, 2}));
  ints.clear();
  EXPECT_FALSE(json.getIntArray(u"mixed", ints, u"id"));  // elements that are no objects
  EXPECT_TRUE(ints.empty());
  ints.clear();
  EXPECT_TRUE(json.getIntArray(std::u16string(u"empty"), ints, std::u16string()));
}

TEST(JsonParser, ObjectArraysComeOutAsCompactTextRebuiltMemberByMember) {
  JSONParser json = Parsed(u"{\"list\":[{\"s\":\"a\\\"b\",\"n\":1.5,\"o\":{\"k\":[null]}},{}, 3, {\"z\":1}]}");
  std::vector<std::u16string> objects;
  EXPECT_FALSE(json.getObjectArray(u"list", objects));
  EXPECT_EQ(objects, (std::vector<std::u16string>{u"{\"s\":\"a\\\"b\",\"n\":1.5,\"o\":{\"k\":[null]}}", u"{}"}));
  objects.clear();
  EXPECT_TRUE(Parsed(u"{\"list\":[]}").getObjectArray(u"list", objects));
  EXPECT_TRUE(objects.empty());
}

TEST(JsonParser, ArrayItemsAreBareKeysOrOneMemberObjects) {
  JSONParser json;
  json.addArrayItem(u"list", u"bare", u"");
  json.addArrayItem(u"list", u"key", u"value");
  json.addArrayItem(u"list", u"null", nullptr);
  json.addArrayItem(std::u16string(u"list"), std::u16string(u"k2"), std::u16string(u"v2"));
  EXPECT_EQ(json.serialize(), u"{\"list\":[\"bare\",{\"key\":\"value\"},\"null\",{\"k2\":\"v2\"}]}");
  json.addArrayItem(nullptr, u"k", u"v");
  json.addArrayItem(u"list", nullptr, u"v");
  EXPECT_EQ(json.serialize(), u"{\"list\":[\"bare\",{\"key\":\"value\"},\"null\",{\"k2\":\"v2\"}]}");
}

TEST(JsonParser, JsonTextIsSetAndAppendedOnlyWhenItParses) {
  JSONParser json;
  json.setJSON(u"o", u"{\"a\":[1,2]}");
  json.appendJSON(u"rows", u"{\"id\":1}");
  json.appendJSON(u"rows", u"7");
  const std::u16string built = u"{\"o\":{\"a\":[1,2]},\"rows\":[{\"id\":1},7]}";
  EXPECT_EQ(json.serialize(), built);
  // Text that is no JSON, and null texts or names, change nothing.
  json.setJSON(u"o", u"{not json");
  json.setJSON(u"p", nullptr);
  json.appendJSON(u"rows", u"[1,");
  json.appendJSON(u"rows", nullptr);
  json.appendJSON(nullptr, u"1");
  json.setJSON(nullptr, u"1");
  EXPECT_EQ(json.serialize(), built);
}

// A member of the array's name that is no array: nothing is appended, nothing replaced.
TEST(JsonParser, AppendingToAMemberThatIsNoArrayDoesNothing) {
  JSONParser json = Parsed(u"{\"rows\":{\"a\":1},\"n\":2}");
  json.appendJSON(u"rows", u"{\"id\":1}");
  json.addArrayItem(u"n", u"k", u"v");
  json.addArrayItem(u"rows", u"k", u"");
  EXPECT_EQ(json.serialize(), u"{\"rows\":{\"a\":1},\"n\":2}");
}

TEST(JsonParser, NullNamesAndValuesOfTheSettersFollowTheirChoices) {
  JSONParser json;
  json.setString(u"a", static_cast<const char16_t*>(nullptr));
  json.setString(std::u16string(u"b"), static_cast<const char16_t*>(nullptr));
  json.setString(static_cast<const char16_t*>(nullptr), u"x");
  json.setBool(static_cast<const char16_t*>(nullptr), true);
  json.setInt(static_cast<const char16_t*>(nullptr), 1);
  json.setStringArray(u"list", std::vector<const char16_t*>{u"one", nullptr, u"two"});
  EXPECT_EQ(json.serialize(), u"{\"a\":\"\",\"b\":\"\",\"list\":[\"one\",\"two\"]}");
  bool b = false;
  EXPECT_FALSE(json.getBool(static_cast<const char16_t*>(nullptr), b));
  std::vector<std::u16string> texts;
  EXPECT_TRUE(json.getStringArray(u"list", texts, nullptr));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"one", u"two"}));
  json.setStringArray(std::u16string(u"list"), std::vector<std::u16string>{});
  EXPECT_EQ(json.serialize(), u"{\"a\":\"\",\"b\":\"\",\"list\":[]}");
}

TEST(JsonParser, AResponseCarriesItsMessageName) {
  Tavin::Response named(u"Core.Firewall.Linkward");
  EXPECT_EQ(named.name(), u"Core.Firewall.Linkward");
  EXPECT_EQ(named.serialize(), u"null");
  EXPECT_EQ(Tavin::Response(nullptr).name(), u"");
  EXPECT_EQ(Tavin::Response(u"").name(), u"");
}

}  // namespace
