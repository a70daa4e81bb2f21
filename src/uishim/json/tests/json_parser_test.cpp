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

// Keeps only the low byte of each UTF-16 unit. That is enough to label failures for the ASCII
// texts these tests use.
JSONParser Parsed(const char16_t* text) {
  // Returns the wrapper even when the parse fails. The EXPECT reports the failure and lets the
  // calling test go on.
  JSONParser json;
  EXPECT_TRUE(json.parse(text)) << Narrow(text);
  return json;
}

// Gives answers as text so several can be joined and compared as one string, e.g. a false then a
// true getter gives "falsetrue".
std::u16string Answer(bool answer) { return answer ? u"true" : u"false"; }

// The wrapper's edge cases, each a few operations summed up as text: answers, then the
// document as serialize writes it.
TEST(JsonParser, TheEdgeCasesOfTheWrapper) {
  using Act = std::function<std::u16string(JSONParser&)>;
  // `what` labels a failing case, `act` runs a few operations on a fresh wrapper, and `outcome` is
  // the text that `act` must return.
  struct Case {
    const char* what;
    Act act;
    std::u16string outcome;
  } cases[] = {
      {"a fresh wrapper", [](JSONParser& j) { return Answer(j.isEmpty()) + u" " + j.serialize(); }, u"true null"},
      {"one setter",
       [](JSONParser& j) {
         j.setBool(u"on", true);
         return Answer(j.isEmpty()) + u" " + j.serialize();
       },
       u"false {\"on\":true}"},
      {"an existing member set again moves last, the last into its place",
       [](JSONParser& j) {
         // After a, b, c the members are [a,b,c]. Setting a again puts the last member c into a's
         // slot, giving [c,b], then appends a, giving c,b,a.
         j.setInt(u"a", 1);
         j.setInt(u"b", 2);
         j.setInt(u"c", 3);
         j.setString(u"a", u"one");
         return j.serialize();
       },
       u"{\"c\":3,\"b\":2,\"a\":\"one\"}"},
      {"3000000000: no int, a uint and an int64",
       [](JSONParser& j) {
         // 3000000000 is above the int32 maximum 2147483647 but within the uint32 maximum
         // 4294967295, and fits an int64.
         j.parse(u"{\"n\":3000000000}");
         std::int32_t i = 0;
         std::uint32_t u = 0;
         std::int64_t l = 0;
         return Answer(j.getInt(u"n", i)) + Answer(j.getUint(u"n", u)) + Answer(j.getInt64(u"n", l));
       },
       u"falsetruetrue"},
      {"getDouble refuses 3 and takes 3.5",
       [](JSONParser& j) {
         // A number written without a fraction is refused by getDouble, even though 3 converts
         // exactly.
         j.parse(u"{\"i\":3,\"f\":3.5}");
         double d = 0;
         return Answer(j.getDouble(u"i", d)) + Answer(j.getDouble(u"f", d));
       },
       u"falsetrue"},
      {"a number is no string, but its text",
       [](JSONParser& j) {
         // getValueAsString writes nested values compactly, so "[1, 2]" comes back as "[1,2]". A
         // null member gives an empty text. getString refuses the number.
         j.parse(u"{\"n\":12,\"o\":{\"a\":[1, 2]},\"z\":null}");
         std::u16string s;
         std::u16string out = Answer(j.getString(u"n", s));
         for (const char16_t* name : {u"n", u"o", u"z"}) {
           j.getValueAsString(name, s);
           out += u" [" + s + u"]";
         }
         return out;
       },
       u"false [12] [{\"a\":[1,2]}] []"},
      {"a string array with a number in it",
       [](JSONParser& j) {
         // getStringArray stops at the 1 after appending "x". The empty array answers true and
         // adds nothing, so texts still holds just "x".
         j.parse(u"{\"a\":[\"x\",1,\"y\"],\"e\":[]}");
         std::vector<std::u16string> texts;
         std::u16string out = Answer(j.getStringArray(u"a", texts, nullptr));
         out += Answer(j.getStringArray(u"e", texts, nullptr));
         for (const auto& text : texts) out += u" " + text;
         return out;
       },
       u"falsetrue x"},
      {"array items: a bare key, then an object",
       [](JSONParser& j) {
         // An empty value adds the key alone as a string item. A non-empty one adds a one-member
         // object.
         j.addArrayItem(u"l", u"k", u"");
         j.addArrayItem(u"l", u"k", u"v");
         return j.serialize();
       },
       u"{\"l\":[\"k\",{\"k\":\"v\"}]}"},
      {"an empty text, two values, a trailing comma",
       [](JSONParser& j) {
         std::u16string out;
         // Each bad text follows a good parse of {"a":1}. The parse must fail, the old member must
         // be gone, and the root must be empty, ending as null.
         for (const char16_t* text : {u"", u"{} {}", u"{\"a\":1,}"}) {
           j.parse(u"{\"a\":1}");
           out += Answer(j.parse(text));
           std::int32_t a = 0;
           out += Answer(j.getInt(u"a", a)) + Answer(j.isEmpty()) + u" ";
         }
         return out + j.serialize();
       },
       u"falsefalsetrue falsefalsetrue falsefalsetrue null"},
      {"an array parsed, then a setter",
       [](JSONParser& j) {
         // An array root parses but counts as empty because it has no members. The first setter
         // replaces it with an object.
         std::u16string out = Answer(j.parse(u"[1,2]")) + Answer(j.isEmpty());
         j.setInt(u"a", 1);
         return out + u" " + j.serialize();
       },
       u"truetrue {\"a\":1}"},
      {"setJSON with text that is no JSON",
       [](JSONParser& j) {
         j.setInt(u"a", 1);
         // Text that does not parse replaces nothing and adds nothing, so a keeps its 1 and no b
         // appears.
         j.setJSON(u"a", u"{x");
         j.setJSON(u"b", u"[1");
         return j.serialize();
       },
       u"{\"a\":1}"},
  };
  for (const Case& c : cases) {
    // A fresh wrapper for each case keeps one case's members out of the next.
    JSONParser json;
    EXPECT_EQ(c.act(json), c.outcome) << c.what;
  }
}

TEST(JsonParser, ClearingKeepsAnEmptyObject) {
  JSONParser json;
  json.setBool(u"on", true);
  // clear empties an object root but keeps the object, so serialize gives {} rather than the null
  // of a fresh wrapper.
  json.clear();
  EXPECT_EQ(json.serialize(), u"{}");
  EXPECT_TRUE(json.isEmpty());
}

// Each getter against each kind of member: which answer true, and with what.
TEST(JsonParser, TheGettersAcceptOnlyTheirKindOfMember) {
  JSONParser json = Parsed(u"{\"big\":3000000000,\"three\":3,\"frac\":3.5,\"text\":\"5\",\"none\":null,"
                           u"\"obj\":{\"x\":[1,true]},\"neg\":-1,\"yes\":true}");
  struct Case {
    const char16_t* member;
    // One flag per getter, telling whether it answers true for that member.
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
    // Outputs start at 7 and "kept" so that a refused getter which wrote to them would show.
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
    // Only a JSON true or false answers getBool; numbers and null do not.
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
  // The uint and int64 getters both take 3000000000 at full value.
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
  // Every present member has a text: null as empty, the object compactly, and numbers as written.
  for (const Text& t : texts) {
    std::u16string out = u"old";
    EXPECT_TRUE(json.getValueAsString(t.member, out)) << Narrow(t.member);
    EXPECT_EQ(out, t.text) << Narrow(t.member);
  }
  std::u16string out = u"old";
  // A missing member answers false and leaves the output untouched.
  EXPECT_FALSE(json.getValueAsString(u"missing", out));
  EXPECT_EQ(out, u"old");
}

TEST(JsonParser, NumbersSetKeepTheirFormAndLimits) {
  JSONParser json;
  // Each type's extreme value is written out exactly, with no rounding through double.
  json.setInt(u"i", std::numeric_limits<std::int32_t>::min());
  json.setUint(u"u", std::numeric_limits<std::uint32_t>::max());
  json.setInt64(u"l", std::numeric_limits<std::int64_t>::min());
  json.setUint64(u"q", std::numeric_limits<std::uint64_t>::max());
  // 5.0 keeps its ".0", so it reads back as a double and not as an int. NaN has no JSON form and
  // is written as null.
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
  // Empty text, two values, trailing commas in an object and an array, a name without a value, a
  // cut-off literal, and text after the value.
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
  // The cast picks the pointer overload. A null text is refused before the document is touched.
  EXPECT_FALSE(json.parse(static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(json.serialize(), u"{\"a\":1}");
}

TEST(JsonParser, AnArrayOrScalarRootIsEmptyAndTheFirstSetterReplacesIt) {
  // A number, string or null root behaves like an array root. It serializes unchanged, clear
  // leaves it as is, and a setter turns it into an object.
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
  // The seeded "before" shows that the getters append to the vector rather than replace it. On a
  // mismatch they keep what they had already appended.
  std::vector<std::u16string> texts{u"before"};
  EXPECT_FALSE(json.getStringArray(u"mixed", texts, nullptr));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"before", u"a"}));
  texts.clear();
  EXPECT_TRUE(json.getStringArray(u"empty", texts, nullptr));
  EXPECT_TRUE(texts.empty());
  EXPECT_FALSE(json.getStringArray(u"scalar", texts, nullptr));
  // With a member name, the name's value is taken from each object element in turn.
  EXPECT_TRUE(json.getStringArray(u"rows", texts, u"n"));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"x", u"y", u"z"}));

  std::vector<std::int32_t> ints;
  EXPECT_FALSE(json.getIntArray(u"ints", ints, nullptr));  // 3000000000 is no int
  EXPECT_EQ(ints, (std::vector<std::int32_t>{4, -5}));
  ints.clear();
  // Rows 1 and 2 give their ids. The third has none, so the call answers false after appending
  // two.
  EXPECT_FALSE(json.getIntArray(u"rows", ints, u"id"));  // the third row has no id
  EXPECT_EQ(ints, (std::vector<std::int32_t>{1, 2}));
  ints.clear();
  // The first element is a string and not an object, so nothing is appended.
  EXPECT_FALSE(json.getIntArray(u"mixed", ints, u"id"));  // elements that are no objects
  EXPECT_TRUE(ints.empty());
  ints.clear();
  // The std::u16string overload takes an empty member name as none. An empty array answers true.
  EXPECT_TRUE(json.getIntArray(std::u16string(u"empty"), ints, std::u16string()));
}

TEST(JsonParser, ObjectArraysComeOutAsCompactTextRebuiltMemberByMember) {
  // The elements {..} and {} come out; the 3 stops the walk, so {"z":1} is never reached. Escapes
  // and 1.5 are written back as parsed.
  JSONParser json = Parsed(u"{\"list\":[{\"s\":\"a\\\"b\",\"n\":1.5,\"o\":{\"k\":[null]}},{}, 3, {\"z\":1}]}");
  std::vector<std::u16string> objects;
  EXPECT_FALSE(json.getObjectArray(u"list", objects));
  EXPECT_EQ(objects, (std::vector<std::u16string>{u"{\"s\":\"a\\\"b\",\"n\":1.5,\"o\":{\"k\":[null]}}", u"{}"}));
  objects.clear();
  EXPECT_TRUE(Parsed(u"{\"list\":[]}").getObjectArray(u"list", objects));
  EXPECT_TRUE(objects.empty());
}

TEST(JsonParser, ArrayItemsWithNullPartsFollowTheirChoices) {
  JSONParser json;
  // A null value acts like an empty one and adds the bare key. Items with a null array name or
  // null key are dropped.
  json.addArrayItem(u"list", u"null", nullptr);
  json.addArrayItem(std::u16string(u"list"), std::u16string(u"k2"), std::u16string(u"v2"));
  json.addArrayItem(nullptr, u"k", u"v");
  json.addArrayItem(u"list", nullptr, u"v");
  EXPECT_EQ(json.serialize(), u"{\"list\":[\"null\",{\"k2\":\"v2\"}]}");
}

TEST(JsonParser, JsonTextIsSetAndAppendedOnlyWhenItParses) {
  JSONParser json;
  json.setJSON(u"o", u"{\"a\":[1,2]}");
  // The first appendJSON creates rows as an array; the second appends the scalar 7.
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
  // rows is an object and n a number, so neither gets an item and neither is replaced by an array.
  json.appendJSON(u"rows", u"{\"id\":1}");
  json.addArrayItem(u"n", u"k", u"v");
  json.addArrayItem(u"rows", u"k", u"");
  EXPECT_EQ(json.serialize(), u"{\"rows\":{\"a\":1},\"n\":2}");
}

TEST(JsonParser, NullNamesAndValuesOfTheSettersFollowTheirChoices) {
  JSONParser json;
  // A null value is stored as an empty string. Setters with a null name store nothing.
  json.setString(u"a", static_cast<const char16_t*>(nullptr));
  json.setString(std::u16string(u"b"), static_cast<const char16_t*>(nullptr));
  json.setString(static_cast<const char16_t*>(nullptr), u"x");
  json.setBool(static_cast<const char16_t*>(nullptr), true);
  json.setInt(static_cast<const char16_t*>(nullptr), 1);
  // Null elements are skipped, so the list keeps only "one" and "two".
  json.setStringArray(u"list", std::vector<const char16_t*>{u"one", nullptr, u"two"});
  EXPECT_EQ(json.serialize(), u"{\"a\":\"\",\"b\":\"\",\"list\":[\"one\",\"two\"]}");
  bool b = false;
  EXPECT_FALSE(json.getBool(static_cast<const char16_t*>(nullptr), b));
  std::vector<std::u16string> texts;
  EXPECT_TRUE(json.getStringArray(u"list", texts, nullptr));
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"one", u"two"}));
  // An empty vector still writes the member, as [].
  json.setStringArray(std::u16string(u"list"), std::vector<std::u16string>{});
  EXPECT_EQ(json.serialize(), u"{\"a\":\"\",\"b\":\"\",\"list\":[]}");
}

TEST(JsonParser, AResponseCarriesItsMessageName) {
  // A Response starts with a null document, as a fresh wrapper does, and a null or empty name
  // reads back as "".
  Tavin::Response named(u"Core.Firewall.Linkward");
  EXPECT_EQ(named.name(), u"Core.Firewall.Linkward");
  EXPECT_EQ(named.serialize(), u"null");
  EXPECT_EQ(Tavin::Response(nullptr).name(), u"");
  EXPECT_EQ(Tavin::Response(u"").name(), u"");
}

}  // namespace
