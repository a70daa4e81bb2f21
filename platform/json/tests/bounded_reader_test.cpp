// The bounded reader and writer: hostile texts are refused in either encoding without
// ending the process, what is admissible reads as RapidJSON reads it, and a value of any
// depth is written without the thread's stack.
#include <ptxjson/bounded_reader.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>
#include <ptxtest/hostile_json.h>

#include <string>
#include <vector>

namespace {

using Document16 = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using Value16 = rapidjson::GenericValue<rapidjson::UTF16<char16_t>>;

template <class Value>
std::basic_string<typename Value::Ch> Written(const Value& value) {
  using Encoding = typename Value::EncodingType;
  rapidjson::GenericStringBuffer<Encoding> buffer;
  rapidjson::Writer<decltype(buffer), Encoding, Encoding> writer(buffer);
  EXPECT_TRUE(ptxjson::WriteValue(value, writer));
  return {buffer.GetString(), buffer.GetSize() / sizeof(typename Value::Ch)};
}

TEST(BoundedReader, HostileTextsAreRefusedInEitherEncoding) {
  using namespace std::string_literals;
  std::vector<ptxtest::HostileJson> texts = ptxtest::HostileJsonTexts();
  // Texts the library would take in part, or refuse only for a reason of its own: the
  // reader looks at them first.
  texts.push_back({"a whole value before a raw NUL", u"{\"a\":\"x\"}\0{\"b\":1}"s});
  texts.push_back({"a high surrogate before the escape of a unit past the low halves", u"{\"a\":\"\\uD83D\\uE000\"}"});
  for (const auto& hostile : texts) {
    SCOPED_TRACE(hostile.name);
    const std::string narrowText = ptxtest::NarrowJson(hostile.text);
    EXPECT_FALSE(ptxjson::Admissible(std::u16string_view(hostile.text)));
    EXPECT_FALSE(ptxjson::Admissible(std::string_view(narrowText)));
    Document16 wide;
    EXPECT_FALSE(ptxjson::ParseBounded(wide, std::u16string_view(hostile.text)));
    rapidjson::Document narrow;
    EXPECT_FALSE(ptxjson::ParseBounded(narrow, std::string_view(narrowText)));
  }
}

TEST(BoundedReader, AdmissibleTextsReadAsTheLibraryReadsThem) {
  const struct {
    const char* name;
    std::u16string text;
    std::u16string written;
  } cases[] = {
      {"a pair of escaped halves", u"{\"a\":\"\\uD83D\\uDE00\"}", u"{\"a\":\"\xD83D\xDE00\"}"},
      {"escapes of other units", u"[\"\\u00e9\\\"\\\\\",\"\\u0000\"]", u"[\"\xE9\\\"\\\\\",\"\\u0000\"]"},
      {"brackets and quotes inside strings", u"{\"[[{\":\"\\\"}}\"}", u"{\"[[{\":\"\\\"}}\"}"},
      {"128 levels", ptxtest::NestedJsonObjects(128), ptxtest::NestedJsonObjects(128)},
      {"numbers of each kind", u"[-1,4294967295,-9007199254740993,18446744073709551615,0.5]",
       u"[-1,4294967295,-9007199254740993,18446744073709551615,0.5]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document16 document;
    ASSERT_TRUE(ptxjson::ParseBounded(document, std::u16string_view(c.text)));
    EXPECT_EQ(Written(document), c.written);
  }
  // No JSON, or more than one value: refused by the parser, its error kept.
  Document16 document;
  EXPECT_FALSE(ptxjson::ParseBounded(document, std::u16string_view(u"{} {}")));
  EXPECT_TRUE(document.HasParseError());
}

TEST(BoundedReader, ABrokenInvariantThrowsInsteadOfAborting) {
  Document16 document;
  ASSERT_TRUE(ptxjson::ParseBounded(document, std::u16string_view(u"{\"a\":\"text\"}")));
  EXPECT_THROW(static_cast<void>(document[u"a"].GetInt()), ptxjson::BrokenInvariant);
}

TEST(BoundedReader, AValueOfAnyDepthIsWrittenWithoutTheThreadsStack) {
  constexpr std::size_t kDepth = 100000;
  Document16 document;
  auto& allocator = document.GetAllocator();
  Value16* level = &document.SetArray();
  for (std::size_t i = 1; i < kDepth; ++i) {
    level->PushBack(Value16(rapidjson::kArrayType), allocator);
    level = &(*level)[0];
  }
  const std::u16string text = Written(document);
  EXPECT_EQ(text, std::u16string(kDepth, u'[') + std::u16string(kDepth, u']'));
  // The document's pool frees it without walking it.
}

}  // namespace
